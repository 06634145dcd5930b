#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/MainLoop.h"
#include "platform/ObserverToken.h"
#include "platform/Panels.h"
#include "platform/SystemEvents.h"

namespace tessline::services {

// Covers every local screen with an opaque black window carrying a notice, while a private
// session runs: the people at the computer do not see what the viewer does. The windows pass
// clicks through, so the viewer's input reaches the desktop beneath.
//
// Down (no windows, no observer) or up (one window per attached screen, in the screens list's
// order, and an observer of screen changes that refits them). `show` raises it, `hide` lowers
// it; both may be called in any state. A refit that a screen change queued just before `hide`
// finds the curtain down and does nothing.
//
// Main loop only. Made with `make`; the observer holds it weakly. Everything given to `make`
// outlives it.
class PrivacyCurtain : public std::enable_shared_from_this<PrivacyCurtain> {
 public:
  struct Platform {
    platform::MainLoop& loop;
    platform::Panels& panels;
    const platform::Displays& displays;
    platform::SystemEvents& events;
  };

  // `notice` is the text each window shows (two lines).
  static std::shared_ptr<PrivacyCurtain> make(Platform platform, std::string notice);
  PrivacyCurtain(const PrivacyCurtain&) = delete;
  PrivacyCurtain& operator=(const PrivacyCurtain&) = delete;

  // Lowers the curtain first, so that a second `show` leaves one window per screen and one
  // observer; then covers the screens and starts following their changes.
  void show();
  void hide();

  bool isUp() const { return screenObserver_.active(); }
  std::size_t windowCount() const { return windows_.size(); }

 private:
  struct Token {};

 public:
  PrivacyCurtain(Token, Platform platform, std::string notice)
      : platform_(platform), notice_(std::move(notice)) {}

 private:
  // One window per screen attached now. The new windows are up before the old ones go, so no
  // screen is left uncovered in between.
  void coverScreens();

  Platform platform_;
  std::string notice_;
  std::vector<std::unique_ptr<platform::CurtainWindow>> windows_;
  platform::ObserverToken screenObserver_;
};

}  // namespace tessline::services
