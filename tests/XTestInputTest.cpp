// XTestInput and X11PointerLocation against a real X server on the real main loop: a full-screen
// test window records what arrives. The X server is an Xvfb of this program's own, so that its
// pointer moves, focus and keyboard mapping meet no other suite's (scripts/test sets DISPLAY to
// say an X server may be started).
#include "platform/linux/XTestInput.h"
#include "platform/linux/X11PixelScale.h"
#include "platform/linux/X11PointerLocation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/QtLoop.h"
#include "support/PrivateDisplay.h"

#include <QCoreApplication>

// Last: Xlib's macros (None, Status, …) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tessline::platform::desktop {
namespace {

using MouseType = InputInjector::MouseType;

// One recorded event. A field the event has no value for keeps its default: button events fill
// type, button and position, key events fill type, keycode, keysym, state and text, and a
// MappingNotify, which is recorded here too, fills only type. record() initialises by position, so
// the order of the first four fields matters.
struct Seen {
  int type = 0;  // ButtonPress, ButtonRelease, KeyPress, KeyRelease
  unsigned button = 0;
  int x = 0, y = 0;  // root coordinates
  KeyCode keycode = 0;
  KeySym keysym = NoSymbol;
  unsigned state = 0;
  std::string text;  // what the key press types
};

// A window over the whole screen, focused, that records button and key events.
class TestWindow {
 public:
  // Leaves display_ null when no display opens, which the fixture checks through display(). The
  // steps depend on each other: the window has to be mapped before it can take the focus, and the
  // input context needs the window.
  TestWindow() {
    // Xlib chooses its input method by the process locale, so this has to come before XOpenIM for
    // characters outside ASCII to be readable.
    std::setlocale(LC_ALL, "C.UTF-8");
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or framing the window, so it really starts at 0, 0 and
    // covers every pixel the tests click.
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                            DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    // StructureNotifyMask above brings the MapNotify that ends this wait. Focusing a window that
    // is not viewable yet is a BadMatch error, which Xlib's default handler answers by ending the
    // program.
    waitFor([&] { return mapped_; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Xlib tells of keyboard-mapping changes only once it holds a copy of the mapping, as an
    // application that has read a key does.
    XKeysymToKeycode(display_, XK_space);
    // Selects Xlib's built-in input method instead of an external input method server, which could
    // swallow or compose the keys the tests count.
    XSetLocaleModifiers("@im=none");
    inputMethod_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (inputMethod_)
      inputContext_ = XCreateIC(inputMethod_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                window_, XNFocusWindow, window_, nullptr);
    // Returns only after the server has carried out the focus request, so keys sent afterwards
    // over another connection already find this window focused.
    XSync(display_, False);
  }
  // Takes things down in reverse: the context belongs to the method, and both need the display
  // still open.
  ~TestWindow() {
    if (!display_) return;
    if (inputContext_) XDestroyIC(inputContext_);
    if (inputMethod_) XCloseIM(inputMethod_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  // Key presses are read with Xutf8LookupString, as a UTF-8 application reads them.
  bool readsUtf8() const { return inputContext_ != nullptr; }

  // Runs the main loop and handles the window's events until `done` holds or `timeout` passes;
  // true when it held.
  bool waitFor(const std::function<bool()>& done, Duration timeout = seconds(5)) {
    // Events are pumped before each check, so `done` judges everything that has arrived up to that
    // moment. The main loop keeps running between checks, which lets the input under test do its
    // own delayed work.
    return QtLoop::spinUntil(
        [&] {
          pump();
          return done();
        },
        timeout);
  }
  // Whatever arrives in the next moment, for checks that something did not happen.
  void settle(Duration duration = seconds(0.2)) {
    // The condition never holds, so the full duration passes while events go on being recorded.
    waitFor([] { return false; }, duration);
  }
  void pump() {
    // XPending sends buffered requests and reports what has arrived without waiting; XNextEvent
    // alone would block the main loop on an empty queue.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      record(event);
    }
  }

  // In order of arrival, which several tests rely on when they index it or look at its end. Tests
  // with several cases clear it between them.
  std::vector<Seen> seen;
  std::vector<Seen> ofType(int type) const {
    std::vector<Seen> result;
    for (const auto& s : seen)
      if (s.type == type) result.push_back(s);
    return result;
  }
  std::string typed() const {
    std::string text;
    for (const auto& s : seen)
      if (s.type == KeyPress) text += s.text;
    return text;
  }

  // Asks the server for its present table, not Xlib's cached copy, so a change shows here even
  // before its MappingNotify has been read. The result is flat, perCode entries for each keycode:
  // with keycodes 8 to 255 and 7 symbols each it has 248 * 7 = 1736 entries. Two results are equal
  // only when every entry is.
  std::vector<KeySym> keyboardMapping() const {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    std::vector<KeySym> result(map, map + (maxCode - minCode + 1) * perCode);
    XFree(map);
    return result;
  }
  // A keycode counts as free only when all of its perCode entries are NoSymbol; one symbol at any
  // shift level rules it out.
  std::set<KeyCode> keycodesWithoutSymbols() const {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    std::set<KeyCode> result;
    for (int code = minCode; code <= maxCode; ++code) {
      bool empty = true;
      // Rows start at minCode, not at 0: with minCode 8 and perCode 7, keycode 10 owns entries 14
      // to 20.
      for (int i = 0; i < perCode; ++i) empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
      if (empty) result.insert(static_cast<KeyCode>(code));
    }
    XFree(map);
    return result;
  }

 private:
  void record(XEvent& event) {
    // The input method sees each event first. One that it claims is part of its own work and must
    // not be recorded as a key.
    if (XFilterEvent(&event, None)) return;
    switch (event.type) {
      case MapNotify:
        mapped_ = true;
        break;
      case MappingNotify:
        // Drops Xlib's cached table, so that the key presses behind this event are translated with
        // the new mapping. Without it a character typed through a freshly mapped keycode would be
        // read by the old, empty entry.
        XRefreshKeyboardMapping(&event.xmapping);
        // Changes of the modifier or pointer mapping are left out, since mappingPhases() counts
        // these entries as keyboard changes.
        if (event.xmapping.request == MappingKeyboard) seen.push_back({MappingNotify});
        break;
      case ButtonPress:
      case ButtonRelease:
        seen.push_back({event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root});
        break;
      case KeyPress:
      case KeyRelease: {
        Seen s{event.type};
        s.keycode = static_cast<KeyCode>(event.xkey.keycode);
        s.state = event.xkey.state;
        char buffer[64] = {};
        int length = 0;
        // Xutf8LookupString is defined for key presses only. Releases, and presses when there is
        // no input context, go through XLookupString, which still supplies the keysym.
        if (event.type == KeyPress && inputContext_) {
          Status status = 0;
          length = Xutf8LookupString(inputContext_, &event.xkey, buffer, sizeof buffer - 1, &s.keysym, &status);
        } else {
          length = XLookupString(&event.xkey, buffer, sizeof buffer - 1, &s.keysym, nullptr);
        }
        if (event.type == KeyPress) s.text.assign(buffer, static_cast<std::size_t>(std::max(length, 0)));
        seen.push_back(s);
        break;
      }
      default:
        break;
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  XIM inputMethod_ = nullptr;
  XIC inputContext_ = nullptr;
  // Set by the first MapNotify and never cleared; only the constructor waits for it.
  bool mapped_ = false;
};

// Initialised before main() runs, so the display is arranged before any test opens a connection.
// SetUp asks it whether the server came up.
auto* const privateDisplay = tessline::testing::PrivateDisplay::install("1920x1080x24");

// One Qt application for the whole program: the main loop runs on its event loop.
void ensureApplication() {
  // Later tests find the instance made by the first and return here. The arguments are static
  // because QCoreApplication keeps references to argc and argv for as long as it lives.
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "XTestInputTest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

// Each test gets its own loop, window and input. Members are destroyed in reverse order, so the
// input goes first, while the window's connection and the loop still exist.
class XTestInputTest : public ::testing::Test {
 protected:
  // A failed or skipped step returns at once, leaving the later members null. The application has
  // to exist before the loop that runs on it.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb)";
    ASSERT_TRUE(privateDisplay->running()) << "Xvfb did not start";
    ensureApplication();
    loop = std::make_shared<QtLoop>();
    window = std::make_unique<TestWindow>();
    ASSERT_TRUE(window->display());
    auto opened = XTestInput::open(loop);
    ASSERT_TRUE(opened) << opened.error().description;
    input = std::move(*opened);
  }

  // Presses and releases a key by its code, with no text. The flags go with both events, so
  // modifiers are described on the release too.
  void press(std::uint16_t keyCode, std::uint64_t flags) {
    input->postKey({keyCode, true, flags, {}});
    input->postKey({keyCode, false, flags, {}});
  }
  // The opposite of press(): key code 0 and the text itself, which may be any UTF-8 string for one
  // character.
  void typeCharacter(const std::string& character) {
    input->postKey({0, true, 0, character});
    input->postKey({0, false, 0, character});
  }

  std::shared_ptr<QtLoop> loop;
  std::unique_ptr<TestWindow> window;
  std::unique_ptr<XTestInput> input;

  std::string debugKeys() const {
    std::string out;
    for (const auto& s : window->seen)
      out += "\n" + std::to_string(s.type) + " kc " + std::to_string(s.keycode) + " ks " + std::to_string(s.keysym) + " '" + s.text + "'";
    return out;
  }
};

// The left button arrives as X button 1 and the right as 3. Fractions are cut off, not rounded:
// 640.9, 480.2 lands on pixel 640, 480.
TEST_F(XTestInputTest, ClicksLandAtThePixelOfThePoint) {
  input->postMouse({MouseType::leftDown, {123, 45}, 0, 1});
  input->postMouse({MouseType::leftUp, {123, 45}, 0, 1});
  input->postMouse({MouseType::rightDown, {640.9, 480.2}, 1, 1});
  input->postMouse({MouseType::rightUp, {640.9, 480.2}, 1, 1});
  ASSERT_TRUE(window->waitFor([&] { return window->seen.size() >= 4; }));
  const auto& s = window->seen;
  EXPECT_EQ(s[0].type, ButtonPress);
  EXPECT_EQ(s[0].button, 1u);
  EXPECT_EQ(std::pair(s[0].x, s[0].y), std::pair(123, 45));
  EXPECT_EQ(s[1].type, ButtonRelease);
  EXPECT_EQ(std::pair(s[1].x, s[1].y), std::pair(123, 45));
  EXPECT_EQ(s[2].type, ButtonPress);
  EXPECT_EQ(s[2].button, 3u);
  EXPECT_EQ(std::pair(s[2].x, s[2].y), std::pair(640, 480));
  EXPECT_EQ(s[3].type, ButtonRelease);
  EXPECT_EQ(s[3].button, 3u);
}

// The desktop's scale, as the session's resources declare it, followed when they change: the
// input and the pointer share it.
TEST_F(XTestInputTest, TheDesktopsScaleMapsPointsToPixelsBothWaysAndIsFollowed) {
  Display* x = window->display();
  const Atom resources = XInternAtom(x, "RESOURCE_MANAGER", False);
  // Writes the resource as a desktop session would, from the window's connection. The XSync puts
  // the new value on the server before anything reads the scale.
  const auto setDpi = [&](int dpi) {
    const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(x, DefaultRootWindow(x), resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(x, False);
  };
  // A GDK_SCALE inherited from the environment would enter the scale and upset the numbers below.
  unsetenv("GDK_SCALE");
  const auto scale = X11PixelScale::open();
  ASSERT_TRUE(scale);
  auto scaled = XTestInput::open(loop, {}, scale);
  ASSERT_TRUE(scaled);
  auto pointer = X11PointerLocation::open({}, scale);
  ASSERT_TRUE(pointer);

  // moveTo is the point posted, pixel is where the click must land, and pointerAt is the point
  // read back from that pixel.
  struct Case {
    int dpi;
    Point moveTo, pointerAt;
    std::pair<int, int> pixel;
  };
  // At 192 dpi the scale is 2: 10.75, 20.5 becomes 21.5, 41, is cut to pixel 21, 41, and reads
  // back as 10.5, 20.5. At 96 dpi the fractions are lost, giving 10, 20 both ways. At 288 dpi the
  // scale is 3 and 10, 20 lands on 30, 60.
  for (const Case& test : {Case{192, {10.75, 20.5}, {10.5, 20.5}, {21, 41}}, Case{96, {10.75, 20.5}, {10, 20}, {10, 20}},
                           Case{288, {10, 20}, {10, 20}, {30, 60}}}) {
    SCOPED_TRACE(test.dpi);
    setDpi(test.dpi);
    EXPECT_EQ(scale->current(), test.dpi / 96);
    (*scaled)->postMouse({MouseType::moved, test.moveTo, 0, std::nullopt});
    XSync(x, False);
    std::optional<Point> at;
    EXPECT_TRUE(window->waitFor([&] {
      at = (*pointer)->current();
      return at == test.pointerAt;
    })) << (at ? std::to_string(at->x) + ", " + std::to_string(at->y) : "no pointer");
    // Forgets the previous case's click, so that seen[0] below is this case's press.
    window->seen.clear();
    (*scaled)->postMouse({MouseType::leftDown, test.moveTo, 0, 1});
    (*scaled)->postMouse({MouseType::leftUp, test.moveTo, 0, 1});
    ASSERT_TRUE(window->waitFor([&] { return window->ofType(ButtonRelease).size() == 1; }));
    EXPECT_EQ(std::pair(window->seen[0].x, window->seen[0].y), test.pixel);
  }
  // The property sits on the root window of a server shared by the whole program; left behind, it
  // would scale the points of later tests.
  XDeleteProperty(x, DefaultRootWindow(x), resources);
  XSync(x, False);
}

// The pointer's position is kept while it stands still (the pointer watch asks every 32 ms) and
// read again after each move. GDK_SCALE, which no event announces, shows whether it was read.
TEST_F(XTestInputTest, ThePointerIsReadAgainOnlyAfterItMoves) {
  unsetenv("GDK_SCALE");
  auto pointer = X11PointerLocation::open();
  ASSERT_TRUE(pointer);
  std::optional<Point> at;
  const auto reaches = [&](Point point) {
    return window->waitFor([&] {
      at = (*pointer)->current();
      return at == point;
    });
  };
  input->postMouse({MouseType::moved, {200, 100}, 0, std::nullopt});
  ASSERT_TRUE(reaches({200, 100}));

  // With this scale a fresh read of the resting pointer would give 100, 50, so a result still at
  // 200, 100 shows that the kept position was returned.
  setenv("GDK_SCALE", "2", 1);
  QtLoop::spinUntil([] { return false; }, seconds(0.3));
  at = (*pointer)->current();
  // Has to go before the next move, whose fresh read is expected at scale 1.
  unsetenv("GDK_SCALE");
  EXPECT_EQ(at, (Point{200, 100})) << "read again while the pointer stood still";

  input->postMouse({MouseType::moved, {300, 150}, 0, std::nullopt});
  EXPECT_TRUE(reaches({300, 150})) << "a device's move";
  Display* x = window->display();
  // This warp is not checked by itself; what counts is that the position is right again after the
  // device's move that follows.
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 400, 250);
  XSync(x, False);
  input->postMouse({MouseType::moved, {410, 260}, 0, std::nullopt});
  EXPECT_TRUE(reaches({410, 260})) << "a warp, then a device's move";

  // Points are measured from the main monitor's corner, which moves with a monitor set or
  // deleted with xrandr (no RandR event says so) while the pointer stands still.
  ASSERT_EQ(std::system("xrandr --setmonitor '*tessline-main' 400/106x300/79+200+0 none >/dev/null 2>&1"), 0);
  // The monitor's corner is at 200, 0, so the unmoved pointer at 410, 260 now reads 410 - 200 =
  // 210, 260.
  EXPECT_TRUE(reaches({210, 260})) << "a main monitor was set";
  ASSERT_EQ(std::system("xrandr --delmonitor tessline-main >/dev/null 2>&1"), 0);
  EXPECT_TRUE(reaches({410, 260})) << "the main monitor was deleted";
}

TEST_F(XTestInputTest, TextArrivesExactlyThroughSpareKeycodesAndTheMappingIsRestored) {
  ASSERT_TRUE(window->readsUtf8());
  // Both snapshots must be taken before any typing, while the keymap is still untouched.
  const auto mappingBefore = window->keyboardMapping();
  const auto spare = window->keycodesWithoutSymbols();
  ASSERT_FALSE(spare.empty()) << "the server's keymap leaves no keycode free";

  // One to four UTF-8 bytes for a character, a letter repeated in a row, and spaces between, so
  // that lost, merged or reordered keys all change the typed string.
  const std::vector<std::string> characters{"h", "\u00E9", "l", "l", "o", " ", "\U0001F44D", " ", "\u0416"};
  std::string expected;
  for (const auto& c : characters) {
    typeCharacter(c);
    expected += c;
  }
  ASSERT_TRUE(window->waitFor([&] { return window->typed() == expected; })) << "typed: " << window->typed() << debugKeys();
  // Holds for "h" and "l" as well: text goes through keycodes that were free, even where the
  // keymap may already have the letter.
  for (const auto& s : window->ofType(KeyPress)) EXPECT_TRUE(spare.count(s.keycode)) << int(s.keycode);

  // Mapped until a moment after the last character, then back as it was.
  EXPECT_NE(window->keyboardMapping(), mappingBefore);
  // Half the hold time leaves the mapping in place; the wait below then lets the rest run out.
  window->settle(XTestInput::spareKeyHold / 2);
  EXPECT_NE(window->keyboardMapping(), mappingBefore);
  EXPECT_TRUE(window->waitFor([&] { return window->keyboardMapping() == mappingBefore; }));
}

TEST_F(XTestInputTest, MoreDistinctCharactersThanSpareKeycodesArriveInOrder) {
  const auto spareCount = window->keycodesWithoutSymbols().size();
  std::string expected;
  // Twelve more characters than free keycodes, so some keycodes must be given a second character
  // while text is still arriving.
  for (char32_t c = 0x0410; c < 0x0410 + spareCount + 12; ++c) {  // А, Б, В, …
    std::string character;
    // The two-byte form, which fits U+0080 to U+07FF: U+0410 becomes D0 90.
    character += static_cast<char>(0xC0 | (c >> 6));
    character += static_cast<char>(0x80 | (c & 0x3F));
    typeCharacter(character);
    expected += character;
  }
  input->postMouse({MouseType::leftDown, {7, 8}, 0, 1});  // waits behind the text
  input->postMouse({MouseType::leftUp, {7, 8}, 0, 1});
  ASSERT_TRUE(window->waitFor([&] { return window->ofType(ButtonRelease).size() == 1; }))
      << "typed: " << window->typed();
  EXPECT_EQ(window->typed(), expected);
  EXPECT_EQ(window->seen.back().type, ButtonRelease);
  // The last three entries have to be key release, button press and button release, so neither a
  // key nor a keyboard-mapping change may come between the text and the click.
  EXPECT_EQ(window->seen[window->seen.size() - 3].type, KeyRelease);  // the last character, then the click
}

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// `length` characters drawn from `alphabet` in a scrambled order, each of them at least once.
std::vector<char32_t> variedText(const std::vector<char32_t>& alphabet, std::size_t length) {
  std::vector<char32_t> text(alphabet);
  std::uint32_t seed = 12345;
  while (text.size() < length) {
    // A linear congruential generator on wrapping 32-bit arithmetic. Its low bits repeat quickly,
    // hence the shift by 16 before use.
    seed = seed * 1103515245u + 12345u;
    text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
  }
  // Fisher-Yates from the end: position i swaps with any position from 0 to i, itself included.
  for (std::size_t i = text.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(text[i], text[(seed >> 16) % (i + 1)]);
  }
  return text;
}

// Groups of keyboard-mapping changes clients heard between key events: each group is one
// fetch of the mapping and one settle.
struct MappingPhases {
  std::size_t whileTyping = 0, afterwards = 0;
};
// A group opens at a MappingNotify whose predecessor is not one, and counts as typing when it
// opens before the last key press. For notify, notify, press, release, press, notify, notify the
// last press is at index 4, so the result is one group while typing and one afterwards.
MappingPhases mappingPhases(const std::vector<Seen>& seen) {
  std::size_t lastPress = 0;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i].type == KeyPress) lastPress = i;
  MappingPhases phases;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i].type == MappingNotify && (i == 0 || seen[i - 1].type != MappingNotify))
      ++(i < lastPress ? phases.whileTyping : phases.afterwards);
  return phases;
}

TEST_F(XTestInputTest, APastedTextIsMappedInBatchesArrivesExactlyAndTheMappingIsRestoredOnce) {
  ASSERT_TRUE(window->readsUtf8());
  const auto mappingBefore = window->keyboardMapping();
  const std::size_t spareCount = window->keycodesWithoutSymbols().size();
  ASSERT_GE(spareCount, 4u) << "the server's keymap leaves too few keycodes free";

  // maxPhasesWhileTyping bounds how often the mapping may change before the last key press; 300 /
  // 8 allows 37 changes.
  struct Case {
    const char* what;
    std::size_t distinct;
    std::size_t maxPhasesWhileTyping;
  };
  // One change for each new character would be one phase for each of the 300.
  const std::vector<Case> cases = {
      {"as many distinct characters as the spare keycodes hold: one batch", spareCount, 1},
      {"three times as many: a batch whenever the spare keycodes are full", 3 * spareCount, 300 / 8},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    window->seen.clear();
    std::vector<char32_t> alphabet;
    for (char32_t c = 0x0410; alphabet.size() < test.distinct; ++c) alphabet.push_back(c);  // А, Б, В, …
    // Lies outside the range counted up from U+0410, so the number of distinct characters stays as
    // asked.
    alphabet.back() = 0x00E9;  // é
    std::string expected;
    for (char32_t c : variedText(alphabet, 300)) expected += utf8(c);

    // The whole text travels in a single key event, unlike typeCharacter() called once for each
    // character.
    input->postKey({0, true, 0, expected});
    input->postKey({0, false, 0, expected});
    input->postMouse({MouseType::leftDown, {7, 8}, 0, 1});  // waits behind the text
    input->postMouse({MouseType::leftUp, {7, 8}, 0, 1});
    ASSERT_TRUE(window->waitFor([&] { return window->ofType(ButtonRelease).size() == 1; }, seconds(30)))
        << "typed: " << window->typed();
    EXPECT_TRUE(window->typed() == expected) << "typed: " << window->typed();
    // Also readies the next case, which needs every spare keycode free again.
    ASSERT_TRUE(window->waitFor([&] { return window->keyboardMapping() == mappingBefore; }, seconds(10)))
        << "the mapping did not come back";
    // keyboardMapping() asks the server directly and can run ahead of the event queue. This reads
    // the remaining MappingNotify events before they are counted, and would catch a second
    // restoration.
    window->settle();
    const MappingPhases phases = mappingPhases(window->seen);
    EXPECT_GE(phases.whileTyping, 1u);
    EXPECT_LE(phases.whileTyping, test.maxPhasesWhileTyping);
    EXPECT_EQ(phases.afterwards, 1u) << "restored at once, after the last character";
  }
}

TEST_F(XTestInputTest, DestructionRestoresTheMapping) {
  const auto mappingBefore = window->keyboardMapping();
  typeCharacter("\u0416");
  // Once the character has arrived its keycode is certainly mapped, so the destructor has
  // something to undo.
  ASSERT_TRUE(window->waitFor([&] { return window->typed() == "\u0416"; }));
  // The comparison that follows does not wait, so the restoration must have reached the server by
  // the time the destructor returns.
  input.reset();
  EXPECT_EQ(window->keyboardMapping(), mappingBefore);
}

TEST_F(XTestInputTest, ScrollPixelsBecomeWheelClicksWithTheRemainderCarried) {
  input->postMouse({MouseType::moved, {200, 200}, 0, std::nullopt});
  // Each axis carries its own remainder: the two horizontal calls in between leave the vertical -2
  // alone, and 2 - click added to it makes exactly -click, one step down with nothing left over.
  constexpr int click = XTestInput::pixelsPerWheelClick;
  input->postScroll({2 * click + 4, 0});  // 2 up, 4 carried
  input->postScroll({click - 4, 0});      // 1 up
  input->postScroll({-(click + 2), 0});   // 1 down, -2 carried
  input->postScroll({0, click / 2});      // nothing yet
  input->postScroll({0, click / 2});      // 1 left
  input->postScroll({2 - click, -2 * click});  // the carried -2 makes 1 down; 2 right
  // X reports the wheel as buttons: 4 up, 5 down, 6 left, 7 right. Positive amounts go up and
  // left.
  const std::vector<unsigned> expected{4, 4, 4, 5, 6, 5, 7, 7};
  std::vector<unsigned> buttons;
  ASSERT_TRUE(window->waitFor([&] {
    buttons.clear();
    for (const auto& s : window->ofType(ButtonPress)) buttons.push_back(s.button);
    return buttons.size() >= expected.size();
  }));
  // The wait above ends at the eighth press; a surplus click would come in during this pause, and
  // the list is rebuilt to include it.
  window->settle();
  buttons.clear();
  for (const auto& s : window->ofType(ButtonPress)) buttons.push_back(s.button);
  EXPECT_EQ(buttons, expected);
}

TEST_F(XTestInputTest, CommandBecomesControlAndOptionAlt) {
  press(8, ModifierFlags::command);                        // ⌘C
  press(24, ModifierFlags::option | ModifierFlags::shift);  // ⌥⇧=
  // Two keys for the first press and three for the second, so five releases when every modifier is
  // let go again.
  ASSERT_TRUE(window->waitFor([&] { return window->ofType(KeyRelease).size() >= 5; }));
  window->settle();
  std::vector<KeySym> pressed;
  for (const auto& s : window->ofType(KeyPress)) pressed.push_back(s.keysym);
  // Modifiers go down before their key, and Shift is really held, which turns the last key into
  // plus.
  EXPECT_EQ(pressed, (std::vector<KeySym>{XK_Control_L, XK_c, XK_Alt_L, XK_Shift_L, XK_plus}));
  const auto presses = window->ofType(KeyPress);
  // An X key event carries the modifiers held just before it, so the key after the modifiers is
  // the one to look at: index 1 for c, index 4 for plus.
  EXPECT_TRUE(presses[1].state & ControlMask);
  EXPECT_TRUE(presses[4].state & Mod1Mask);
  EXPECT_TRUE(presses[4].state & ShiftMask);
  EXPECT_EQ(window->ofType(KeyRelease).size(), pressed.size());  // nothing left held
}

// This one combination is not passed on as Control with a key: the window must see a single press
// and release of Super and nothing else.
TEST_F(XTestInputTest, SpotlightTapsSuperAlone) {
  press(49, ModifierFlags::command);
  ASSERT_TRUE(window->waitFor([&] { return window->ofType(KeyRelease).size() >= 1; }));
  window->settle();
  const auto presses = window->ofType(KeyPress);
  // Fatal on a mismatch, because presses[0] is read next.
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].keysym, static_cast<KeySym>(XK_Super_L));
  EXPECT_EQ(window->ofType(KeyRelease).size(), 1u);
}

}  // namespace
}  // namespace tessline::platform::desktop
