#pragma once

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

#include "platform/linux/X11CaptureSource.h"

namespace tessline::platform::desktop {

// One window on its own, redirected with XComposite and read from its own pixmap, so windows
// that cover it never show. Follows its moves and resizes, pauses while it is unmapped, and ends
// the stream when it is destroyed. A window's pixmap never has shadows and holds its children.
//
// A freshly redirected window's pixmap starts as a copy of the screen, covering windows
// included: the first picture waits until the application has drawn into it (an expose asks it
// to), or `repaintWait` for one that never answers.
//
// Its damage comes as rectangles in the window's own coordinates (in the damage events, so a
// picture costs no round trip for them) and names the rows a picture reads afresh. Every row
// changes with the first picture, a new size or border (new storage, a new frame) and a remap
// (new storage). A pure move changes where the window is, not what it shows, so it asks for
// nothing itself; the server reports it as damage over the whole window all the same (the
// screen's pixels moved), and drawing that lands in that damage before it is subtracted sends
// no event of its own. So the picture after a move reads the whole window beside the kept frame
// and names only the rows that differ from it: none when the window only moved.
class X11WindowSource final : public X11CaptureSource {
 public:
  static constexpr auto repaintWait = std::chrono::milliseconds(500);
  // How long a drawing that has begun is given to finish.
  static constexpr auto repaintSettle = std::chrono::milliseconds(40);

  X11WindowSource(X11CaptureContext& context, Window window);
  ~X11WindowSource() override;

  std::optional<Error> setUp() override;
  void handle(const XEvent& event) override;
  void poll(Clock::time_point now) override;
  bool dirty() const override { return dirty_; }
  void markDirty() override {
    dirty_ = true;
    changed_.addEvery();
  }
  void clean() override {
    dirty_ = false;
    changed_ = {};
  }
  ChangedRows changedRows() const override { return changed_; }
  std::optional<Clock::time_point> notBefore() const override { return notBefore_; }
  std::optional<Clock::time_point> wakeAt(Clock::time_point now) const override;
  PixelRect region() const override { return region_; }
  Visual* visual() const override { return visual_; }
  int depth() const override { return depth_; }
  // Reads only the rows asked for when they are few (MIT-SHM bands of the window's pixmap);
  // after a move, the whole window, keeping in `rows` only the rows that differ.
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;
  const char* unreadable() const override { return "The window cannot be captured."; }

 private:
  void nameWindowPixmap();
  // Reads the whole window into `scratch_` and copies into `frame` the rows that differ from
  // it, which become `rows`. False: it could not be read, and `frame` is as it was.
  bool readDifferences(X11ShmFrame& frame, ChangedRows& rows);

  X11CaptureContext& context_;
  const Window window_;
  PixelRect region_;
  int border_ = 0;  // the pixmap holds the border too: the window's pixels start this far in
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Damage damage_ = None;
  bool damaged_ = false;  // since the last subtract
  ChangedRows changed_ = ChangedRows::every();
  bool redirected_ = false;
  Pixmap pixmap_ = None;
  bool mapped_ = true;
  bool moved_ = false;  // since the last picture, without new storage
  std::unique_ptr<X11ShmFrame> scratch_;  // made with the first move
  bool dirty_ = false;
  bool awaitingRepaint_ = true;
  Clock::time_point repaintDeadline_{};
  std::optional<Clock::time_point> notBefore_;
};

}  // namespace tessline::platform::desktop
