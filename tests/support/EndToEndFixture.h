#pragma once

// The fixture of the end-to-end tests: a network namespace of the test's own, a private Xvfb, the
// moving picture and the two programs, each test with its own folders. TearDown ends every
// process before the display and the namespace go, also when the test failed half-way.
// Programs come from TESSLINE_BIN_DIR.
//
// GoogleTest must come before any Xlib header in the including file.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../XvfbServer.h"
#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "SharingProcesses.h"

namespace tessline::testing {

class EndToEndFixture : public ::testing::Test {
 protected:
  using Clock = ChildProcess::Clock;

  static inline const std::string bin = TESSLINE_BIN_DIR;

  // Where `program` is in PATH; empty when it is not installed.
  static std::string programPath(const std::string& program) {
    auto [status, output] = runCommand("command -v " + program);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return status == 0 ? output : std::string();
  }
  static bool have(const std::string& program) { return !programPath(program).empty(); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    for (const char* program : {"tessline-host", "tessline-viewer", "tessline-moving-picture"})
      if (!std::filesystem::exists(bin + "/" + program)) GTEST_SKIP() << program << " is not built in " << bin;
    for (const char* program : {"Xvfb", "ip"})
      if (!have(program)) GTEST_SKIP() << "the " << program << " program is not installed";
    NetworkNamespace::removeLeftovers("e2e");
    ASSERT_TRUE(folders_.made());
    std::string failure;
    network_ = NetworkNamespace::make("e2e", failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    viewers_.clear();
    host_.reset();
    helpers_.clear();
    xvfb_.reset();
    network_.reset();
  }

  void startDisplay(const std::string& size = "1920x1080x24", const std::vector<std::string>& extra = {}) {
    xvfb_ = std::make_unique<XvfbServer>(size, extra);
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    return folders_.environment(xvfb_->name(), extra);
  }

  // Runs the moving picture with `arguments`; its window once it is painted (0 if it failed).
  unsigned long startPicture(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {bin + "/tessline-moving-picture"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ChildProcess& helper = startHelper(line, "picture.log");
    const auto shown = helper.waitForLine([](const std::string& l) { return l.rfind("window ", 0) == 0; },
                                          std::chrono::seconds(10));
    if (!shown) return 0;
    return std::stoul(helper.lines()[*shown].text.substr(7));
  }

  // Any other program the test needs beside the host, in this namespace, ended at TearDown.
  ChildProcess& startHelper(const std::vector<std::string>& arguments, const std::string& log,
                            const std::vector<std::string>& extraEnvironment = {}) {
    helpers_.push_back(std::make_unique<ChildProcess>(
        ChildProcess::Options{arguments, environment(extraEnvironment), {}, folders_.root() / log}));
    return *helpers_.back();
  }

  // Starts the host inside the namespace and waits until it is ready to pair.
  ::testing::AssertionResult startHost(const std::vector<std::string>& arguments = {},
                                       const std::vector<std::string>& extraEnvironment = {}) {
    host_ = std::make_unique<HostProcess>(bin, network_->name(), environment(extraEnvironment), arguments,
                                          folders_.root() / "host.log");
    if (host_->waitUntilReady(std::chrono::seconds(20))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host did not get ready to pair:\n" << host_->process().transcript();
  }

  ViewerProcess& startViewer(const std::vector<std::string>& arguments) {
    viewers_.push_back(std::make_unique<ViewerProcess>(bin, network_->name(), environment(), host_->pairingCode(),
                                                       NetworkNamespace::hostAddress, host_->port(), arguments,
                                                       folders_.root() / "viewer.log"));
    return *viewers_.back();
  }

  // Waits for a program to end; its exit code, or -1 when it did not end in time or was killed.
  static int finish(ChildProcess& process, Clock::duration limit) {
    const auto status = process.waitExit(limit);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  static int finish(ViewerProcess& viewer, Clock::duration limit) { return finish(viewer.process(), limit); }

  // The host printed `detail` and then exited with `code`.
  ::testing::AssertionResult hostEndedWith(const std::string& detail, int code) {
    if (!host_->waitForDetail(detail, std::chrono::seconds(10)))
      return ::testing::AssertionFailure() << "the host never said \"" << detail << "\":\n"
                                           << host_->process().transcript();
    const auto status = host_->process().waitExit(std::chrono::seconds(10));
    if (!status) return ::testing::AssertionFailure() << "the host is still running";
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code)
      return ::testing::AssertionFailure() << "the host ended with wait status " << *status << ", want exit code "
                                           << code << ":\n" << host_->process().transcript();
    return ::testing::AssertionSuccess();
  }

  RunFolders folders_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::vector<std::unique_ptr<ChildProcess>> helpers_;
  std::unique_ptr<HostProcess> host_;
  std::vector<std::unique_ptr<ViewerProcess>> viewers_;
};

}  // namespace tessline::testing
