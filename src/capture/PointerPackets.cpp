#include "capture/PointerPackets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessline::capture {

namespace {

constexpr double maxCoordinate = 65535;

void appendBigEndian(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Bytes pointerPayload(std::optional<Point> location, const Rect& bounds) {
  // Written so that NaN in the location or the bounds also lands on "not on the display".
  if (!location || !(bounds.width > 0) || !(bounds.height > 0)) return {0x00};
  const Point p = *location;
  const bool inside = p.x >= bounds.minX() && p.x < bounds.maxX() && p.y >= bounds.minY() &&
                      p.y < bounds.maxY();
  if (!inside) return {0x00};
  // Inside the half-open bounds the scaled value is below 65535 before rounding; the clamp only
  // keeps the conversion defined where huge coordinates lose precision in the subtraction.
  const auto scaled = [](double offset, double extent) {
    const double value = std::round(offset / extent * maxCoordinate);
    return static_cast<std::uint16_t>(std::min(value, maxCoordinate));
  };
  Bytes payload{0x01};
  appendBigEndian(payload, scaled(p.x - bounds.minX(), bounds.width));
  appendBigEndian(payload, scaled(p.y - bounds.minY(), bounds.height));
  return payload;
}

std::optional<bool> viewerDrawsPointer(const Bytes& payload) {
  if (payload.size() != 1) return std::nullopt;
  if (payload[0] == 0x01) return true;
  if (payload[0] == 0x00) return false;
  return std::nullopt;
}

}  // namespace tessline::capture
