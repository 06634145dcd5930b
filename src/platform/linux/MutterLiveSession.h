#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/Geometry.h"

namespace tessline::platform::desktop {

// What the running recording of a GNOME Wayland session shares with the input injector and the
// pointer location: the remote-desktop session input goes to (the one the screen cast is tied
// to), the stream whose coordinates pointer positions are given in, and where that stream last
// saw the pointer. One per platform; the capture stream attaches while it runs.
//
// `attach`, `detach` and `target` on the main loop; `setCursor` on the stream's pixel thread;
// `cursor` on the main loop (an atomic hand-over, no lock).
class MutterLiveSession {
 public:
  struct Target {
    QString remoteDesktopPath;
    QString streamPath;
    Rect bounds;                // the recorded monitor, points in the global space
    double pixelsPerPoint = 1;  // stream coordinates per point
  };

  // `owner` tells one recording from the next: only the one attached detaches.
  void attach(const void* owner, Target target);
  void detach(const void* owner);
  const std::optional<Target>& target() const { return target_; }

  // The pointer in stream coordinates, from the stream's cursor metadata.
  void setCursor(int x, int y);
  // The pointer in global points; none before the stream said where it is or with no recording.
  std::optional<Point> cursor() const;

  // A point of the global space in the stream's coordinates.
  static Point toStream(const Target& target, Point global);

 private:
  const void* owner_ = nullptr;
  std::optional<Target> target_;
  // x in the high half, y in the low half, each offset by 2^31; 0: unknown.
  std::atomic<std::uint64_t> cursor_{0};
};

}  // namespace tessline::platform::desktop
