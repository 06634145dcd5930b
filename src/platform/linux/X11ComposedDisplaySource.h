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
// source's life; a picture paints the root's background pixmap (black without one) and then
// every mapped top-level that is not ours, bottom to top, with XRender into one offscreen
// picture, which the frame reads. Without a window of ours on the display it is the plain root
// grab of X11DisplaySource.
//
// Ours: a top-level whose _NET_WM_PID is `ownProcess`, or, with a window manager, a frame whose
// client window (the one with WM_STATE) is, as it stands when the window is mapped (so a
// toolkit may mark its window after making it).
//
// While composing, a picture changes only where a top-level that is not ours drew (one XDamage
// each) or the background pixmap was drawn on: only those rows are composed (the canvas clipped
// to them) and read. Every row changes when the composed windows do: one of them mapped,
// unmapped, moved, resized or restacked, the background pixmap replaced, the monitor changed, and
// when composing starts or ends. Our own windows' drawing, moves and restacking change nothing
// in the picture and want none; only whether one of ours is on the display at all counts. (What
// one of ours uncovers, the server paints afresh in the windows beneath, and their applications
// on its Expose: that is drawing of theirs, and composes those rows again.)
//
// The stacking order and each top-level's place are kept from picture to picture and followed
// through the root's substructure events, so that a picture of unchanged windows costs no look
// at the window tree.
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
  // Subtracts the damage of the top-levels that drew since the last call, then the root's, and
  // wants a whole picture when the window events since changed what a picture is composed of.
  void poll(Clock::time_point now) override;
  // Composes only the rows asked for and reads them (X11ShmFrame::readChanged); every row when
  // the picture switches between composing and the plain grab.
  bool grab(X11ShmFrame& frame, ChangedRows& rows) override;

 private:
  struct TopLevel {
    bool own = false;
    bool shown = false;          // mapped and InputOutput (its parent, the root, is always mapped)
    int x = 0, y = 0;            // its outer corner, in root coordinates
    int width = 0, height = 0;   // inside its border
    int border = 0;
    bool translucent = false;    // its visual has an alpha channel
    Visual* visual = nullptr;
    Damage damage = None;        // not ours: its drawing
    Picture picture = None;      // not ours: its contents, made on first use
  };
  // One top-level a composed picture paints, where its inside lies in root coordinates.
  struct Layer {
    Window window = None;
    PixelRect place;
    bool operator==(const Layer&) const = default;
  };

  TopLevel& topLevel(Window window);
  void forget(Window window);
  bool isOwn(Window window) const;
  std::optional<unsigned long> processOf(Window window) const;
  bool hasWmState(Window window) const;
  void askForRedrawing(Window window, int depth);
  // Follows a root substructure event in the kept stacking order and places.
  void followWindow(const XEvent& event);
  void restack(Window window, Window below);
  // What a picture is composed of now, read again where an event said it may have changed; a
  // whole picture when that differs from before.
  void followScene();
  void followWallpaper();
  void dropWallpaper();
  // The canvas at the monitor's size, `fresh` when just made (its pixels unknown); false when
  // none can be had.
  bool prepareCanvas(bool& fresh);
  // Paints the rows `band` names (all of them when none) from the current layers.
  void compose(const ChangedRows* band);

  const unsigned long ownProcess_;
  Atom pidAtom_ = None, wmStateAtom_ = None, rootPixmapAtom_ = None;
  bool redirected_ = false;
  std::map<Window, TopLevel> topLevels_;
  Pixmap canvas_ = None;
  Picture canvasPicture_ = None;
  int canvasWidth_ = 0, canvasHeight_ = 0;

  std::vector<Window> stack_;         // the top-levels, bottom to top, as followed
  bool stackKnown_ = false;           // `stack_` holds every top-level, in order
  bool sceneStale_ = true;            // an event since may have changed the layers or whether ours shows
  std::vector<Layer> layers_;         // what the next composed picture paints, bottom to top
  bool composing_ = false;            // one of ours is on the monitor: the pictures are composed
  bool composedLast_ = false;         // the last picture read was
  PixelRect sceneRegion_;             // the monitor `layers_` were judged for

  Pixmap wallpaper_ = None;           // the root's background pixmap, as published
  Picture wallpaperPicture_ = None;
  Damage wallpaperDamage_ = None;
  bool wallpaperReplaced_ = false;    // since the layers were last judged

  std::set<Window> mapped_;           // since the layers were last judged
  std::set<Damage> liveDamage_;       // of the top-levels known now
  std::set<Damage> windowDamage_;     // of top-levels that drew, not yet subtracted
  bool wallpaperDamaged_ = false;     // not yet subtracted
  bool rootDamaged_ = false;          // while composing: subtracted without noting its rows
};

}  // namespace tessline::platform::desktop
