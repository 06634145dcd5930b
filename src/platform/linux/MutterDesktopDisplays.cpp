/*
 * Opens displays and settles the pending entry on one shared journal and one bus, which bus()
 * connects on first need.
 */
#include "platform/linux/MutterDesktopDisplays.h"

#include "platform/linux/MutterDesktopDisplay.h"

namespace tessline::platform::desktop {

QDBusConnection MutterDesktopDisplays::bus() {
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  return *bus_;
}

std::shared_ptr<SharedDesktopDisplay> MutterDesktopDisplays::open(DisplayID display) {
  return MutterDesktopDisplay::open(bus(), display, journal_);
}

bool MutterDesktopDisplays::restorePending() {
  // Read before bus() is called, so an empty journal needs no connection.
  if (!journal_->read()) {
    journal_->clear();  // nothing, or nothing readable
    return true;
  }
  return MutterDesktopDisplay::restorePending(bus(), *journal_);
}

}  // namespace tessline::platform::desktop
