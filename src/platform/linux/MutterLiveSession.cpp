/*
 * Keeps the attached recording's target and the pointer's last position, and converts between
 * global points and stream coordinates. Both directions take a scale that is not positive as 1, so
 * they stay each other's inverse.
 */
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

namespace {
constexpr std::int64_t kOffset = std::int64_t{1} << 31;
}

void MutterLiveSession::attach(const void* owner, Target target) {
  owner_ = owner;
  target_ = std::move(target);
  // The old position was in another stream's coordinates and would be wrong against the new
  // bounds.
  cursor_.store(0);
}

void MutterLiveSession::detach(const void* owner) {
  if (owner != owner_) return;
  owner_ = nullptr;
  target_.reset();
  cursor_.store(0);
}

void MutterLiveSession::setCursor(int x, int y) {
  // The offset makes negatives fit an unsigned half: -3 becomes 2147483645. Position (0, 0) packs
  // to 0x8000000080000000, so it stays distinct from the 0 that means unknown.
  const auto high = static_cast<std::uint64_t>(x + kOffset), low = static_cast<std::uint64_t>(y + kOffset);
  cursor_.store(high << 32 | (low & 0xffffffffu));
}

std::optional<Point> MutterLiveSession::cursor() const {
  const std::uint64_t packed = cursor_.load();
  if (packed == 0 || !target_) return std::nullopt;
  const double x = static_cast<double>(static_cast<std::int64_t>(packed >> 32) - kOffset);
  const double y = static_cast<double>(static_cast<std::int64_t>(packed & 0xffffffffu) - kOffset);
  const double scale = target_->pixelsPerPoint > 0 ? target_->pixelsPerPoint : 1;
  return Point{target_->bounds.x + x / scale, target_->bounds.y + y / scale};
}

Point MutterLiveSession::toStream(const Target& target, Point global) {
  const double scale = target.pixelsPerPoint > 0 ? target.pixelsPerPoint : 1;
  return {(global.x - target.bounds.x) * scale, (global.y - target.bounds.y) * scale};
}

}  // namespace tessline::platform::desktop
