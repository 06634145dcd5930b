#include "platform/linux/X11PointerLocation.h"

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11GlobalSpace.h"
#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

// The connection, and what says that the last answer may no longer hold: pointer motion (raw
// motion for every device move, ordinary motion on the root for a warp it hears), a change of
// the monitors (the main monitor's origin: X11Displays::monitorsChanged), and the root's RESOURCE_MANAGER
// (the scale). Without XInput 2 or a Qt application to read the events, every answer is read.
struct X11PointerLocation::Connection {
  X11Connection display;
  std::shared_ptr<const X11PixelScale> scale;
  int inputOpcode = -1;
  int randrEvent = -1;
  Atom resources = None;
  std::unique_ptr<QSocketNotifier> readable;
  bool changed = true;
  std::optional<Point> kept;

  void watch() {
    if (!QCoreApplication::instance()) return;
    int firstEvent = 0, firstError = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &inputOpcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2) {
      inputOpcode = -1;
      return;
    }
    const Window root = DefaultRootWindow(display.get());
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawMotion);
    XISetMask(mask, XI_Motion);
    XIEventMask selection{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, root, &selection, 1);
    if (XRRQueryExtension(display, &randrEvent, &firstError))
      XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
      randrEvent = -1;
    resources = XInternAtom(display, "RESOURCE_MANAGER", False);
    XSelectInput(display, root, PropertyChangeMask | X11Displays::rootEventMask);
    XSync(display, False);
    readable = std::make_unique<QSocketNotifier>(ConnectionNumber(display.get()), QSocketNotifier::Read);
    QObject::connect(readable.get(), &QSocketNotifier::activated, readable.get(), [this] {
      XEventsQueued(display, QueuedAfterReading);
      take(0);
    });
  }

  // Events made before request `countFrom` was answered change nothing (0: every one counts).
  void take(unsigned long countFrom) {
    while (XEventsQueued(display, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const bool monitors = X11Displays::monitorsChanged(event, randrEvent);
      if (event.xany.serial < countFrom) continue;
      if (event.type == GenericEvent && event.xcookie.extension == inputOpcode) changed = true;
      if (monitors) changed = true;
      if (event.type == PropertyNotify && event.xproperty.atom == resources) changed = true;
    }
  }
};

Result<std::unique_ptr<X11PointerLocation>> X11PointerLocation::open(const std::string& displayName,
                                                                     std::shared_ptr<const X11PixelScale> scale) {
  auto connection = std::make_unique<Connection>();
  connection->display = X11Connection::open(displayName);
  if (!connection->display) return Error{"The X display " + displayName + " could not be opened."};
  connection->scale = scale ? std::move(scale) : X11PixelScale::open(displayName);
  if (!connection->scale) return Error{"The X display " + displayName + " could not be opened."};
  connection->watch();
  return std::unique_ptr<X11PointerLocation>(new X11PointerLocation(std::move(connection)));
}

X11PointerLocation::X11PointerLocation(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11PointerLocation::~X11PointerLocation() = default;

std::optional<Point> X11PointerLocation::current() const {
  Connection& connection = *connection_;
  const bool watched = connection.readable != nullptr;
  if (watched) {
    connection.take(0);
    if (!connection.changed) return connection.kept;
  }
  Display* display = connection.display;
  std::optional<Point> answer;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  // An event the server made once it had answered the question is news even though its serial
  // is older than the requests that follow (the monitors' origin); one made before is in the
  // answer.
  const unsigned long asked = NextRequest(display);
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
    answer = X11GlobalSpace::read(display, connection.scale->current()).fromRoot(rootX, rootY);
  if (watched) {
    // Events read along with the answers tell of what the answer already shows, unless the
    // server made them after it answered the question.
    connection.kept = answer;
    connection.changed = false;
    connection.take(asked);
  }
  return answer;
}

}  // namespace tessline::platform::desktop
