#pragma once

#include "host/Host.h"

// The update check's operations, which come with the update check itself. The window and the
// menu reach them only through these, so that they work in every build whose Host has them and
// do nothing where it has not.
namespace tessline::ui::operations {

template <class H = host::Host>
constexpr bool checksUpdates = requires(H& host) { host.checkForUpdates(); };
template <class H = host::Host>
constexpr bool checksDaily = requires(H& host) { host.dailyUpdateCheck(); };

template <class H = host::Host>
void checkForUpdates(H& host) {
  if constexpr (checksUpdates<H>) host.checkForUpdates();
}
template <class H = host::Host>
void dailyUpdateCheck(H& host) {
  if constexpr (checksDaily<H>) host.dailyUpdateCheck();
}

}  // namespace tessline::ui::operations
