#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/KeyTable.h"
#include "platform/Geometry.h"
#include "platform/InputInjector.h"
#include "platform/Platform.h"
#include "protocol/InputEvent.h"

namespace tessline::control {

// Turns the viewer's input events into synthetic pointer, scroll and key events on the shared
// display, holds a press-and-drag gesture open with a 15 s safety release, and shows the laser
// dot. The host makes one for its whole life and hands it input only while remote control is
// allowed (an established session sharing a display with control enabled).
// Main loop only. Its two timers hold it weakly; it holds the facilities it was made from.
class RemoteControl : public std::enable_shared_from_this<RemoteControl> {
 public:
  using Action = protocol::InputEvent::Action;

  static std::shared_ptr<RemoteControl> create(const platform::Platform& platform);
  ~RemoteControl();

  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // Performs one input event on `display` (the shared display). By action, `x` and `y` are a
  // position in [0, 1] (0, 0 at the top-left), a fraction of the display's size, or pixels.
  void handle(const protocol::InputEvent& event, DisplayID display);
  // Releases a drag in progress; nothing without one. Also for the host: at the end of a session,
  // when control leaves enabled, and before the application terminates.
  void endDrag();
  // Takes the laser dot off the screen (the panel is kept for the next point).
  void hideLaser();

  // Where the pressed button is; present exactly while a drag is in progress.
  std::optional<Point> dragLocation() const { return dragLocation_; }

  // The press behind each key action (escape … spotlight, zoomIn, zoomOut); none for the others.
  static std::optional<KeyPress> keyPressFor(Action action);

 private:
  using MouseType = platform::InputInjector::MouseType;

  explicit RemoteControl(const platform::Platform& platform);

  void click(Point at, MouseType down, MouseType up, int button, int clickState);
  void startDrag(Point at);
  void move(Rect bounds, Point pointer, double x, double y);
  void scroll(double x, double y);
  void type(const std::string& text);
  void press(KeyPress key);
  void renewDragExpiry();
  void showLaser(DisplayID display, double x, double y);

  std::shared_ptr<platform::MainLoop> loop_;
  std::shared_ptr<platform::Accessibility> accessibility_;  // asked before every event
  std::shared_ptr<platform::InputInjector> input_;
  std::shared_ptr<platform::PointerLocation> pointerLocation_;
  std::shared_ptr<platform::Displays> displays_;
  std::shared_ptr<platform::Panels> panels_;

  std::unique_ptr<platform::LaserPanel> laser_;  // made on first use, then reused
  platform::TaskHandle expiry_;                  // hides the laser 3 s after the last point
  std::optional<Point> dragLocation_;
  platform::TaskHandle dragExpiry_;  // releases the drag 15 s after its start or last renewal
};

}  // namespace tessline::control
