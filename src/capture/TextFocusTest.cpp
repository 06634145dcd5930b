/*
 * Checks the focus decision against fake accessibility elements built in memory. The tests
 * describe an element as a Focused value, let build turn it into attributes, and compare the
 * verdict of isTextInput with the expected one; the last test starts from a process and goes
 * through focusedTextInput. The fake also records timeouts and attribute reads, so the tests can
 * check how an answer was reached.
 */
#include "capture/TextFocus.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/FakeAccessibilityElements.h"

namespace tessline::capture {
namespace {

using platform::fake::FakeAccessibilityElements;
using FakeElement = FakeAccessibilityElements::FakeElement;
using ::testing::ElementsAre;

// Spans x from 0 up to 1512; the frames in the tests are placed relative to that right edge.
const Rect sharedDisplay{0, 0, 1512, 982};

// The attributes of one focused element; absent ones are simply not there.
struct Focused {
  std::optional<bool> enabled;
  std::optional<bool> editable;
  std::optional<std::string> role;
  bool valueSettable = false;
  bool editableAncestor = false;
  std::optional<Rect> frame;
};

// Copies only the set fields, so an attribute the case leaves out is absent from the fake rather
// than present with a default. The frame is split into AXPosition and AXSize, the two attributes
// the decision reads back.
std::shared_ptr<FakeElement> build(const Focused& f) {
  auto element = FakeAccessibilityElements::makeElement("focused");
  if (f.enabled) element->attributes["AXEnabled"] = *f.enabled;
  if (f.editable) element->attributes["AXIsEditable"] = *f.editable;
  if (f.role) element->attributes["AXRole"] = *f.role;
  if (f.valueSettable) element->settable.insert("AXValue");
  if (f.editableAncestor) {
    // The value is wrapped as an ElementRef because attributes are looked up by their exact type;
    // the ancestor itself needs no attributes, as only its presence counts.
    element->attributes["AXEditableAncestor"] =
        platform::AccessibilityElements::ElementRef(FakeAccessibilityElements::makeElement("ancestor"));
  }
  if (f.frame) {
    element->attributes["AXPosition"] = Point{f.frame->x, f.frame->y};
    element->attributes["AXSize"] = Size{f.frame->width, f.frame->height};
  }
  return element;
}

struct Case {
  const char* name;
  Focused focused;
  bool textInput;
};

TEST(TextFocusTest, DecisionOrder) {
  const Rect onDisplay{100, 100, 300, 24};
  const Rect onOtherDisplay{1600, 100, 300, 24};
  // Runs from x 1400 to 1700, so 112 of its 300 units lie on the shared display, and that overlap
  // is enough.
  const Rect straddling{1400, 100, 300, 24};
  const Rect touchingEdge{1512, 100, 300, 24};  // shares only the display's right edge
  // The row with a zero width sits at x 1600, off the shared display: it still counts, because a
  // frame without area is treated as no frame at all. The plain group and the button carry a
  // settable value to show that it does not help those roles.
  const std::vector<Case> cases = {
      // Step 1: not enabled wins over everything.
      {"disabled editable field", {.enabled = false, .editable = true, .role = "AXTextField",
                                   .valueSettable = true, .frame = onDisplay}, false},
      {"enabled editable", {.enabled = true, .editable = true, .frame = onDisplay}, true},
      // Step 2: a Boolean AXIsEditable decides, whatever the role.
      {"not editable text field", {.editable = false, .role = "AXTextField", .valueSettable = true,
                                   .frame = onDisplay}, false},
      {"editable button", {.editable = true, .role = "AXButton", .frame = onDisplay}, true},
      {"editable, frame elsewhere", {.editable = true, .frame = onOtherDisplay}, false},
      // Step 3: the role.
      {"no role", {.valueSettable = true, .frame = onDisplay}, false},
      {"text field, settable", {.role = "AXTextField", .valueSettable = true, .frame = onDisplay}, true},
      {"text area, settable", {.role = "AXTextArea", .valueSettable = true, .frame = onDisplay}, true},
      {"combo box, settable", {.role = "AXComboBox", .valueSettable = true, .frame = onDisplay}, true},
      {"text field, read-only", {.role = "AXTextField", .editableAncestor = true, .frame = onDisplay},
       false},
      {"web area, settable", {.role = "AXWebArea", .valueSettable = true, .frame = onDisplay}, true},
      {"web area in an editable", {.role = "AXWebArea", .editableAncestor = true, .frame = onDisplay},
       true},
      {"plain web area", {.role = "AXWebArea", .frame = onDisplay}, false},
      // Step 4: groups and static text need an editable ancestor.
      {"group in an editable", {.role = "AXGroup", .editableAncestor = true, .frame = onDisplay}, true},
      {"static text in an editable", {.role = "AXStaticText", .editableAncestor = true}, true},
      {"plain group", {.role = "AXGroup", .valueSettable = true, .frame = onDisplay}, false},
      {"button in an editable", {.role = "AXButton", .valueSettable = true, .editableAncestor = true,
                                 .frame = onDisplay}, false},
      // Step 5: the frame.
      {"no frame", {.role = "AXTextField", .valueSettable = true}, true},
      {"frame with no width", {.role = "AXTextField", .valueSettable = true,
                               .frame = Rect{1600, 100, 0, 24}}, true},
      {"frame wholly on another display", {.role = "AXTextField", .valueSettable = true,
                                           .frame = onOtherDisplay}, false},
      {"frame across two displays", {.role = "AXTextField", .valueSettable = true,
                                     .frame = straddling}, true},
      {"frame only touching the display", {.role = "AXTextField", .valueSettable = true,
                                           .frame = touchingEdge}, false},
  };
  for (const auto& c : cases) {
    FakeAccessibilityElements elements;
    auto element = build(c.focused);
    EXPECT_EQ(isTextInput(elements, *element, sharedDisplay), c.textInput) << c.name;
    // Holds for the disabled row too, since the timeout is set before the first attribute is read.
    EXPECT_EQ(element->messagingTimeout, accessibilityTimeout) << c.name;
  }
}

// Without the odd attribute the element counts as a text input, so a false verdict comes from the
// edit and a true one means that the odd value was ignored.
TEST(TextFocusTest, AttributesOfTheWrongKindCountAsMissing) {
  FakeAccessibilityElements elements;
  struct OddCase {
    const char* name;
    std::function<void(FakeElement&)> edit;
    bool textInput;
  };
  const std::vector<OddCase> cases = {
      {"AXEnabled as text does not disable",
       [](FakeElement& e) { e.attributes["AXEnabled"] = std::string("no"); }, true},
      {"AXIsEditable as a number falls through to the role",
       [](FakeElement& e) { e.attributes["AXIsEditable"] = 0.0; }, true},
      {"AXRole that is no text",
       [](FakeElement& e) { e.attributes["AXRole"] = true; }, false},
      {"AXEditableAncestor that is no element",
       [](FakeElement& e) {
         // The role is switched to AXGroup because that role is decided by its ancestor alone; a
         // text field would never look at one.
         e.attributes["AXRole"] = std::string("AXGroup");
         e.attributes["AXEditableAncestor"] = std::string("ancestor");
       }, false},
      {"AXEditableAncestor that is an empty element",
       [](FakeElement& e) {
         e.attributes["AXRole"] = std::string("AXGroup");
         e.attributes["AXEditableAncestor"] = platform::AccessibilityElements::ElementRef();
       }, false},
      {"frame elsewhere, for reference",
       [](FakeElement& e) {
         // Shows that this position and size do rule the field out, so the next row's true can
         // only come from the unreadable position.
         e.attributes["AXPosition"] = Point{1600, 100};
         e.attributes["AXSize"] = Size{300, 24};
       }, false},
      {"AXPosition of the wrong kind is a missing frame",
       [](FakeElement& e) {
         e.attributes["AXPosition"] = Size{1600, 100};
         e.attributes["AXSize"] = Size{300, 24};
       }, true},
  };
  for (const auto& c : cases) {
    // A settable text field without a frame, then the odd attribute on top.
    auto element = build({.role = "AXTextField", .valueSettable = true});
    c.edit(*element);
    EXPECT_EQ(isTextInput(elements, *element, sharedDisplay), c.textInput) << c.name;
  }
}

TEST(TextFocusTest, DisplayThatIsGoneMeetsNoFrame) {
  FakeAccessibilityElements elements;
  // The frame lies well inside sharedDisplay, so it is the missing bounds that turn the answer to
  // false.
  auto framed = build({.editable = true, .frame = Rect{100, 100, 300, 24}});
  auto frameless = build({.editable = true});
  EXPECT_FALSE(isTextInput(elements, *framed, std::nullopt));
  EXPECT_TRUE(isTextInput(elements, *frameless, std::nullopt));
}

TEST(TextFocusTest, StopsReadingOnceDecided) {
  FakeAccessibilityElements elements;
  // AXIsEditable and AXRole are there for later steps to read, so a single recorded read proves
  // the early return.
  auto element = build({.enabled = false, .editable = true, .role = "AXTextField"});
  isTextInput(elements, *element, sharedDisplay);
  EXPECT_THAT(elements.reads, ElementsAre("focused.AXEnabled"));
}

TEST(TextFocusTest, FocusedElementOfTheApplication) {
  FakeAccessibilityElements elements;
  auto app = FakeAccessibilityElements::makeElement("app");
  elements.applications[42] = app;

  EXPECT_FALSE(focusedTextInput(elements, 7, sharedDisplay)) << "no element for the process";
  EXPECT_FALSE(focusedTextInput(elements, 42, sharedDisplay)) << "nothing focused";
  // The application element gets its timeout although nothing is focused, because it is set before
  // the focus query.
  EXPECT_EQ(app->messagingTimeout, accessibilityTimeout);

  app->attributes["AXFocusedUIElement"] = std::string("not an element");
  EXPECT_FALSE(focusedTextInput(elements, 42, sharedDisplay));

  auto field = build({.role = "AXTextField", .valueSettable = true, .frame = Rect{10, 10, 100, 20}});
  app->attributes["AXFocusedUIElement"] = platform::AccessibilityElements::ElementRef(field);
  EXPECT_TRUE(focusedTextInput(elements, 42, sharedDisplay));
  // The same field, at x 10 to 110, is now judged against a display that begins at 1512, so the
  // bounds passed in decide.
  EXPECT_FALSE(focusedTextInput(elements, 42, Rect{1512, 0, 1920, 1080}));
}

}  // namespace
}  // namespace tessline::capture
