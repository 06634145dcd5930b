#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessline::protocol {

// A random (version 4) UUID, such as a session generation.
class Uuid {
 public:
  // The nil UUID (all zero); `random()` never returns it.
  Uuid() = default;
  static Uuid random();

  // 8-4-4-4-12 upper-case hexadecimal digits with hyphens: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tessline::protocol
