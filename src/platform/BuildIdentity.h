#pragma once

#include <string>

namespace tessline::platform {

// This build, as the update check compares it: its build number as text (set when it was built)
// and the https address where newer builds are published (the setting "updates.url" overrides it).
struct BuildIdentity {
  std::string buildNumber;
  std::string updateAddress;
};

}  // namespace tessline::platform
