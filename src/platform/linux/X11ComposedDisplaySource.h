#pragma once

#include <X11/extensions/Xrender.h>

#include <map>
#include <set>
#include <vector>

#include "platform/linux/X11DisplaySource.h"

namespace tessline::platform::desktop {

// A display without this process's own windows (the privacy curtain, the laser dot): a root
// window grab shows every window, so while one of ours is mapped on the display the picture is
// composed on the server instead, from the other top-level windows' own contents. Every
// top-level window is redirected (XComposite, automatic: the screen looks as before) for the
// source's life; each picture paints the root's background pixmap (black without one) and then
// every mapped top-level that is not ours, bottom to top, with XRender into one offscreen
// picture, which the frame reads. Without a window of ours on the display it is the plain root
// grab of X11DisplaySource.
//
// Ours: a top-level whose _NET_WM_PID is `ownProcess`, or, with a window manager, a frame whose
// client window (the one with WM_STATE) is, as it stands when the window is mapped (so a
// toolkit may mark its window after making it). A window's own drawing, even under ours, wants a new
// picture (one XDamage per top-level), as do maps, unmaps, moves and restacking.
//
// The stacking order and whether one of ours is shown are kept from picture to picture: only
// the root's substructure events (a top-level made, mapped, unmapped, moved, restacked,
// reparented or destroyed) and a change of the monitor make them be read again, so that a
// picture of unchanged windows costs no look at the window tree.
//
// Needs Composite 0.2 and RENDER (`available`). Pixel thread only, like every source.
class X11ComposedDisplaySource final : public X11DisplaySource {
 public:
  X11ComposedDisplaySource(X11CaptureContext& context, DisplayID display, unsigned long ownProcess)
      : X11DisplaySource(context, display), ownProcess_(ownProcess) {}
  ~X11ComposedDisplaySource() override;

  // Whether the server can compose pictures without our windows.
  static bool available(Display* display);

  std::optional<Error> setUp() override;
  void handle(const XEvent& event) override;
  // Subtracts the damage of the top-levels that drew since the last call, then the root's.
  void poll(Clock::time_point now) override;
  // A composed picture counts as changed everywhere, as does the first plain one after it.
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;

 private:
  struct TopLevel {
    bool own = false;
    Damage damage = None;       // not ours: its drawing
    Picture picture = None;     // not ours: its contents, made on first use
    Visual* visual = nullptr;   // of `picture`
  };

  TopLevel& topLevel(Window window);
  void forget(Window window);
  bool isOwn(Window window) const;
  // A window of ours is mapped on the display.
  bool oursShown(const std::vector<Window>& stack);
  // Reads the stacking order and whether one of ours shows again when an event said they may
  // have changed.
  void followStack();
  std::optional<unsigned long> processOf(Window window) const;
  bool hasWmState(Window window) const;
  void askForRedrawing(Window window, int depth);
  bool prepareCanvas();
  bool compose(const std::vector<Window>& stack);

  const unsigned long ownProcess_;
  Atom pidAtom_ = None, wmStateAtom_ = None, rootPixmapAtom_ = None;
  bool redirected_ = false;
  std::map<Window, TopLevel> topLevels_;
  Pixmap canvas_ = None;
  Picture canvasPicture_ = None;
  int canvasWidth_ = 0, canvasHeight_ = 0;
  bool composedLast_ = false;
  std::vector<Window> stack_;         // the top-levels, bottom to top, as last read
  bool stackKnown_ = false;           // no event since says `stack_` or `oursShown_` changed
  bool oursShown_ = false;
  PixelRect stackRegion_;             // the monitor `oursShown_` was judged for
  std::set<Damage> windowDamage_;  // of top-levels that drew, not yet subtracted
};

}  // namespace tessline::platform::desktop
