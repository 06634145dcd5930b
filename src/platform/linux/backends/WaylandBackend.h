#pragma once

#include <optional>
#include <string>

#include "platform/linux/backends/DesktopBackend.h"

namespace tessline::platform::desktop {

// A backend for a Wayland compositor, which WAYLAND_DISPLAY names: the session's name and the Qt
// platform are the same for every compositor; whether it can be served is the compositor's.
class WaylandBackend : public DesktopBackend {
 public:
  std::optional<std::string> unavailable() const final;
  void prepareApplication() const final;
  std::string desktopName() const final;

 protected:
  // Asked once WAYLAND_DISPLAY names a compositor: nothing when it offers what the backend needs,
  // else the sentence for the user.
  virtual std::optional<std::string> compositorUnavailable() const = 0;
};

}  // namespace tessline::platform::desktop
