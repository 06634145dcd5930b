#include "platform/linux/X11Workspace.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11Windows.h"

namespace tessline::platform::desktop {
namespace {

constexpr int kIconEdge = 48;
// _NET_WM_ICON items read at most: a 512 × 512 image and all the usual smaller ones. Images past
// the limit are not looked at.
constexpr long kMaxIconItems = 1 << 20;
// Bounds each side before the two are multiplied: 4096 × 4096 is 16,777,216, which fits even a
// 32-bit unsigned long, and a side also fits the int that QImage takes.
constexpr unsigned long kMaxIconSide = 4096;

// A 32-bit property as Xlib hands it over: one unsigned long per item.
std::vector<unsigned long> property32(Display* display, Window window, const char* name, Atom type,
                                      long maxItems = 1 << 16) {
  // An absent property, another type, another format and a failed request all give an empty
  // vector, so callers test only for emptiness.
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, maxItems, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data) {
    // Xlib uses unsigned long items only for format 32. Data of format 8 or 16 is packed tighter,
    // and reading it as longs would run past its end.
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    // Xlib allocated the buffer, so it is released here even when the format was rejected.
    XFree(data);
  }
  return values;
}

bool hasState(Display* display, Window window, const char* state) {
  const Atom wanted = XInternAtom(display, state, False);
  for (unsigned long value : property32(display, window, "_NET_WM_STATE", XA_ATOM))
    if (static_cast<Atom>(value) == wanted) return true;
  return false;
}

// Names reach the viewer as JSON text, which must be valid UTF-8; WM_CLASS and desktop files
// promise nothing. Invalid bytes become U+FFFD.
std::string validUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString(); }

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but belongs
// to someone else, so ESRCH alone counts as gone.
bool processGone(ProcessID process) { return kill(process, 0) != 0 && errno == ESRCH; }

struct IconImage {
  unsigned long width = 0, height = 0;
  std::size_t offset = 0;  // of the first pixel in the property
};

// The images of a _NET_WM_ICON property: width, height, then width × height ARGB pixels, repeated.
// A malformed or cut-off image ends the list.
std::vector<IconImage> iconImages(const std::vector<unsigned long>& items) {
  std::vector<IconImage> images;
  std::size_t at = 0;
  // `at` never passes the end, because an image is skipped over only after its pixels were found
  // to fit; the unsigned subtraction therefore cannot wrap.
  while (items.size() - at >= 2) {
    const unsigned long width = items[at] & 0xffffffffUL, height = items[at + 1] & 0xffffffffUL;
    at += 2;
    if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) break;
    // A 48 × 48 image at the start has its pixels at offset 2 and needs 2304 of them, so the next
    // header is looked for at 2306. A 1024 × 1024 image needs 1,048,578 items with its header, two
    // more than kMaxIconItems, and ends the list here.
    if (width * height > items.size() - at) break;
    images.push_back({width, height, at});
    at += width * height;
  }
  return images;
}

// One pass with a running best. For sides 16, 32, 64, 128 the best goes from 16 to 32 (larger,
// both small), then to 64 (first big one), and stays there because 128 is big but larger. A 100 ×
// 40 image counts as small, since both sides must reach kIconEdge. On equal areas the earlier
// image stays; an empty list gives none.
std::optional<IconImage> bestIcon(const std::vector<IconImage>& images) {
  std::optional<IconImage> best;
  for (const IconImage& image : images) {
    const bool big = image.width >= kIconEdge && image.height >= kIconEdge;
    if (!best) {
      best = image;
      continue;
    }
    const bool bestBig = best->width >= kIconEdge && best->height >= kIconEdge;
    const unsigned long area = image.width * image.height, bestArea = best->width * best->height;
    if (big ? (!bestBig || area < bestArea) : (!bestBig && area > bestArea)) best = image;
  }
  return best;
}

// `chosen` must come from iconImages over the same `items`: the pixel loop indexes without a
// bounds check and relies on the one made there.
std::optional<Bytes> renderIcon(const std::vector<unsigned long>& items, const IconImage& chosen) {
  QImage source(static_cast<int>(chosen.width), static_cast<int>(chosen.height), QImage::Format_ARGB32);
  if (source.isNull()) return std::nullopt;
  for (int y = 0; y < source.height(); ++y) {
    // Format_ARGB32 holds a pixel as one 32-bit number with alpha in the top byte, the same
    // packing as the property, so values are copied without reordering channels.
    auto* line = reinterpret_cast<std::uint32_t*>(source.scanLine(y));
    for (int x = 0; x < source.width(); ++x)
      line[x] = static_cast<std::uint32_t>(items[chosen.offset + static_cast<std::size_t>(y) * chosen.width + x]);
  }
  // Drawn into the whole square, as the viewer lays icons out: an image of another shape is
  // stretched to it.
  const QImage scaled = source.scaled(kIconEdge, kIconEdge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage icon(kIconEdge, kIconEdge, QImage::Format_ARGB32);
  if (scaled.isNull() || icon.isNull()) return std::nullopt;
  // QImage leaves new pixels uninitialised, and the painter blends over what is there, so the
  // canvas has to be cleared first.
  icon.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter painter(&icon);
    painter.drawImage(QRect(0, 0, kIconEdge, kIconEdge), scaled);
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !icon.save(&buffer, "PNG")) return std::nullopt;
  return Bytes(png.begin(), png.end());
}

}  // namespace

// Task-bar windows first, front to back, then the others.
std::vector<X11Workspace::XWindow> X11Workspace::iconOrder(const ProcessWindows& process) {
  // `all` contains the task-bar windows too, hence the search before adding: taskBar {B} with all
  // {A, B, C} gives B, A, C.
  std::vector<XWindow> windows = process.taskBar;
  for (XWindow window : process.all)
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.push_back(window);
  return windows;
}

std::unique_ptr<X11Workspace> X11Workspace::open(MainLoop& loop, ProcessID ownProcess,
                                                 const std::string& displayName) {
  X11Connection display = X11Connection::open(displayName);
  if (!display) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<X11Workspace>(new X11Workspace(loop, std::move(display), ownProcess));
}

X11Workspace::~X11Workspace() {
  for (TaskHandle& confirmation : confirmations_) confirmation.cancel();
}

bool X11Workspace::hasWindowManager() const { return frontmost().windowManager; }

std::optional<X11Workspace::XWindow> X11Workspace::checkWindow() const {
  const Window root = DefaultRootWindow(display_.get());
  const auto check = property32(display_, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty()) return std::nullopt;
  // A window manager that quit leaves the property behind; its check window names itself only
  // while it exists.
  X11ErrorTrap trap(display_);
  const auto self = property32(display_, static_cast<Window>(check.front()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (trap.failed() || self.empty() || self.front() != check.front()) return std::nullopt;
  return static_cast<XWindow>(check.front());
}

const X11Workspace::Frontmost& X11Workspace::frontmost() const {
  if (frontmost_ && !watch_.changed()) return *frontmost_;
  const std::optional<XWindow> check = checkWindow();
  const std::optional<Window> window = activeWindow(check.has_value());
  frontmost_ = Frontmost{check.has_value(), window ? processOf(*window) : std::nullopt};
  watch_.kept(window.value_or(None), check.value_or(None));
  return *frontmost_;
}

// The cheap layer test comes first and spares a property request for windows that fail it.
bool X11Workspace::onTaskBar(Window window, int layer, bool onScreen, bool windowManager) const {
  if (layer != 0 || hasState(display_, window, "_NET_WM_STATE_SKIP_TASKBAR")) return false;
  if (windowManager) return true;  // its client list holds only managed windows, minimised ones too
  if (!onScreen) return false;
  X11ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  const bool read = XGetWindowAttributes(display_, window, &attributes);
  // Override-redirect windows, such as menus and tooltips, bypass window management and so do not
  // count as task-bar windows.
  return read && !trap.failed() && !attributes.override_redirect;
}

std::vector<X11Workspace::ProcessWindows> X11Workspace::processes() const {
  // Asked once per listing, so that every window is judged under the same answer.
  const bool windowManager = hasWindowManager();
  std::vector<ProcessWindows> processes;
  for (const X11Windows::Entry& entry : X11Windows(display_).list(false)) {
    // Without a process ID the window cannot be assigned to an application.
    if (!entry.processID) continue;
    const auto window = static_cast<Window>(entry.window.windowID);
    auto it = std::find_if(processes.begin(), processes.end(),
                           [&](const ProcessWindows& listed) { return listed.process == *entry.processID; });
    if (it == processes.end()) {
      processes.push_back({*entry.processID, entry.windowClass, {}, {}});
      it = std::prev(processes.end());
    }
    it->all.push_back(window);
    if (onTaskBar(window, entry.window.layer, entry.window.onScreen, windowManager)) {
      // This test must precede the push_back below, since an empty taskBar marks the first
      // task-bar window. If a process shows a skip-taskbar window of class "Panel" in front of an
      // ordinary one of class "Editor", its class starts as "Panel" and becomes "Editor" here.
      if (it->taskBar.empty() && !entry.windowClass.empty()) it->windowClass = entry.windowClass;
      it->taskBar.push_back(window);
    }
  }
  return processes;
}

std::optional<ProcessID> X11Workspace::processOf(Window window) const {
  X11ErrorTrap trap(display_);
  const auto pids = property32(display_, window, "_NET_WM_PID", XA_CARDINAL);
  if (trap.failed() || pids.empty() || pids.front() == 0) return std::nullopt;
  return static_cast<ProcessID>(pids.front());
}

std::optional<Window> X11Workspace::activeWindow(bool windowManager) const {
  const Window root = DefaultRootWindow(display_.get());
  if (windowManager) {
    const auto active = property32(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == None) return std::nullopt;
    return static_cast<Window>(active.front());
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // None and PointerRoot are special focus values, not windows that could be looked up.
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  // The focus may sit in a child window; the application's window is the top-level one.
  X11ErrorTrap trap(display_);
  // Climbs one parent at a time until the parent is the root: with focus in a text field inside a
  // frame inside a top-level window, two steps up reach the top-level one. A window that vanishes
  // on the way ends the search with no answer.
  for (;;) {
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &rootReturn, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    focus = parent;
  }
  if (trap.failed()) return std::nullopt;
  return focus;
}

std::optional<ProcessID> X11Workspace::frontmostApplication() const { return frontmost().process; }

std::vector<Workspace::Application> X11Workspace::runningApplications() const {
  const DesktopEntries entries = DesktopEntries::load();
  const std::optional<ProcessID> frontmost = frontmostApplication();
  std::vector<Application> applications;
  // Replaced as a whole, so processes missing from this listing leave no entries behind.
  listedWindows_.clear();
  for (const ProcessWindows& process : processes()) {
    listedWindows_[process.process] = iconOrder(process);
    Application application;
    application.processID = process.process;
    std::optional<std::string> name = entries.nameFor(process.windowClass);
    if (!name && !process.windowClass.empty()) name = process.windowClass;
    // May come back empty; the application's name is then left unset.
    if (!name) name = processName(process.process);
    if (!name->empty()) application.name = validUtf8(*name);
    application.activationPolicy = process.taskBar.empty() ? ActivationPolicy::accessory : ActivationPolicy::regular;
    application.terminated = processGone(process.process);
    // An empty `frontmost` compares unequal to any process ID, so nothing is marked active then.
    application.active = frontmost == process.process;
    applications.push_back(std::move(application));
  }
  return applications;
}

std::vector<X11Workspace::XWindow> X11Workspace::iconWindows(ProcessID process) const {
  std::vector<XWindow> windows;
  if (const auto listed = listedWindows_.find(process); listed != listedWindows_.end()) {
    for (XWindow window : listed->second)
      if (processOf(window) == process) windows.push_back(window);
  }
  // Falls through to a new scan when the process was not listed or none of its recorded windows
  // still belongs to it.
  if (!windows.empty()) return windows;
  for (const ProcessWindows& listed : processes())
    if (listed.process == process) return iconOrder(listed);
  return {};
}

std::optional<Bytes> X11Workspace::icon(ProcessID process) const {
  for (XWindow window : iconWindows(process)) {
    // A trap per window, so that one vanished window costs only its own turn.
    X11ErrorTrap trap(display_);
    const auto items = property32(display_, window, "_NET_WM_ICON", XA_CARDINAL, kMaxIconItems);
    if (trap.failed()) continue;
    if (const auto chosen = bestIcon(iconImages(items))) return renderIcon(items, *chosen);
  }
  return std::nullopt;
}

void X11Workspace::activate(ProcessID process, ActivationHandler done) {
  const auto processes = this->processes();
  const auto found = std::find_if(processes.begin(), processes.end(),
                                  [&](const ProcessWindows& listed) { return listed.process == process; });
  // Here the handler runs before activate returns; after a request that went out, it runs later
  // from the loop.
  if (found == processes.end() || found->taskBar.empty()) return done(false);
  const Window target = found->taskBar.front();
  const Window root = DefaultRootWindow(display_.get());

  X11ErrorTrap trap(display_);
  const bool windowManager = hasWindowManager();
  if (windowManager) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    // EWMH's third field: the requester's currently active window, or None.
    event.xclient.data.l[2] = static_cast<long>(activeWindow(true).value_or(None));
    // EWMH has such requests sent to the root with these two masks, which is how the window
    // manager receives them.
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(display_, target);
    XSetInputFocus(display_, target, RevertToParent, CurrentTime);
  }
  XFlush(display_);
  if (trap.failed()) return done(false);

  // Drops finished confirmations, so the list does not grow with each activation.
  std::erase_if(confirmations_, [](const TaskHandle& confirmation) { return !confirmation.active(); });
  const TimePoint deadline = loop_.now() + confirmationLimit;
  // The task has to cancel itself, but its handle exists only once `every` has returned; the
  // shared slot lets the lambda reach it afterwards.
  auto handle = std::make_shared<TaskHandle>();
  // The task ends itself, and the destructor cancels it: `this` is valid whenever it runs.
  *handle = loop_.every(seconds(0.01), [this, process, windowManager, deadline, handle, done = std::move(done)] {
    const std::optional<Window> active = activeWindow(windowManager);
    // Any window of the process will do, not just `target`, for instance a dialog that takes the
    // focus instead.
    const bool activated = active && processOf(*active) == process;
    // Success is tested before the deadline, so a switch first seen on the last look still counts.
    if (!activated && loop_.now() < deadline) return;
    handle->cancel();
    done(activated);
  });
  confirmations_.push_back(*handle);
}

}  // namespace tessline::platform::desktop
