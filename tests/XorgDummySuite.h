#pragma once

// A test suite on one headless Xorg of its own (XorgDummyServer), started before the suite's
// first test and stopped after its last; every test starts with DUMMY0 at its configured
// 1920 × 1080. A suite that needs more than the server says what it lacks to `startServer`
// from its own SetUpTestSuite; a suite that lacks anything is skipped, with the reason.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "XorgDummyServer.h"

namespace tessline::testing {

class XorgDummySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // `missing`: what else the suite lacks, empty when nothing.
  static void startServer(std::string missing = {}) {
    skipReason_ = XorgDummyServer::missingReason();
    if (skipReason_.empty()) skipReason_ = std::move(missing);
    if (skipReason_.empty()) server_ = new XorgDummyServer();
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_FALSE(server_->name().empty()) << "Xorg did not start:\n" << server_->logTail();
    configuredMode();
  }

  void configuredMode() const { xrandr("--output DUMMY0 --mode 1920x1080"); }

  // `xrandr ARGUMENTS` on this server: what it printed, its errors included.
  std::string xrandr(const std::string& arguments) const {
    const std::string command = "DISPLAY=" + server_->name() + " timeout 10 xrandr " + arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::array<char, 4096> buffer;
      while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
      pclose(pipe);
    }
    return output;
  }

  static inline XorgDummyServer* server_ = nullptr;
  static inline std::string skipReason_;
};

}  // namespace tessline::testing
