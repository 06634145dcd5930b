#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Workspace.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostWatch.h"

// Xlib's own declaration; the header stays free of Xlib's macros, which break Qt's headers.
typedef struct _XDisplay Display;

namespace tessline::platform::desktop {

// The running applications of an X session, read from the windows their processes show
// (X11Windows: _NET_WM_PID, WM_CLASS, window types and states).
//
// An application is a process with at least one window. It is `regular` when one of its windows
// would be on a task bar: an ordinary window (layer 0) without _NET_WM_STATE_SKIP_TASKBAR, and,
// when no window manager runs, mapped and not override-redirect; otherwise `accessory`. The order
// is that of each process's frontmost window, front to back. The name is the Name of the desktop
// entry for the window class (DesktopEntries, loaded afresh for each listing), else the window
// class, else the process's command name. Active: the process owns _NET_ACTIVE_WINDOW, or,
// without a window manager, the window with the input focus. `terminated`: the process is gone
// while its windows linger. Windows of remote clients (whose _NET_WM_PID is another machine's)
// are taken at their word.
//
// Icons: the best of the window's _NET_WM_ICON images (the smallest at least 48 × 48, else the
// largest), scaled smoothly into 48 × 48 keeping its proportions, centred on transparency,
// encoded as RGBA PNG with QImage (no QGuiApplication needed).
//
// Activation: the process's frontmost task-bar window. With a window manager, a _NET_ACTIVE_WINDOW
// request as a pager makes it (source indication 2), which raises it and restores it from the
// task bar; without one, the window is raised and given the input focus directly. Either way the
// switch counts only once the process owns the active window (the root's _NET_ACTIVE_WINDOW, or
// the input focus), looked at on the loop every few milliseconds up to `confirmationLimit`: a
// window manager may refuse a request without a word.
//
// The window manager check and the frontmost application are kept between questions and read
// again only when an event says they may have changed (X11FrontmostWatch): the focus monitor
// asks several times a second, and a desktop standing still then costs no round trip.
//
// Main loop only: it has its own connection. The loop outlives it.
class X11Workspace final : public Workspace {
 public:
  // Opens a connection to `displayName` ($DISPLAY when empty); nothing when that fails.
  static std::unique_ptr<X11Workspace> open(MainLoop& loop, ProcessID ownProcess,
                                            const std::string& displayName = {});

  // How long a window manager has to show the switch; a wait for longer is a refusal.
  static constexpr Duration confirmationLimit = seconds(1);
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::vector<Application> runningApplications() const override;
  std::optional<Bytes> icon(ProcessID process) const override;
  void activate(ProcessID process, ActivationHandler done) override;
  std::optional<ProcessID> frontmostApplication() const override;
  ProcessID ownProcess() const override { return ownProcess_; }

  // Whether a window manager that follows EWMH runs on the screen (_NET_SUPPORTING_WM_CHECK).
  bool hasWindowManager() const;

 private:
  using XWindow = unsigned long;  // Xlib's Window

  struct ProcessWindows {
    ProcessID process = 0;
    std::string windowClass;         // of its frontmost task-bar window, else its frontmost window
    std::vector<XWindow> taskBar;    // front to back
    std::vector<XWindow> all;        // front to back
  };

  // What `frontmostApplication` and `hasWindowManager` answer, as last read.
  struct Frontmost {
    bool windowManager = false;
    std::optional<ProcessID> process;
  };

  X11Workspace(MainLoop& loop, X11Connection display, ProcessID ownProcess)
      : loop_(loop), display_(std::move(display)), ownProcess_(ownProcess), watch_(display_) {}
  const Frontmost& frontmost() const;
  // The window manager's check window while one runs.
  std::optional<XWindow> checkWindow() const;
  std::vector<ProcessWindows> processes() const;
  bool onTaskBar(XWindow window, int layer, bool onScreen, bool windowManager) const;
  std::optional<XWindow> activeWindow(bool windowManager) const;
  std::optional<ProcessID> processOf(XWindow window) const;
  std::vector<XWindow> iconWindows(ProcessID process) const;
  static std::vector<XWindow> iconOrder(const ProcessWindows& process);

  MainLoop& loop_;
  X11Connection display_;
  ProcessID ownProcess_;
  // The confirmations still looked for; cancelled with the workspace, so that none answers late.
  std::vector<TaskHandle> confirmations_;
  // The windows of each process at the last listing, task-bar ones first: where `icon` looks
  // first, as callers ask for icons right after a listing. Each is checked to still belong to
  // the process before use.
  mutable std::map<ProcessID, std::vector<XWindow>> listedWindows_;
  mutable X11FrontmostWatch watch_;
  mutable std::optional<Frontmost> frontmost_;
};

}  // namespace tessline::platform::desktop
