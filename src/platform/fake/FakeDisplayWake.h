#pragma once

#include <string>
#include <vector>

#include "platform/DisplayWake.h"

namespace tessline::platform::fake {

// Records the activity names declared; every declaration succeeds unless `refuse` is set.
class FakeDisplayWake final : public DisplayWake {
 public:
  bool declareUserActivity(const std::string& activityName) override {
    declarations.push_back(activityName);
    return !refuse;
  }

  bool refuse = false;
  std::vector<std::string> declarations;
};

}  // namespace tessline::platform::fake
