#pragma once

#include <string>
#include <vector>

#include "platform/Notifications.h"

namespace tessline::platform::fake {

// Records every notice; with `serviceRunning` false it drops them, as a system without a
// notification service does.
class FakeNotifications final : public Notifications {
 public:
  struct Notice {
    std::string summary;
    std::string body;
    bool operator==(const Notice&) const = default;
  };

  void notify(const std::string& summary, const std::string& body) override {
    if (serviceRunning) shown.push_back({summary, body});
  }

  bool serviceRunning = true;
  std::vector<Notice> shown;
};

}  // namespace tessline::platform::fake
