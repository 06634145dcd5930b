#pragma once

#include <optional>
#include <string>

#include "host/Host.h"

// The Host's operations and fields that come with the routes, the relay and the update check.
// The window and the menu reach them only through these, so that an element appears (and does
// its work) in every build whose Host has what it calls, and is left out where it has not.
namespace tessline::ui::operations {

template <class H = host::Host>
constexpr bool answersApproval = requires(H& host) { host.answerApproval(true); };
template <class H = host::Host>
constexpr bool forgetsDevices = requires(H& host, const std::string& key) { host.forgetDevice(key); };
template <class H = host::Host>
constexpr bool hasRemoteCredential = requires(H& host) {
  host.remoteCredential();
  host.forgetRemoteDevice();
};
template <class H = host::Host>
constexpr bool checksUpdates = requires(H& host) { host.checkForUpdates(); };
template <class H = host::Host>
constexpr bool checksDaily = requires(H& host) { host.dailyUpdateCheck(); };
template <class H = host::Host>
constexpr bool hasAwayPass = requires(H& host) { host.awayPass(); };

template <class H = host::Host>
void answerApproval(H& host, bool allow) {
  if constexpr (answersApproval<H>) host.answerApproval(allow);
}
template <class H = host::Host>
void forgetDevice(H& host, const std::string& key) {
  if constexpr (forgetsDevices<H>) host.forgetDevice(key);
}
// Whether a remote viewer device is bound to the stored credential.
template <class H = host::Host>
bool remoteDeviceBound(const H& host) {
  if constexpr (hasRemoteCredential<H>) {
    const auto& credential = host.remoteCredential();
    return credential && credential->device;
  } else {
    return false;
  }
}
template <class H = host::Host>
void forgetRemoteDevice(H& host) {
  if constexpr (hasRemoteCredential<H>) host.forgetRemoteDevice();
}
template <class H = host::Host>
void checkForUpdates(H& host) {
  if constexpr (checksUpdates<H>) host.checkForUpdates();
}
template <class H = host::Host>
void dailyUpdateCheck(H& host) {
  if constexpr (checksDaily<H>) host.dailyUpdateCheck();
}
// The Tailscale pass's end in seconds since 1970, while a pass exists.
template <class H = host::Host>
std::optional<double> awayPassExpiry(const H& host) {
  if constexpr (hasAwayPass<H>) {
    const auto& pass = host.awayPass();
    if (!pass) return std::nullopt;
    return pass->expires;
  } else {
    return std::nullopt;
  }
}

}  // namespace tessline::ui::operations
