#pragma once

// A private Xvfb for the whole test program, started before its first test, with DISPLAY pointed
// at it, so that its windows and pointer moves meet no other suite's. It starts only when DISPLAY
// is set (scripts/test sets it to say that a display may be started).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "../XvfbServer.h"

namespace tessline::testing {

class PrivateDisplay : public ::testing::Environment {
 public:
  // Registered with GoogleTest, which owns it; `size` as Xvfb takes it ("1920x1080x24").
  static PrivateDisplay* install(std::string size) {
    return static_cast<PrivateDisplay*>(::testing::AddGlobalTestEnvironment(new PrivateDisplay(std::move(size))));
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) return;
    server_ = std::make_unique<XvfbServer>(size_);
    if (!server_->name().empty()) ::setenv("DISPLAY", server_->name().c_str(), 1);
  }
  void TearDown() override {
    application.reset();  // its X connection closes before the server goes
    server_.reset();
  }
  bool running() const { return server_ && !server_->name().empty(); }

  // The program's one Qt application, when it needs one on this server.
  std::unique_ptr<QCoreApplication> application;

 private:
  explicit PrivateDisplay(std::string size) : size_(std::move(size)) {}

  std::string size_;
  std::unique_ptr<XvfbServer> server_;
};

}  // namespace tessline::testing
