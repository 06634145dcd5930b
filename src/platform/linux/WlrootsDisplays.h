#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/Result.h"
#include "platform/linux/WlrootsConnection.h"

namespace tessline::platform::desktop {

// The outputs of a wlroots compositor as displays, on a connection of its own.
//
// Identity: a display's DisplayID is the wl_output global's name, which stays the same while the
// output exists. The main display is the first output the compositor announced.
//
// Points: the compositor's layout coordinates (pixels over the output's scale), measured from the
// main output's top-left corner. Each answer first reads what the compositor has sent since the
// last one (a round trip), so outputs and modes are current.
//
// Main loop only.
class WlrootsDisplays final : public Displays {
 public:
  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY.
  static Result<std::unique_ptr<WlrootsDisplays>> open(const std::string& display);

  std::optional<Rect> bounds(DisplayID display) const override;
  std::optional<Mode> currentMode(DisplayID display) const override;
  DisplayID mainDisplay() const override;
  std::vector<Screen> screens() const override;
  std::string name(DisplayID display) const override;

  // The output's connector name ("HEADLESS-1"), as a capture names it; none when it is gone.
  std::optional<std::string> connector(DisplayID display) const;

 private:
  explicit WlrootsDisplays(std::unique_ptr<WlrootsConnection> connection) : connection_(std::move(connection)) {}
  std::vector<WlrootsConnection::Output> outputs() const;

  std::unique_ptr<WlrootsConnection> connection_;
};

}  // namespace tessline::platform::desktop
