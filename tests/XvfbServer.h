#pragma once

// A private Xvfb for one test or bench program, so that its windows and pointer moves never
// meet those of other suites sharing the CI display. Header-only: the capture bench uses it too.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/XServerProcess.h"

namespace tessline::testing {

class XvfbServer {
 public:
  // Starts `Xvfb -displayfd` with one screen of `size` ("1920x1080x24") and `extra` arguments
  // after the usual ones (so "-extension Composite" takes one away). `name()` is empty when the
  // server could not be started.
  explicit XvfbServer(const std::string& size = "1920x1080x24", std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "{displayfd}", "-screen", "0", size, "-nolisten", "tcp",
                                          "-noreset", "+extension", "RANDR", "+extension", "Composite",
                                          "+extension", "DAMAGE", "+extension", "XFIXES", "+extension", "MIT-SHM"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    process_ = std::make_unique<XServerProcess>(std::move(arguments), std::chrono::seconds(20));
  }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& name() const { return process_->name(); }

 private:
  std::unique_ptr<XServerProcess> process_;
};

}  // namespace tessline::testing
