#pragma once

#include "platform/SystemInfo.h"

namespace tessline::platform::desktop {

// The pretty host name systemd-hostnamed keeps (/etc/machine-info), else the kernel's host name.
class LinuxSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> computerName() const override;
};

}  // namespace tessline::platform::desktop
