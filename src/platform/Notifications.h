#pragma once

#include <string>

namespace tessline::platform {

// Passing notices to the user from the system's notification service (a desktop notification,
// or the attention request of a Mac application). Main loop only; never blocks the loop.
class Notifications {
 public:
  virtual ~Notifications() = default;

  // Shows one notice with a short `summary` and a `body` sentence, both plain text (never read
  // as markup, so untrusted text may be part of them). Where no notification service runs,
  // nothing happens and nothing is reported.
  virtual void notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace tessline::platform
