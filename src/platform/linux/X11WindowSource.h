#pragma once

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "platform/linux/X11CaptureSource.h"

namespace tessline::platform::desktop {

// One window on its own, redirected with XComposite and read from its own pixmap, so windows
// that cover it never show. Follows its moves and resizes, pauses while it is unmapped, and ends
// the stream when it is destroyed. A window's pixmap never has shadows and holds its children.
//
// A freshly redirected window's pixmap starts as a copy of the screen, covering windows
// included: the first picture waits until the application has drawn into it (an expose asks it
// to), or `repaintWait` for one that never answers.
class X11WindowSource final : public X11CaptureSource {
 public:
  static constexpr auto repaintWait = std::chrono::milliseconds(500);
  // How long a drawing that has begun is given to finish.
  static constexpr auto repaintSettle = std::chrono::milliseconds(40);

  X11WindowSource(X11CaptureContext& context, Window window) : context_(context), window_(window) {}
  ~X11WindowSource() override;

  std::optional<Error> setUp() override;
  void handle(const XEvent& event) override;
  void poll(Clock::time_point now) override;
  bool dirty() const override { return dirty_; }
  void markDirty() override { dirty_ = true; }
  void clean() override { dirty_ = false; }
  std::optional<Clock::time_point> notBefore() const override { return notBefore_; }
  std::optional<Clock::time_point> wakeAt(Clock::time_point now) const override;
  PixelRect region() const override { return region_; }
  Visual* visual() const override { return visual_; }
  int depth() const override { return depth_; }
  // Always the whole window: its damage is not told by rows.
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;
  const char* unreadable() const override { return "The window cannot be captured."; }

 private:
  void nameWindowPixmap();

  X11CaptureContext& context_;
  const Window window_;
  PixelRect region_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Damage damage_ = None;
  bool damaged_ = false;
  bool redirected_ = false;
  Pixmap pixmap_ = None;
  bool mapped_ = true;
  bool dirty_ = false;
  bool awaitingRepaint_ = true;
  Clock::time_point repaintDeadline_{};
  std::optional<Clock::time_point> notBefore_;
};

}  // namespace tessline::platform::desktop
