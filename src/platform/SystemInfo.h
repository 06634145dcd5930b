#pragma once

#include <optional>
#include <string>

namespace tessline::platform {

// What the system says about this computer. Main loop only; answers quickly.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The name the user gave this computer (its pretty host name), else its host name; none when
  // the system gives neither.
  virtual std::optional<std::string> computerName() const = 0;
};

}  // namespace tessline::platform
