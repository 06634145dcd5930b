/*
 * Simulates a display whose mode can be switched and later put back. The first successful switch
 * notes the mode it leaves; a restore returns to that mode and clears the note, while forgetting
 * clears it and keeps the present mode.
 */
#include "platform/fake/FakeDesktopDisplay.h"

#include <algorithm>
#include <utility>

namespace tessline::platform::fake {

FakeDesktopDisplay::FakeDesktopDisplay(DisplayID display, std::vector<DesktopMode> modesValue,
                                       std::int32_t current, bool quarterTurnValue)
    : modes(std::move(modesValue)), display_(display), quarterTurn_(quarterTurnValue), current_(current) {}

const DesktopMode* FakeDesktopDisplay::find(std::int32_t id) const {
  for (const auto* table : {&modes, &hiddenModes}) {
    const auto found = std::find_if(table->begin(), table->end(), [id](const auto& m) { return m.id == id; });
    if (found != table->end()) return &*found;
  }
  return nullptr;
}

std::optional<DesktopMode> FakeDesktopDisplay::currentMode() const {
  if (!isValid) return std::nullopt;
  if (const DesktopMode* mode = find(current_)) return *mode;
  return std::nullopt;
}

std::vector<DesktopMode> FakeDesktopDisplay::candidateModes() const {
  return isValid ? modes : std::vector<DesktopMode>{};
}

bool FakeDesktopDisplay::applyMode(std::int32_t id) {
  applied.push_back(id);
  if (!isValid || !find(id) || failingModes.count(id)) return false;
  // Later switches keep the first note: after going from 1 to 2 to 3, a restore returns to 1.
  if (!owed_) owed_ = current_;
  current_ = id;
  return true;
}

bool FakeDesktopDisplay::restoreOriginal() {
  ++restores;
  if (!owed_) return true;
  // The note survives a failure, so a later restore can still succeed.
  if (!isValid || failRestore) return false;
  current_ = *std::exchange(owed_, std::nullopt);
  return true;
}

void FakeDesktopDisplay::forgetOriginal() {
  ++forgets;
  owed_.reset();
}

}  // namespace tessline::platform::fake
