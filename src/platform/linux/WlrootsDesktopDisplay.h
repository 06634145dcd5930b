#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/DesktopDisplay.h"
#include "platform/linux/OwedDisplayMode.h"
#include "platform/linux/WlrootsModeJournal.h"
#include "platform/linux/WlrootsOutputHeads.h"

namespace tessline::platform::desktop {

// One output of a wlroots compositor (the DisplayID is its wl_output global's name, as in
// WlrootsDisplays), changed through output management on a connection of its own.
//
// Modes: the output's modes, one per size (the preferred rate, else the highest). An output
// that lists none (a headless or virtual one) takes any size as a custom mode: it offers a set
// of common desktop sizes and its own. Identifiers are the size, width << 16 | height; points =
// pixels ÷ the output's scale. Every change is tested with the compositor before it is applied.
//
// Identity: the output's make, model and serial number. The object is valid while an output of
// its connector is on with the same identity and the rotation (quarter turn or not) it had when
// opened.
//
// Undo: the first change writes the mode as it was to the journal before it is made;
// `restoreOriginal` puts it back and clears it. Dropping the object leaves the journal as a crash
// would, for `restorePending` to act on. Main loop only.
class WlrootsDesktopDisplay final : public SharedDesktopDisplay {
 public:
  // None when the compositor cannot be reached, has no output management, the display is not an
  // enabled output, or there is no journal.
  static std::shared_ptr<WlrootsDesktopDisplay> open(const std::string& waylandDisplay, DisplayID display,
                                                     std::shared_ptr<WlrootsModeJournal> journal);
  // Puts back the mode a host that ended without restoring left in `journal`, unless the output
  // was changed since (then the user's choice stays) or the compositor it changed is gone (the
  // change went with it). True when nothing is owed any more; false when the compositor refused
  // (the entry stays while a later try may succeed).
  static bool restorePending(WlrootsModeJournal& journal);

  DisplayID display() const override { return display_; }
  bool quarterTurn() const override { return quarterTurn_; }
  bool valid() const override;
  std::optional<DesktopMode> currentMode() const override;
  std::vector<DesktopMode> candidateModes() const override;
  bool applyMode(std::int32_t id) override;
  bool restoreOriginal() override;
  void forgetOriginal() override;

  const std::string& connector() const { return connector_; }

 private:
  WlrootsDesktopDisplay(std::unique_ptr<WlrootsOutputHeads> heads, std::string waylandDisplay, DisplayID display,
                        std::string connector, std::string identity, bool quarterTurn,
                        std::shared_ptr<WlrootsModeJournal> journal);
  const WlrootsOutputHeads::Head* state() const;

  std::unique_ptr<WlrootsOutputHeads> heads_;
  std::string waylandDisplay_;
  DisplayID display_;
  std::string connector_;
  std::string identity_;
  bool quarterTurn_;
  OwedDisplayMode<WlrootsModeJournal> owed_;
};

}  // namespace tessline::platform::desktop
