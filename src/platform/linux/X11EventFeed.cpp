#include "platform/linux/X11EventFeed.h"

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>

namespace tessline::platform::desktop {

X11EventFeed::X11EventFeed(Display* display, Take take) : display_(display), take_(std::move(take)) {}

X11EventFeed::~X11EventFeed() = default;

bool X11EventFeed::start() {
  if (!QCoreApplication::instance()) return false;
  readable_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [this] {
    XEventsQueued(display_, QueuedAfterReading);
    take(0);
  });
  return true;
}

void X11EventFeed::takeAfterRead() { take(LastKnownRequestProcessed(display_)); }

void X11EventFeed::take(unsigned long countFrom) {
  while (XEventsQueued(display_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    take_(event, event.xany.serial >= countFrom);
  }
}

}  // namespace tessline::platform::desktop
