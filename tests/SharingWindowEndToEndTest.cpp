// The sharing window on a real X display: screenshots of it light and dark, offline and ready to
// pair; the QR code in the screenshot read back by zbarimg is the host's pairing code, and the
// reference viewer connects with what zbarimg read and receives a picture. Texts from outside
// (markup, 10 000 characters, right-to-left marks and line breaks) keep the window's layout.
//
// The host side runs as this same program inside the test's network namespace (the disabled
// case below, started by the first case), with the real platform, the real Host and the window,
// pressing the window's own buttons. Screenshots go to $TESSLINE_SCREENSHOTS when set (the
// README's pictures are made so), else to the run's folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "host/Host.h"
#include "host/HostTestFixture.h"
#include "support/EndToEndFixture.h"
#include "support/WindowHostSide.h"
#include "ui/CorvidaleHostApp.h"
#include "ui/HostView.h"
#include "ui/PlainLabel.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;

std::string screenshotFolder(const fs::path& fallback) {
  const char* chosen = std::getenv("TESSLINE_SCREENSHOTS");
  const fs::path folder = chosen && *chosen ? fs::path(chosen) : fallback;
  fs::create_directories(folder);
  return folder.string();
}

// The window as the X server shows it.
QImage screenshot(QWidget& window) {
  waitFor([] { return false; }, 400);  // drawn and flushed
  return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
}

void save(const QImage& image, const std::string& folder, const std::string& name) {
  ASSERT_TRUE(image.save(QString::fromStdString(folder + "/" + name), "PNG")) << name;
}

// What zbarimg reads in the picture: its last line (it may first say that it found no system bus).
std::pair<int, std::string> decodeQr(const std::string& path) {
  auto [status, output] = runCommand("zbarimg --quiet --raw '" + path + "' 2>/dev/null");
  while (!output.empty() && output.back() == '\n') output.pop_back();
  const auto lastBreak = output.rfind('\n');
  return {status, lastBreak == std::string::npos ? output : output.substr(lastBreak + 1)};
}

// The host side: the real platform, the window, its own buttons; prints the pairing code and the
// port as JSON, then serves until its viewer has come and gone (or 30 s).
TEST(SharingWindowHost, DISABLED_ShareFromTheWindow) {
  const char* folderVariable = std::getenv("TESSLINE_SHOT_FOLDER");
  if (!folderVariable) GTEST_SKIP() << "started by SharingWindowEndToEndTest only";
  const std::string folder = folderVariable;
  auto application = makeApplication("SharingWindowEndToEndTest");
  RealHost real;
  ASSERT_TRUE(real.host) << real.failure;
  auto& host = real.host;
  auto app = std::make_unique<ui::CorvidaleHostApp>(host, real.defaults, ui::CorvidaleHostApp::Options{"Studio", false});
  app->openWindow();
  ui::HostView& view = *app->window();
  ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.windowHandle() && view.windowHandle()->isExposed(); }, 5000));

  app->setAppearance(ui::CorvidaleAppearance::light);
  save(screenshot(view), folder, "window-offline-light.png");
  app->setAppearance(ui::CorvidaleAppearance::dark);
  save(screenshot(view), folder, "window-offline-dark.png");

  ASSERT_NO_FATAL_FAILURE(shareFromTheWindow(view, *host));
  save(screenshot(view), folder, "window-ready-dark.png");
  app->setAppearance(ui::CorvidaleAppearance::light);
  save(screenshot(view), folder, "window-ready-light.png");
  printPairing(*host);
  serveUntilTheViewerLeaves(*host);
  app.reset();
  host->goOffline(texts::sharingStopped);
  host.reset();
}

class SharingWindowEndToEndTest : public EndToEndFixture {};

TEST_F(SharingWindowEndToEndTest, TheQrCodeOfTheScreenshotConnectsTheViewer) {
  if (!have("zbarimg")) GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps adds zbar-tools)";
  startDisplay("1280x900x24");
  const std::string folder = screenshotFolder(folders_.root() / "screenshots");
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ChildProcess side(ChildProcess::Options{
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=SharingWindowHost.DISABLED_ShareFromTheWindow"},
      environment({"TESSLINE_SHOT_FOLDER=" + folder}),
      network_->name(),
      folders_.root() / "window-host.log"});
  const auto ready = side.waitForLine([](const std::string& line) { return line.rfind("{\"pairingCode\"", 0) == 0; },
                                      std::chrono::seconds(30));
  ASSERT_TRUE(ready) << side.transcript();
  const auto event = nlohmann::json::parse(side.lines()[*ready].text);
  const std::string pairingCode = event["pairingCode"];
  const std::uint16_t port = event["port"];

  for (const char* name : {"window-offline-light.png", "window-offline-dark.png", "window-ready-light.png",
                           "window-ready-dark.png"})
    EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << name;
  auto [status, decoded] = decodeQr(folder + "/window-ready-light.png");
  ASSERT_EQ(status, 0) << "zbarimg found no code";
  EXPECT_EQ(decoded, pairingCode) << "the screenshot's QR code is the host's pairing code";
  auto [darkStatus, darkDecoded] = decodeQr(folder + "/window-ready-dark.png");
  EXPECT_EQ(darkDecoded, pairingCode) << "and so in the dark appearance";

  ViewerProcess viewer(bin, network_->name(), environment(), decoded, NetworkNamespace::hostAddress, port,
                       {"--pictures", "1"}, folders_.root() / "viewer.log");
  EXPECT_EQ(finish(viewer, std::chrono::seconds(30)), 0) << viewer.process().transcript();
  EXPECT_GE(viewer.pictures().size(), 1u) << viewer.process().transcript();
  const auto ended = side.waitExit(std::chrono::seconds(20));
  ASSERT_TRUE(ended) << side.transcript();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << side.transcript();
}

// Texts from outside, on a Host on fakes: a device name full of markup, one of 10 000
// characters, a window title with right-to-left marks and line breaks.
class UntrustedTextsTest : public host::testing::HostTest {};

TEST_F(UntrustedTextsTest, KeepTheLayoutAndArePlainOnScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto application = makeApplication("SharingWindowEndToEndTest");
  fakes.defaults->set("account.devices",
                      platform::Defaults::TextMap{{"A", "<b>Bold</b> <i>device</i> &amp; <a href='x'>link</a>"},
                                                  {"B", std::string(10000, 'W')}});
  auto window = editorWindow();
  window.title = "\u202Eevil.exe\u200F title\nsecond line\r\nthird line";
  fakes.shareableContent->content.windows = {window};
  makeHost();
  host->setAccess(host::Access::account);
  host->setSourceKind(host::SourceKind::window);
  loadSources();
  host->setSelectedWindowID(kWindow);
  auto app = std::make_unique<ui::CorvidaleHostApp>(host, fakes.defaults, ui::CorvidaleHostApp::Options{"Studio", false});
  app->setAppearance(ui::CorvidaleAppearance::light);
  app->openWindow();
  ui::HostView& view = *app->window();
  ASSERT_TRUE(waitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5000));
  const QImage shot = screenshot(view);
  save(shot, screenshotFolder(fs::temp_directory_path() / "tessline-screenshots"), "window-untrusted-texts.png");
  EXPECT_EQ(shot.width(), 560) << "no text widens the window";
  EXPECT_LE(view.minimumSizeHint().width(), 560);
  int shownLabels = 0;
  for (auto* label : view.findChildren<ui::PlainLabel*>()) {
    if (!label->isVisibleTo(&view)) continue;
    ++shownLabels;
    EXPECT_LE(label->width(), view.width()) << label->text().left(40).toStdString();
    EXPECT_LE(label->height(), 3 * label->fontMetrics().lineSpacing() + 2) << label->text().left(40).toStdString();
  }
  EXPECT_GE(shownLabels, 5) << "the station card's three and the two devices";
  auto* source = view.findChild<ui::PlainLabel*>(QStringLiteral("stationSource"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->shownLines().size(), 1u);
  app.reset();
  fakes.loop->runUntilIdle();
}

}  // namespace
}  // namespace tessline::testing
