#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/MainLoop.h"
#include "platform/ObserverToken.h"

namespace tessline::platform {

// An offer of this computer to the user's own devices, as a user activity (Handoff on a Mac).
struct UserActivity {
  std::string type;   // reverse-DNS activity type
  std::string title;
  WallTime expires{};
  std::map<std::string, Bytes> userInfo;  // empty: the activity carries none
  bool eligibleForHandoff = true;
  bool eligibleForSearch = false;
  bool eligibleForPublicIndexing = false;
  bool operator==(const UserActivity&) const = default;
};

// Publishes user activities. Where the system has no Handoff the activity is published in this
// process alone, and a front end shows it (`current`, `observe`) for the user to hand over
// another way. Main loop only.
class Handoff {
 public:
  virtual ~Handoff() = default;

  // Makes `activity` the current one until the token is cancelled or destroyed (the activity is
  // invalidated then). A later `publish` replaces the current activity; cancelling an earlier,
  // replaced token changes nothing. The token may outlive the Handoff.
  virtual ObserverToken publish(UserActivity activity) = 0;
  // The current activity, if one is published and not invalidated.
  virtual std::optional<UserActivity> current() const = 0;
  // `changed` runs after every publish and invalidation, until the token goes.
  virtual ObserverToken observe(std::function<void()> changed) = 0;
};

}  // namespace tessline::platform
