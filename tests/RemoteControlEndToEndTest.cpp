// Remote control through the whole road: the reference viewer sends `input` and `desk` messages
// over real TLS to the real headless host, which shares a private Xvfb, and the test reads what
// arrives on that display with windows of its own (support/ControlProbe.h): the buttons and
// motions of clicks and drags at their pixels, typed text, the clipboard as another application
// (xclip) sees it, the application list with its icons and the stacking after a switch.
//
// The host runs with --repeat, so that it outlives each viewer: the clipboard it owns, and text it
// is still typing when the viewer closes, stay alive, and a second viewer can look afterwards.
// The viewer sends its queued inputs and desk requests after its first picture; the first
// picture of a session always comes, so one is enough on a still screen.
//
// Needs root (network namespaces), Xvfb, and the programs built beside this one; xclip for the
// clipboard test.

// GoogleTest and Qt before Xlib, whose macros (None, Bool, Status, …) break them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/EndToEndFixture.h"
#include "support/JpegPicture.h"
#include "support/ControlProbe.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kViewerDisconnected = "The viewer disconnected. Start sharing for a fresh pairing code.";

struct Pixel {
  int x = 0, y = 0;
  bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// The shared display in global points: the main display, so its corner is the origin; Xvfb has
// one pixel a point, and the injector takes the pixel a point falls in (rounded down).
struct Bounds {
  double width = 0, height = 0;
};

Pixel pixelOf(double x, double y) { return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))}; }

// An absolute point: each fraction clamped into [0, 1], then minX + x × (width − 1), minY + y ×
// (height − 1); y grows downward.
Pixel absolutePixel(double x, double y, Bounds bounds) {
  const double cx = std::clamp(x, 0.0, 1.0), cy = std::clamp(y, 0.0, 1.0);
  return pixelOf(cx * (bounds.width - 1), cy * (bounds.height - 1));
}

// A relative move from `from`: each fraction clamped into [−1, 1] of the display's width and
// height, the result clamped into the display (at most maxX − 1, maxY − 1).
Pixel movedPixel(Pixel from, double dx, double dy, Bounds bounds) {
  const double x = from.x + bounds.width * std::clamp(dx, -1.0, 1.0);
  const double y = from.y + bounds.height * std::clamp(dy, -1.0, 1.0);
  return pixelOf(std::clamp(x, 0.0, bounds.width - 1), std::clamp(y, 0.0, bounds.height - 1));
}

std::string inputSpec(const std::string& action, double x, double y) {
  std::ostringstream spec;
  spec << action << ":" << x << ":" << y;
  return spec.str();
}

bool isRed(int r, int g, int b) { return r > 160 && g < 90 && b < 90; }

// The square drawn at `drawn` on a screen of `screen` pixels lies at its scaled place in `picture`,
// give or take the scaler's and JPEG's blur at its edges (and the pointer drawn over it).
::testing::AssertionResult showsSquareAt(const JpegPicture& picture, ControlProbe::Square drawn, Bounds screen) {
  const double sx = picture.width / screen.width, sy = picture.height / screen.height;
  const double left = drawn.x * sx, top = drawn.y * sy, right = (drawn.x + drawn.side) * sx,
               bottom = (drawn.y + drawn.side) * sy;
  const auto found = boundingBox(picture, isRed);
  if (!found) return ::testing::AssertionFailure() << "no red square in the picture";
  constexpr double tolerance = 3;
  const bool placed = std::abs(found->left - left) <= tolerance && std::abs(found->top - top) <= tolerance &&
                      std::abs(found->right - right) <= tolerance && std::abs(found->bottom - bottom) <= tolerance;
  const bool filled = found->count >= 0.8 * (right - left) * (bottom - top);
  if (placed && filled) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "red at [" << found->left << "," << found->top << " – " << found->right
                                       << "," << found->bottom << ") with " << found->count << " pixels; want ["
                                       << left << "," << top << " – " << right << "," << bottom << ")";
}

const nlohmann::json* appWithID(const nlohmann::json& reply, long id) {
  if (!reply.contains("apps") || !reply["apps"].is_array()) return nullptr;
  for (const auto& app : reply["apps"])
    if (app.value("id", -1L) == id) return &app;
  return nullptr;
}

// A Base64 PNG as QImage reads it; a null image when it is no strict Base64 or no PNG.
QImage iconImage(const nlohmann::json& app) {
  QImage image;
  if (!app.contains("icon") || !app["icon"].is_string()) return image;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(app["icon"].get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (decoded) image.loadFromData(*decoded, "PNG");
  return image;
}

class RemoteControlEndToEndTest : public EndToEndFixture {
 protected:
  void TearDown() override {
    probe_.reset();  // before the X server goes
    EndToEndFixture::TearDown();
  }

  // The display, the test's probe on it and the host sharing it, ready for a viewer.
  void startSharing(std::optional<ControlProbe::Square> square, bool cover = true) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    probe_ = std::make_unique<ControlProbe>(xvfb_->name());
    ASSERT_TRUE(probe_->opened());
    if (cover) {
      ASSERT_TRUE(probe_->coverScreen(square)) << "the probe window did not map or reads no UTF-8";
    }
    ASSERT_TRUE(startHost({"--repeat"}));
  }

  // Runs a viewer that pulls one picture, sends `inputs` and `desk` requests, and ends; the probe
  // handles events all the while. The viewer, once it has exited with 0.
  ViewerProcess& runViewer(const std::vector<std::string>& inputs, const std::vector<std::string>& desk = {},
                           const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--pictures", "1", "--timeout", "20"};
    for (const auto& input : inputs) arguments.insert(arguments.end(), {"--input", input});
    for (const auto& request : desk) arguments.insert(arguments.end(), {"--desk", request});
    arguments.insert(arguments.end(), more.begin(), more.end());
    ViewerProcess& viewer = startViewer(arguments);
    const bool ended = probe_->pumpUntil([&] { return viewer.process().waitExit(0s).has_value(); }, 30s);
    EXPECT_TRUE(ended) << "the viewer did not end:\n" << viewer.process().transcript();
    EXPECT_EQ(finish(viewer, 1s), 0) << viewer.process().transcript() << "host:\n" << host_->process().transcript();
    return viewer;
  }

  // The viewer was told that it may control this display; its size in points.
  static std::optional<Bounds> controllableBounds(ViewerProcess& viewer) {
    const auto statuses = viewer.statuses();
    if (statuses.empty() || !statuses.front().value("canControl", false)) return std::nullopt;
    return Bounds{statuses.front().value("desktopWidth", 0.0), statuses.front().value("desktopHeight", 0.0)};
  }

  // After a viewer left, the host shares again with a fresh code for the next one.
  ::testing::AssertionResult readyAgain() {
    const auto left = host_->waitForDetail(kViewerDisconnected, 10s, lastReady_);
    if (!left) return ::testing::AssertionFailure() << "the host did not see the viewer leave:\n"
                                                    << host_->process().transcript();
    lastReady_ = *left + 1;
    if (!host_->waitUntilReady(20s, lastReady_))
      return ::testing::AssertionFailure() << "the host did not share again:\n" << host_->process().transcript();
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<ControlProbe> probe_;
  std::size_t lastReady_ = 0;
};

struct Click {
  const char* action;
  double x, y;
  unsigned button;
};

TEST_F(RemoteControlEndToEndTest, ClicksLandAtThePixelOfTheirPoint) {
  ASSERT_NO_FATAL_FAILURE(startSharing(std::nullopt));
  const std::vector<Click> clicks = {
      {"click", 0.25, 0.75, 1},
      {"secondaryClick", 1, 1, 3},  // the far corner: maxX − 1, maxY − 1
      {"click", -0.3, 1.4, 1},      // fractions outside [0, 1] are clamped into the display
  };
  std::vector<std::string> inputs;
  for (const auto& click : clicks) inputs.push_back(inputSpec(click.action, click.x, click.y));
  auto& viewer = runViewer(inputs);
  const auto bounds = controllableBounds(viewer);
  ASSERT_TRUE(bounds) << "the session does not allow control:\n" << viewer.process().transcript();
  ASSERT_EQ(bounds->width, probe_->screenWidth());
  ASSERT_EQ(bounds->height, probe_->screenHeight());

  const auto buttonEvents = [&] {
    std::vector<ControlProbe::PointerEvent> found;
    for (const auto& e : probe_->pointerEvents())
      if (e.type != MotionNotify) found.push_back(e);
    return found;
  };
  probe_->pumpUntil([&] { return buttonEvents().size() >= 2 * clicks.size(); }, 5s);
  probe_->pumpFor(300ms);  // nothing more follows
  const auto seen = buttonEvents();
  ASSERT_EQ(seen.size(), 2 * clicks.size()) << host_->process().transcript();
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const Pixel want = absolutePixel(clicks[i].x, clicks[i].y, *bounds);
    const auto& press = seen[2 * i];
    const auto& release = seen[2 * i + 1];
    SCOPED_TRACE(inputSpec(clicks[i].action, clicks[i].x, clicks[i].y));
    EXPECT_EQ(press.type, ButtonPress);
    EXPECT_EQ(press.button, clicks[i].button);
    EXPECT_EQ((Pixel{press.x, press.y}), want);
    EXPECT_EQ(release.type, ButtonRelease);
    EXPECT_EQ(release.button, clicks[i].button);
    EXPECT_EQ((Pixel{release.x, release.y}), want);
  }
}

TEST_F(RemoteControlEndToEndTest, ADragHoldsTheButtonAlongItsPathAndCarriesTheSquare) {
  // The pointer is put on the square's middle by a click; the drag then starts where the pointer
  // is (the drag start's own fractions are not used) and moves by fractions of the display.
  constexpr double startX = 0.25, startY = 0.25;
  constexpr double stepX = 0.1, stepY = 0.05;
  constexpr int steps = 3, side = 160;
  const Bounds screen{1920, 1080};  // the fixture's display
  const Pixel start = absolutePixel(startX, startY, screen);
  const ControlProbe::Square before{start.x - side / 2, start.y - side / 2, side};
  ASSERT_NO_FATAL_FAILURE(startSharing(before));
  ASSERT_EQ(probe_->screenWidth(), screen.width);
  ASSERT_EQ(probe_->screenHeight(), screen.height);

  std::vector<std::string> inputs = {inputSpec("click", startX, startY), inputSpec("dragStart", 0.9, 0.9)};
  for (int i = 0; i < steps; ++i) inputs.push_back(inputSpec("move", stepX, stepY));
  inputs.push_back("dragEnd");
  auto& viewer = runViewer(inputs, {}, {"--save", (folders_.pictures() / "before").string()});
  const auto bounds = controllableBounds(viewer);
  ASSERT_TRUE(bounds) << "the session does not allow control:\n" << viewer.process().transcript();
  ASSERT_EQ(bounds->width, screen.width);
  ASSERT_EQ(bounds->height, screen.height);

  std::vector<Pixel> path;
  for (Pixel at = start; path.size() < steps;) path.push_back(at = movedPixel(at, stepX, stepY, *bounds));
  const Pixel end = path.back();

  probe_->pumpUntil([&] { return probe_->pointerEvents(ButtonRelease).size() >= 2; }, 5s);
  probe_->pumpFor(300ms);
  const auto presses = probe_->pointerEvents(ButtonPress), releases = probe_->pointerEvents(ButtonRelease);
  ASSERT_EQ(presses.size(), 2u) << host_->process().transcript();
  ASSERT_EQ(releases.size(), 2u) << host_->process().transcript();
  // The click, then the drag's press where the click left the pointer and its release at the end.
  EXPECT_EQ((Pixel{presses[0].x, presses[0].y}), start);
  EXPECT_EQ((Pixel{releases[0].x, releases[0].y}), start);
  EXPECT_EQ(presses[1].button, 1u);
  EXPECT_EQ((Pixel{presses[1].x, presses[1].y}), start);
  EXPECT_EQ(releases[1].button, 1u);
  EXPECT_EQ((Pixel{releases[1].x, releases[1].y}), end);
  EXPECT_TRUE(releases[1].state & Button1Mask) << "the button was not held until the release";

  // Between the drag's press and release, the pointer moves with the button held, step by step.
  std::vector<Pixel> held;
  bool pressed = false;
  int pressesSeen = 0;
  for (const auto& e : probe_->pointerEvents()) {
    if (e.type == ButtonPress && ++pressesSeen == 2) pressed = true;
    if (e.type == ButtonRelease && pressed) break;
    if (pressed && e.type == MotionNotify) {
      EXPECT_TRUE(e.state & Button1Mask) << "a motion without the button at " << Pixel{e.x, e.y};
      held.push_back({e.x, e.y});
    }
  }
  // The injector puts the pointer where each button event happens, so the release may come with a
  // motion to where the pointer already is.
  held.erase(std::unique(held.begin(), held.end()), held.end());
  EXPECT_EQ(held, path);

  // What the viewer saw before the drag, and what a viewer sees after it.
  const auto first = decodeJpeg(picturePath(folders_.pictures() / "before", 1));
  ASSERT_TRUE(first) << "the first picture is not a JPEG";
  EXPECT_TRUE(showsSquareAt(*first, before, screen)) << "before the drag";
  ASSERT_TRUE(probe_->square());
  const ControlProbe::Square after{before.x + end.x - start.x, before.y + end.y - start.y, side};
  EXPECT_EQ(probe_->square()->x, after.x);
  EXPECT_EQ(probe_->square()->y, after.y);

  ASSERT_TRUE(readyAgain());
  runViewer({}, {}, {"--save", (folders_.pictures() / "after").string()});
  const auto last = decodeJpeg(picturePath(folders_.pictures() / "after", 1));
  ASSERT_TRUE(last) << "the picture after the drag is not a JPEG";
  EXPECT_TRUE(showsSquareAt(*last, after, screen)) << "after the drag";
}

TEST_F(RemoteControlEndToEndTest, TypedTextArrivesExactlyAndTheKeyboardIsLeftAsItWas) {
  ASSERT_NO_FATAL_FAILURE(startSharing(std::nullopt));
  const auto mappingBefore = probe_->keyboardMapping();
  ASSERT_FALSE(mappingBefore.empty());
  const std::string text = "h\u00e9llo \U0001F44D \u0416";

  auto& viewer = runViewer({"text:0:0:" + text});
  ASSERT_TRUE(controllableBounds(viewer)) << "the session does not allow control:\n" << viewer.process().transcript();
  probe_->pumpUntil([&] { return probe_->typed().size() >= text.size(); }, 10s);
  probe_->pumpFor(300ms);
  EXPECT_EQ(probe_->typed(), text) << host_->process().transcript();
  // The spare keycodes the text went through get their empty mapping back.
  EXPECT_TRUE(probe_->pumpUntil([&] { return probe_->keyboardMapping() == mappingBefore; }, 5s))
      << "the keyboard mapping was not restored after typing";
}

// Text of many characters the keymap lacks keeps spare keycodes borrowed while it is typed; a
// kill of the host then leaves its guardian to give them their empty mapping back.
TEST_F(RemoteControlEndToEndTest, AKillWhileTypingLeavesTheKeyboardAsItWasWithinTwoSeconds) {
  ASSERT_NO_FATAL_FAILURE(startSharing(std::nullopt));
  const auto mappingBefore = probe_->keyboardMapping();
  ASSERT_FALSE(mappingBefore.empty());
  const std::string text = "\u0416\u0417\u0418\u0419\u041a\u041b\u041c\u041d\u041e\u041f\u0420\u0421\u0422\u0423"
                           "\u0424\u0425\u0426\u0427\u0428\u0429\u042a\u042b\u042c\u042d\u042e\u042f";
  ViewerProcess& viewer = startViewer({"--pictures", "1", "--timeout", "20", "--input", "text:0:0:" + text});
  ASSERT_TRUE(probe_->pumpUntil([&] { return !probe_->typed().empty(); }, 20s))
      << "nothing was typed:\n" << viewer.process().transcript();
  ASSERT_NE(probe_->keyboardMapping(), mappingBefore) << "typing borrows spare keycodes";
  host_->process().signal(SIGKILL);
  ASSERT_TRUE(host_->process().waitExit(10s));
  EXPECT_TRUE(probe_->pumpUntil([&] { return probe_->keyboardMapping() == mappingBefore; }, 2s))
      << "the keyboard mapping was not put back within 2 s of the kill";
}

TEST_F(RemoteControlEndToEndTest, TheClipboardCarriesTextBothWays) {
  const std::string xclip = programPath("xclip");
  if (xclip.empty()) GTEST_SKIP() << "the xclip program is not installed";
  ASSERT_NO_FATAL_FAILURE(startSharing(std::nullopt, false));
  const std::string toMac = "Gr\u00fc\u00dfe vom iPhone \u2014 \u2713";
  const std::string fromMac = "caf\u00e9 \u2615 on the Mac\nline two";

  // Written by the viewer, read by another application while the host serves it.
  auto& writer = runViewer({}, {"writeClipboard:" + toMac});
  ASSERT_TRUE(controllableBounds(writer)) << "the session does not allow control:\n" << writer.process().transcript();
  const auto written = writer.deskReplies();
  ASSERT_EQ(written.size(), 1u) << writer.process().transcript();
  EXPECT_EQ(written[0].value("message", ""), "Copied to Mac clipboard");
  const Window hostOwner = probe_->clipboardOwner();
  EXPECT_NE(hostOwner, 0u) << "nobody holds the clipboard";
  const auto [status, pasted] =
      runCommand("DISPLAY=" + xvfb_->name() + " timeout 10 " + xclip + " -o -selection clipboard -target UTF8_STRING");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pasted, toMac);

  // Put there by another application, read by the viewer.
  const fs::path offered = folders_.root() / "offered.txt";
  std::ofstream(offered, std::ios::binary) << fromMac;
  ChildProcess& holder =
      startHelper({xclip, "-quiet", "-selection", "clipboard", "-target", "UTF8_STRING", offered.string()}, "xclip.log");
  ASSERT_TRUE(probe_->pumpUntil(
      [&] {
        const Window owner = probe_->clipboardOwner();
        return owner != 0 && owner != hostOwner;
      },
      10s))
      << "xclip did not take the clipboard:\n" << holder.errorOutput();
  ASSERT_TRUE(readyAgain());
  auto& reader = runViewer({}, {"readClipboard"});
  const auto read = reader.deskReplies();
  ASSERT_EQ(read.size(), 1u) << reader.process().transcript();
  EXPECT_EQ(read[0].value("clipboard", ""), fromMac) << read[0].dump();
  EXPECT_FALSE(read[0].contains("clipboardUnavailable")) << read[0].dump();
}

TEST_F(RemoteControlEndToEndTest, AppsListsTheWindowsApplicationsWithIconsAndActivateRaisesOne) {
  ASSERT_NO_FATAL_FAILURE(startSharing(std::nullopt, false));
  // Two applications of processes of the test's own, Beta over Alpha; their icons one colour each.
  ChildProcess& alpha = startHelper({programPath("sleep"), "60"}, "alpha.log");
  ChildProcess& beta = startHelper({programPath("sleep"), "60"}, "beta.log");
  ASSERT_TRUE(alpha.started() && beta.started());
  constexpr unsigned long kRed = 0xffff0000, kGreen = 0xff00ff00;
  const Window alphaWindow =
      probe_->addApplicationWindow(alpha.pid(), "TesslineControlAlpha", ControlProbe::iconImage(32, kRed), 100, 100);
  const Window betaWindow =
      probe_->addApplicationWindow(beta.pid(), "TesslineControlBeta", ControlProbe::iconImage(64, kGreen), 200, 150);
  ASSERT_EQ(probe_->stacking().back(), betaWindow);

  const pid_t hostProcess = host_->process().pid();
  auto& viewer = runViewer({}, {"apps", "activate:" + std::to_string(alpha.pid()), "apps",
                                "activate:" + std::to_string(hostProcess)});
  ASSERT_TRUE(controllableBounds(viewer)) << "the session does not allow control:\n" << viewer.process().transcript();
  const auto replies = viewer.deskReplies();
  ASSERT_EQ(replies.size(), 4u) << viewer.process().transcript();

  struct Expected {
    ChildProcess* process;
    const char* name;
    QRgb colour;
  };
  for (const Expected& want : {Expected{&alpha, "TesslineControlAlpha", kRed},
                               Expected{&beta, "TesslineControlBeta", kGreen}}) {
    SCOPED_TRACE(want.name);
    const nlohmann::json* app = appWithID(replies[0], want.process->pid());
    ASSERT_TRUE(app) << replies[0].dump();
    EXPECT_EQ(app->value("name", ""), want.name);
    EXPECT_EQ(app->value("active", true), false);
    const QImage icon = iconImage(*app);
    ASSERT_FALSE(icon.isNull()) << "no PNG icon";
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(icon.pixel(24, 24), want.colour);
  }
  EXPECT_EQ(appWithID(replies[0], hostProcess), nullptr) << "the host lists itself";
  // By name: Alpha before Beta.
  const auto& listed = replies[0]["apps"];
  const auto position = [&](long id) {
    return std::find_if(listed.begin(), listed.end(), [&](const auto& app) { return app.value("id", -1L) == id; });
  };
  EXPECT_LT(position(alpha.pid()), position(beta.pid()));

  EXPECT_EQ(replies[1].value("message", ""), "Switched to TesslineControlAlpha");
  ASSERT_TRUE(appWithID(replies[2], alpha.pid()) && appWithID(replies[2], beta.pid())) << replies[2].dump();
  EXPECT_EQ(appWithID(replies[2], alpha.pid())->value("active", false), true);
  EXPECT_EQ(appWithID(replies[2], beta.pid())->value("active", true), false);
  EXPECT_EQ(replies[3].value("message", ""), "That app has closed.");

  // No window manager runs: the switch itself raised Alpha's window over Beta's.
  EXPECT_TRUE(probe_->pumpUntil([&] { return probe_->stacking().back() == alphaWindow; }, 5s))
      << "Alpha's window is not on top";
}

}  // namespace
}  // namespace tessline::testing
