#pragma once

// The set-up the end-to-end tests of Wayland desktops share: a headless desktop of the test's own
// (HeadlessWayland), a network namespace in which the headless host and the reference viewer run,
// a Wayland window of the test's own on the desktop, and the run's folders. The compositor's
// socket and the session bus are paths, which the namespace reaches as well as the test does.
// A test of one desktop says which programs it needs, how its namespace is named and how its
// desktop starts. Header-only.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HeadlessWayland.h"
#include "JpegPicture.h"
#include "NetworkNamespace.h"
#include "SharingProcesses.h"

namespace tessline::testing {

class WaylandEndToEnd : public ::testing::Test {
 protected:
  static inline const std::string kBin = TESSLINE_BIN_DIR;
  // The two halves of tessline-solid-window as showSolidWindow paints them, as near() takes them.
  static constexpr int kTop[3] = {0x20, 0x60, 0xc0}, kBottom[3] = {0xe0, 0x80, 0x20};

  // The process's exit code once it ends within `limit`; -1 otherwise.
  static int finish(ChildProcess& process, ChildProcess::Clock::duration limit) {
    const auto status = process.waitExit(limit);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // The installed programs the desktop needs (their full paths).
  virtual std::vector<std::string> neededPrograms() const = 0;
  // The network namespace's name (the helper adds the process ID).
  virtual std::string namespaceName() const = 0;
  virtual std::unique_ptr<HeadlessWayland> startDesktop() = 0;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    for (const auto& program : neededPrograms())
      if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_TRUE(folders_.made());
    desktop_ = startDesktop();
    ASSERT_TRUE(desktop_ && desktop_->ready())
        << "the headless desktop did not come up; logs in " << (desktop_ ? desktop_->logs() : "");
    NetworkNamespace::removeLeftovers(namespaceName());
    std::string failure;
    network_ = NetworkNamespace::make(namespaceName(), failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    window_.reset();
    network_.reset();
    desktop_.reset();
  }

  // Shows `arguments` (a Wayland client of the test's) full-screen and waits until it says so.
  void showWindow(std::vector<std::string> arguments, const std::string& shown = "shown") {
    window_ = desktop_->startClient(std::move(arguments), folders_.root() / "window.log");
    ASSERT_TRUE(saysShown(*window_, shown)) << "the Wayland window did not show; logs in " << desktop_->logs()
                                            << "\n" << window_->transcript();
  }
  void showSolidWindow() { showWindow({kBin + "/tessline-solid-window", "#2060c0", "#e08020"}); }

  // The host's and viewer's environment: the run's own folders on the desktop, and no X display.
  std::vector<std::string> environment() const {
    std::vector<std::string> extra = desktop_->sessionEnvironment();
    extra.push_back("QT_QPA_PLATFORM=wayland");
    std::vector<std::string> entries = folders_.environment("", extra);
    std::erase_if(entries, [](const std::string& entry) { return entry.rfind("DISPLAY=", 0) == 0; });
    return entries;
  }

  ::testing::AssertionResult startHost(const std::vector<std::string>& arguments) {
    host_ = std::make_unique<HostProcess>(kBin, network_->name(), environment(), arguments,
                                          folders_.root() / "host.log");
    if (host_->waitUntilReady(std::chrono::seconds(30))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host did not get ready to pair:\n" << host_->process().transcript();
  }

  ViewerProcess& startViewer(const std::vector<std::string>& arguments) {
    viewer_ = std::make_unique<ViewerProcess>(kBin, network_->name(), environment(), host_->pairingCode(),
                                              NetworkNamespace::hostAddress, host_->port(), arguments,
                                              folders_.root() / "viewer.log");
    return *viewer_;
  }

  // With the solid window showing: the host on `backend` (which --verbose names) and a viewer
  // that asks for two pictures of the still screen get one, 1920 × 1080, showing both halves.
  void expectOnePictureOfTheStillWindow(const std::string& backend) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(startHost({"--backend", backend, "--verbose"}));
    EXPECT_NE(host_->process().errorOutput().find("backend " + backend), std::string::npos)
        << host_->process().errorOutput();
    auto& viewer = startViewer({"--pictures", "2", "--timeout", "6", "--save", folders_.pictures().string()});
    EXPECT_EQ(finish(viewer.process(), 30s), 1) << "the viewer got a second picture of a still screen:\n"
                                                << viewer.process().transcript();
    const auto statuses = viewer.statuses();
    ASSERT_FALSE(statuses.empty()) << viewer.process().transcript();
    EXPECT_EQ(statuses.front().value("desktopWidth", 0.0), 1920);
    EXPECT_EQ(statuses.front().value("desktopHeight", 0.0), 1080);
    // The closing figures are its last line, which may still be on its way when it has ended.
    viewer.process().waitForLine([](const std::string& l) { return l.rfind("{\"figures\":", 0) == 0; }, 10s);
    const auto figures = viewer.figures();
    ASSERT_TRUE(figures) << viewer.process().transcript();
    EXPECT_EQ(figures->value("pictures", -1), 1);

    const auto picture = decodeJpeg(picturePath(folders_.pictures(), 1));
    ASSERT_TRUE(picture) << "the first picture is not a JPEG";
    EXPECT_EQ(picture->width, 1920);
    EXPECT_EQ(picture->height, 1080);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {1900, 500}, {960, 270}})
      EXPECT_TRUE(near(*picture, x, y, kTop)) << x << "," << y;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 1070}, {1900, 600}, {960, 810}})
      EXPECT_TRUE(near(*picture, x, y, kBottom)) << x << "," << y;
  }

  // With the host running and a window that logs its input: a viewer clicks at a quarter of the
  // width and three quarters of the height, then types "hello"; the window got the click there,
  // with the left button. What the window logs of the text is the caller's to check.
  void expectAClickThenTypeHello() {
    using namespace std::chrono_literals;
    auto& viewer = startViewer({"--pictures", "1", "--timeout", "20", "--linger", "2", "--input", "click:0.25:0.75",
                                "--input", "text:0:0:hello"});
    EXPECT_EQ(finish(viewer.process(), 40s), 0) << viewer.process().transcript();
    const auto pressed =
        window_->waitForLine([](const std::string& line) { return line.rfind("press ", 0) == 0; }, 10s);
    ASSERT_TRUE(pressed) << "no click arrived:\n" << window_->transcript() << host_->process().transcript();
    int x = 0, y = 0, button = 0;
    ASSERT_EQ(std::sscanf(window_->lines()[*pressed].text.c_str(), "press %d %d %d", &x, &y, &button), 3);
    EXPECT_NEAR(x, 480, 2);
    EXPECT_NEAR(y, 810, 2);
    EXPECT_EQ(button, 1);  // Qt::LeftButton
  }

  RunFolders folders_;
  std::unique_ptr<HeadlessWayland> desktop_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<ChildProcess> window_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<ViewerProcess> viewer_;
};

}  // namespace tessline::testing
