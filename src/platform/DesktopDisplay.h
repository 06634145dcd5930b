#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace tessline::platform {

// One mode of a display as the platform reports it: the size the mode itself has, before any
// rotation of the display is taken into account.
struct DesktopMode {
  std::int32_t id = 0;              // the platform's mode identifier
  int pixelWidth = 0, pixelHeight = 0;
  double width = 0, height = 0;     // points
  double refresh = 0;               // Hz; 0 when the platform reports none
  bool operator==(const DesktopMode&) const = default;
};

// The display whose desktop size the viewer may change, fixed to one physical display and to
// the rotation it had when this object was made.
//
// Valid only while that display is attached under the same identity, mirrors nothing and is
// still turned the same way (`quarterTurn`); once invalid, `currentMode` is none,
// `candidateModes` empty and every change fails.
//
// Undo: the first `applyMode` records the display's configuration as it was; later applies keep
// that record. `restoreOriginal` puts all of it back and `forgetOriginal` drops the record
// without touching the display (the user chose another mode meanwhile, which stays). A change
// never outlives the host: where the platform cannot scope it to the process, the backend keeps
// the record where the next start finds it and puts it back then. Whoever applies a mode calls
// one of the two on every path out.
//
// Main loop only. Owners may share it; it needs nothing else to outlive it.
class SharedDesktopDisplay {
 public:
  virtual ~SharedDesktopDisplay() = default;

  virtual DisplayID display() const = 0;
  // The display was turned by 90° or 270° when this object was made.
  virtual bool quarterTurn() const = 0;
  virtual bool valid() const = 0;

  virtual std::optional<DesktopMode> currentMode() const = 0;
  // The modes the desktop may use, excluding those the platform never shows or that would
  // distort the picture (interlaced, stretched, double-scan).
  virtual std::vector<DesktopMode> candidateModes() const = 0;

  // False when the mode is not the display's or any step fails; the display is then unchanged.
  virtual bool applyMode(std::int32_t id) = 0;
  // True when nothing was owed, or everything was put back.
  virtual bool restoreOriginal() = 0;
  virtual void forgetOriginal() = 0;
};

// Makes the SharedDesktopDisplay of a display. Main loop only.
class DesktopDisplays {
 public:
  virtual ~DesktopDisplays() = default;
  // None when the display is not attached, has no identity, or cannot change its mode.
  virtual std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) = 0;
};

}  // namespace tessline::platform
