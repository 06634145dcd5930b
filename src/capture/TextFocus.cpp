/*
 * Decides whether the focused element accepts typing, by asking for its attributes one at a time
 * and stopping once the answer is settled. focusedTextInput goes from a process to its focused
 * element and hands that to isTextInput, which leaves the frame for last. Attribute values come
 * through read, which turns a missing or wrongly typed one into nullopt, so the caller chooses
 * what absence means.
 */
#include "capture/TextFocus.h"

#include <string>

namespace tessline::capture {

namespace {

using platform::AccessibilityElements;
using Element = AccessibilityElements::Element;

template <class T>
std::optional<T> read(AccessibilityElements& elements, Element& element, const std::string& name) {
  auto value = elements.attribute(element, name);
  if (!value) return std::nullopt;
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

// Step 5: a frame that is missing or has no area does not disqualify the element.
bool frameMeetsDisplay(AccessibilityElements& elements, Element& element,
                       const std::optional<Rect>& displayBounds) {
  const auto position = read<Point>(elements, element, "AXPosition");
  const auto size = read<Size>(elements, element, "AXSize");
  if (!position || !size || !(size->width > 0) || !(size->height > 0)) return true;
  const Rect frame{position->x, position->y, size->width, size->height};
  return displayBounds && frame.intersects(*displayBounds);
}

bool hasEditableAncestor(AccessibilityElements& elements, Element& element) {
  const auto ancestor = read<AccessibilityElements::ElementRef>(elements, element, "AXEditableAncestor");
  // The attribute can be present yet hold an empty reference, so both levels are tested.
  return ancestor && *ancestor;
}

}  // namespace

bool isTextInput(AccessibilityElements& elements, Element& element,
                 const std::optional<Rect>& displayBounds) {
  elements.setMessagingTimeout(element, accessibilityTimeout);

  // A missing AXEnabled gives nullopt, which does not equal false, so only an explicit false ends
  // the decision here.
  if (read<bool>(elements, element, "AXEnabled") == false) return false;

  // The condition tests that the attribute was read, not its value: an explicit false returns here
  // and never reaches the role.
  if (const auto editable = read<bool>(elements, element, "AXIsEditable")) {
    return *editable && frameMeetsDisplay(elements, element, displayBounds);
  }

  const auto role = read<std::string>(elements, element, "AXRole");
  if (!role) return false;
  bool candidate = false;
  if (*role == "AXTextField" || *role == "AXTextArea" || *role == "AXComboBox") {
    candidate = elements.isAttributeSettable(element, "AXValue");
  } else if (*role == "AXWebArea") {
    candidate = elements.isAttributeSettable(element, "AXValue") ||
                hasEditableAncestor(elements, element);
  } else if (*role == "AXGroup" || *role == "AXStaticText") {
    candidate = hasEditableAncestor(elements, element);
  }
  return candidate && frameMeetsDisplay(elements, element, displayBounds);
}

bool focusedTextInput(AccessibilityElements& elements, platform::ProcessID application,
                      const std::optional<Rect>& displayBounds) {
  const auto app = elements.applicationElement(application);
  if (!app) return false;
  // The timeout is set per element: this one covers the focus lookup, and isTextInput sets it
  // again on the element found.
  elements.setMessagingTimeout(*app, accessibilityTimeout);
  const auto focused = read<AccessibilityElements::ElementRef>(elements, *app, "AXFocusedUIElement");
  if (!focused || !*focused) return false;
  return isTextInput(elements, **focused, displayBounds);
}

}  // namespace tessline::capture
