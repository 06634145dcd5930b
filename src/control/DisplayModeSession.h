#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DesktopDisplay.h"
#include "protocol/MacDesktopMode.h"

namespace tessline::control {

// The desktop-size bookkeeping of one viewer session on one display: which sizes the viewer is
// offered, the mode to return to, and the mode this session applied and has not undone yet.
// A mode the user picks on the computer meanwhile is adopted as the new original, so the end of
// the session leaves it in place. Main loop only.
class DisplayModeSession {
 public:
  struct Mode {
    protocol::MacDesktopMode option;  // width and height in points as the user sees them
    double refresh = 0;               // Hz, 0 when unknown
    double scale = 1;                 // pixel width ÷ point width
    bool operator==(const Mode&) const = default;
  };

  // None when the display is missing or invalid, or its current mode cannot be read.
  static std::optional<DisplayModeSession> makeSession(std::shared_ptr<platform::SharedDesktopDisplay> display);

  const platform::SharedDesktopDisplay& device() const { return *device_; }
  DisplayID display() const { return device_->display(); }
  const Mode& original() const { return original_; }
  std::optional<std::int32_t> appliedID() const { return appliedID_; }

  // Sizes swapped when the display is turned a quarter.
  std::optional<Mode> currentMode() const;
  std::vector<Mode> candidateModes() const;

  // When the display is not in the mode this session expects, the user changed it: that mode
  // becomes the original and nothing is owed any more.
  void adoptOutsideChange();

  // The sizes the viewer may choose: a few smaller ones of the original's aspect ratio (one per
  // width), the original itself, and the next larger high-resolution one. Computed from the
  // original, so the list stays put while another size is applied; empty when the display's
  // mode cannot be read.
  std::vector<protocol::MacDesktopMode> offeredModes() const;

  // Switches to an offered mode. False when `id` is not offered or the display refuses.
  bool apply(std::int32_t id);
  // Undoes this session's change unless the user changed the mode since. False (and still
  // owed) when the display is invalid, unreadable or refuses.
  bool restore();

  static Mode modeOf(const platform::DesktopMode& mode, bool quarterTurn);

 private:
  DisplayModeSession(std::shared_ptr<platform::SharedDesktopDisplay> device, Mode original)
      : device_(std::move(device)), original_(std::move(original)) {}

  std::shared_ptr<platform::SharedDesktopDisplay> device_;
  Mode original_;
  std::optional<std::int32_t> appliedID_;
};

}  // namespace tessline::control
