#pragma once

#include <string>

#include "platform/Accessibility.h"

namespace tessline::platform::desktop {

// X11 asks no permission to inject input: the process is trusted when the display offers the
// XTest extension, which the input injector needs. The answer cannot change while the display
// runs, so it is read once, at construction. The prompt has nothing to ask and does nothing.
class X11Accessibility final : public Accessibility {
 public:
  // `displayName` as for XOpenDisplay; empty: $DISPLAY. No display: not trusted.
  explicit X11Accessibility(const std::string& displayName = {});

  bool isTrusted() const override { return trusted_; }
  void requestTrust() override {}

 private:
  bool trusted_;
};

}  // namespace tessline::platform::desktop
