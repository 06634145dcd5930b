/*
 * Converts the display's modes to sizes as the user sees them, picks the few worth offering, and
 * switches to one and back. `original_` is the mode to return to, and `appliedID_` is set while
 * this session's own change is outstanding. The display keeps an undo record of its own, so the
 * code clears `appliedID_` together with `restoreOriginal` or `forgetOriginal`, and only after a
 * restore has succeeded. `apply` adopts outside changes before it looks at the offer, because the
 * offer is computed from the original.
 */
#include "control/DisplayModeSession.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace tessline::control {

namespace {

constexpr std::int64_t kMinimumEdge = 480;
// Relative, not absolute: against 1512 × 982 (1.5397), 1280 × 800 has ratio 1.6, which is 3.9 %
// off and so refused.
constexpr double kAspectTolerance = 0.035;
constexpr std::size_t kKeepAllUpTo = 5;
constexpr std::array<std::int64_t, 5> kTargetEdges{960, 1152, 1440, 1920, 2560};

// Divides by `height`, so the caller must have ruled out zero first.
bool sameAspect(std::int64_t width, std::int64_t height, double aspect) {
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  return std::abs(ratio / aspect - 1) < kAspectTolerance;
}

// Of two modes of one width, the one to offer.
bool preferred(const DisplayModeSession::Mode& a, const DisplayModeSession::Mode& b, double originalRefresh) {
  if (a.scale != b.scale) return a.scale > b.scale;
  const double da = std::abs(a.refresh - originalRefresh), db = std::abs(b.refresh - originalRefresh);
  if (da != db) return da < db;
  // The identifier settles full ties, so the winner does not depend on the order in which the
  // display lists its modes.
  return a.option.id < b.option.id;
}

// Measures an upright display by its height: 720 × 1280 counts as 1280 against the target edges.
std::int64_t largerSide(const DisplayModeSession::Mode& mode) {
  return std::max(mode.option.width, mode.option.height);
}

// More than five smaller sizes: the ones nearest to the target edges, in their order.
std::vector<DisplayModeSession::Mode> reduced(const std::vector<DisplayModeSession::Mode>& smaller) {
  if (smaller.size() <= kKeepAllUpTo) return smaller;
  // Flags rather than a list: a size nearest to two targets is kept once, and the order by width
  // survives.
  std::vector<bool> chosen(smaller.size(), false);
  for (const std::int64_t target : kTargetEdges) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < smaller.size(); ++i) {
      // Strictly less, so on a tie the earlier, narrower size stays.
      if (std::llabs(largerSide(smaller[i]) - target) < std::llabs(largerSide(smaller[best]) - target)) best = i;
    }
    chosen[best] = true;
  }
  std::vector<DisplayModeSession::Mode> kept;
  for (std::size_t i = 0; i < smaller.size(); ++i)
    if (chosen[i]) kept.push_back(smaller[i]);
  return kept;
}

}  // namespace

DisplayModeSession::Mode DisplayModeSession::modeOf(const platform::DesktopMode& mode, bool quarterTurn) {
  Mode result;
  result.option.id = mode.id;
  const std::int64_t width = std::llround(mode.width), height = std::llround(mode.height);
  result.option.width = quarterTurn ? height : width;
  result.option.height = quarterTurn ? width : height;
  result.refresh = mode.refresh;
  // Uses the unswapped widths on both sides, so a quarter turn does not change the scale: 3024
  // pixels over 1512 points give 2. The lower bound keeps a zero width from dividing.
  result.scale = mode.pixelWidth / (mode.width < 2 ? 1.0 : mode.width);
  result.option.hiDPI = result.scale > 1;
  return result;
}

std::optional<DisplayModeSession> DisplayModeSession::makeSession(
    std::shared_ptr<platform::SharedDesktopDisplay> display) {
  if (!display || !display->valid()) return std::nullopt;
  const std::optional<platform::DesktopMode> current = display->currentMode();
  if (!current) return std::nullopt;
  // A separate statement, because the next one moves `display` away.
  Mode original = modeOf(*current, display->quarterTurn());
  return DisplayModeSession(std::move(display), std::move(original));
}

std::optional<DisplayModeSession::Mode> DisplayModeSession::currentMode() const {
  const std::optional<platform::DesktopMode> current = device_->currentMode();
  if (!current) return std::nullopt;
  return modeOf(*current, device_->quarterTurn());
}

std::vector<DisplayModeSession::Mode> DisplayModeSession::candidateModes() const {
  std::vector<Mode> result;
  for (const auto& mode : device_->candidateModes()) result.push_back(modeOf(mode, device_->quarterTurn()));
  return result;
}

void DisplayModeSession::adoptOutsideChange() {
  const std::optional<Mode> current = currentMode();
  // An unreadable mode is no evidence of a change, so what is owed stays owed.
  if (!current) return;
  const std::int32_t expected = appliedID_.value_or(original_.option.id);
  if (current->option.id == expected) return;
  original_ = *current;
  appliedID_.reset();
  // Without this the display's own undo would still lead back past the mode the user chose.
  device_->forgetOriginal();
}

std::vector<protocol::MacDesktopMode> DisplayModeSession::offeredModes() const {
  if (!currentMode()) return {};
  const std::int64_t W = original_.option.width, H = original_.option.height;
  const double aspect = static_cast<double>(W) / static_cast<double>(std::max<std::int64_t>(H, 1));

  std::map<std::int64_t, Mode> byWidth;  // ordered by width
  for (const Mode& mode : candidateModes()) {
    const std::int64_t w = mode.option.width, h = mode.option.height;
    const bool smaller = w < W && h < H;
    const bool largerHiDPI = w > W && h > H && mode.option.hiDPI;
    // Both sides must differ in the same direction, so a mode of exactly the original's width
    // never enters the map.
    if (!(smaller || largerHiDPI)) continue;
    // The minimum is tested first, which also keeps a zero height away from the division in
    // `sameAspect`.
    if (w < kMinimumEdge || h < kMinimumEdge || !sameAspect(w, h, aspect)) continue;
    const auto [slot, added] = byWidth.try_emplace(w, mode);
    if (!added && preferred(mode, slot->second, original_.refresh)) slot->second = mode;
  }

  std::vector<Mode> smaller;
  std::optional<Mode> larger;
  for (const auto& [width, mode] : byWidth) {
    if (width < W) {
      smaller.push_back(mode);
    } else if (!larger) {
      // The map runs in ascending width, so the first one beyond W is the next larger size.
      larger = mode;
    }
  }

  std::vector<protocol::MacDesktopMode> result;
  for (const Mode& mode : reduced(smaller)) result.push_back(mode.option);
  result.push_back(original_.option);
  if (larger) result.push_back(larger->option);
  return result;
}

bool DisplayModeSession::apply(std::int32_t id) {
  adoptOutsideChange();
  const std::optional<Mode> current = currentMode();
  if (!current) return false;
  const auto offered = offeredModes();
  if (std::none_of(offered.begin(), offered.end(), [id](const auto& mode) { return mode.id == id; })) return false;
  // No device call, and `appliedID_` keeps its value, so a mode applied earlier is still undone at
  // the end.
  if (id == current->option.id) return true;
  if (id == original_.option.id) {
    // Back to the original: the display's own undo also returns whatever else the first change
    // had to alter with it.
    if (!device_->restoreOriginal()) return false;
    appliedID_.reset();
    return true;
  }
  if (!device_->applyMode(id)) return false;
  // Set only after the display accepted; a refusal leaves the previous applied mode on record.
  appliedID_ = id;
  return true;
}

bool DisplayModeSession::restore() {
  if (!appliedID_) return true;
  if (!device_->valid()) return false;
  const std::optional<Mode> current = currentMode();
  if (!current) return false;
  if (current->option.id == *appliedID_) {
    if (!device_->restoreOriginal()) return false;
  } else {
    // The user chose another mode meanwhile; it stays.
    device_->forgetOriginal();
  }
  // After an outside change `original_` still names the old mode here; the next `apply` adopts the
  // user's one.
  appliedID_.reset();
  return true;
}

}  // namespace tessline::control
