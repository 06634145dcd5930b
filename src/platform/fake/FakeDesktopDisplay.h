#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/DesktopDisplay.h"

namespace tessline::platform::fake {

// A display with a scripted table of modes. It records every change asked of it, can be told to
// fail them, and its mode can be changed "from outside" as the user would in the system
// settings. Invalid (`isValid` false) it behaves as a display that was unplugged.
class FakeDesktopDisplay final : public SharedDesktopDisplay {
 public:
  // `modes` are all candidates; `current` must be one of them or of `hiddenModes`.
  FakeDesktopDisplay(DisplayID display, std::vector<DesktopMode> modes, std::int32_t current,
                     bool quarterTurnValue = false);

  DisplayID display() const override { return display_; }
  bool quarterTurn() const override { return quarterTurn_; }
  bool valid() const override { return isValid; }
  std::optional<DesktopMode> currentMode() const override;
  std::vector<DesktopMode> candidateModes() const override;
  bool applyMode(std::int32_t id) override;
  bool restoreOriginal() override;
  void forgetOriginal() override;

  // The user switches the display to `id` (a mode of either table); nothing is recorded.
  void changeFromOutside(std::int32_t id) { current_ = id; }
  std::int32_t currentID() const { return current_; }
  // The mode the display owes a restore to; none when nothing is owed.
  std::optional<std::int32_t> owed() const { return owed_; }

  bool isValid = true;
  std::vector<DesktopMode> modes;
  std::vector<DesktopMode> hiddenModes;  // the display's modes that are not candidates
  std::set<std::int32_t> failingModes;   // applying one of these fails
  bool failRestore = false;

  std::vector<std::int32_t> applied;  // every applyMode asked, failed ones too
  int restores = 0;                   // restoreOriginal calls
  int forgets = 0;                    // forgetOriginal calls

 private:
  const DesktopMode* find(std::int32_t id) const;

  DisplayID display_;
  bool quarterTurn_;
  std::int32_t current_;
  std::optional<std::int32_t> owed_;
};

}  // namespace tessline::platform::fake
