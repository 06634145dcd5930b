/*
 * Looks things up in a display state already read and works out the layout to apply when one
 * monitor changes mode. layoutWithMode copies the whole configuration, replaces the mode and scale
 * of one logical monitor and moves those beyond it by the change in its size. The pointers the
 * lookups return point into the state, so it must outlive them unchanged. mutterModeNumber gives a
 * mode name the number by which it is chosen.
 */
#include "platform/linux/MutterDisplayState.h"

#include <cmath>

namespace tessline::platform::desktop {

const MutterDisplayState::Mode* MutterDisplayState::Monitor::currentMode() const {
  for (const auto& m : modes)
    if (m.current) return &m;
  return nullptr;
}

const MutterDisplayState::Mode* MutterDisplayState::Monitor::mode(const std::string& id) const {
  for (const auto& m : modes)
    if (m.id == id) return &m;
  return nullptr;
}

const MutterDisplayState::Monitor* MutterDisplayState::monitor(const std::string& connector) const {
  for (const auto& m : monitors)
    if (m.connector == connector) return &m;
  return nullptr;
}

const MutterDisplayState::Logical* MutterDisplayState::logicalOf(const std::string& connector) const {
  for (const auto& l : logical)
    for (const auto& c : l.connectors)
      if (c == connector) return &l;
  return nullptr;
}

namespace {

struct Size {
  int width = 0, height = 0;
};

// How much room a logical monitor takes in the layout's own units.
Size layoutSize(const MutterDisplayState::Mode& mode, double scale, std::uint32_t transform, bool physical) {
  // Physical layouts count pixels, others points: 3840 pixels at scale 1.5 take 2560 units, or
  // 3840 in a physical layout. A scale of zero or less is not divided by.
  const double divisor = physical || scale <= 0 ? 1 : scale;
  Size size{static_cast<int>(std::lround(mode.width / divisor)), static_cast<int>(std::lround(mode.height / divisor))};
  if (transform % 2 == 1) std::swap(size.width, size.height);
  return size;
}

bool allows(const MutterDisplayState::Mode& mode, double scale) {
  for (double s : mode.scales)
    if (std::abs(s - scale) < 1e-4) return true;
  return false;
}

}  // namespace

std::optional<MutterLayout> layoutWithMode(const MutterDisplayState& state, const std::string& connector,
                                           const std::string& modeId, double scale) {
  const MutterDisplayState::Monitor* monitor = state.monitor(connector);
  const MutterDisplayState::Logical* target = state.logicalOf(connector);
  if (!monitor || !target || target->connectors.size() != 1) return std::nullopt;
  const MutterDisplayState::Mode* from = monitor->currentMode();
  const MutterDisplayState::Mode* to = monitor->mode(modeId);
  if (!from || !to) return std::nullopt;
  const double newScale = allows(*to, scale) ? scale : to->preferredScale;
  const Size before = layoutSize(*from, target->scale, target->transform, state.physicalLayout);
  const Size after = layoutSize(*to, newScale, target->transform, state.physicalLayout);

  MutterLayout layout;
  for (const auto& logical : state.logical) {
    MutterLayout::Logical out{logical.x, logical.y, logical.scale, logical.transform, logical.primary, {}};
    for (const auto& c : logical.connectors) {
      const MutterDisplayState::Monitor* shown = state.monitor(c);
      const MutterDisplayState::Mode* mode = shown ? shown->currentMode() : nullptr;
      if (!mode) return std::nullopt;  // a logical monitor of a monitor that is off: nothing to keep
      out.monitors.emplace_back(c, &logical == target ? modeId : mode->id);
    }
    if (&logical == target) {
      out.scale = newScale;
    } else {
      // With the target at x 0 shrinking from 2560 to 1920 units, a neighbour at 2560 moves to
      // 1920 and stays in touch. One that starts left of the old right edge keeps its x; y is
      // judged separately.
      if (logical.x >= target->x + before.width) out.x += after.width - before.width;
      if (logical.y >= target->y + before.height) out.y += after.height - before.height;
    }
    layout.logical.push_back(std::move(out));
  }
  return layout;
}

// A 32-bit FNV-1a hash, so a name keeps its number from run to run, though two names could share
// one. Dropping the top bit keeps it from being negative, and zero becomes 1.
std::int32_t mutterModeNumber(const std::string& modeId) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : modeId) hash = (hash ^ c) * 16777619u;
  const auto number = static_cast<std::int32_t>(hash & 0x7fffffffu);
  return number == 0 ? 1 : number;
}

}  // namespace tessline::platform::desktop
