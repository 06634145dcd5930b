#pragma once

#include <QDBusConnection>

#include <memory>
#include <optional>
#include <string>

#include "platform/DesktopDisplay.h"
#include "platform/linux/MutterDisplayJournal.h"
#include "platform/linux/MutterDisplayState.h"
#include "platform/linux/OwedDisplayMode.h"

namespace tessline::platform::desktop {

// One monitor of a GNOME Wayland session (its DisplayID as MutterMonitors gives it), changed
// through Mutter's DisplayConfig.
//
// Modes: the monitor's modes from GetCurrentState, but interlaced ones; identifiers are digests of
// Mutter's mode names (mutterModeNumber); points = pixels ÷ the scale the monitor would have in
// that mode (its scale now where the mode allows it). A change is ApplyMonitorsConfig, method 1
// (temporary), with the serial of the state it was made from, so that a configuration that moved
// on since refuses it; the rest of the layout stays, shifted to keep touching.
//
// Identity: the monitor's vendor, product and serial. Valid while the monitor is there under
// that identity, on, alone in its logical monitor (mirroring nothing) and turned as when opened.
//
// Undo: the first change writes the mode and scale it had to the journal before it is made;
// `restoreOriginal` puts them back and clears it. Dropping the object leaves the journal as a
// crash would, for `restorePending` to act on.
//
// Main loop only; each question is a blocking call of a few milliseconds.
class MutterDesktopDisplay final : public SharedDesktopDisplay {
 public:
  // None when Mutter cannot be asked, the monitor is not one that may change, or there is no journal.
  static std::shared_ptr<MutterDesktopDisplay> open(QDBusConnection bus, DisplayID display,
                                                    std::shared_ptr<MutterDisplayJournal> journal);
  // Puts back the mode a host that ended without restoring left in `journal`, unless the monitor
  // is in another mode now (the user's choice stays) or gone. True when nothing is owed any more;
  // false when it could not be put back (the entry stays while a later try may succeed).
  static bool restorePending(const QDBusConnection& bus, MutterDisplayJournal& journal);
  static std::string identityOf(const MutterDisplayState::Monitor& monitor);

  DisplayID display() const override { return display_; }
  bool quarterTurn() const override { return quarterTurn_; }
  bool valid() const override;
  std::optional<DesktopMode> currentMode() const override;
  std::vector<DesktopMode> candidateModes() const override;
  bool applyMode(std::int32_t id) override;
  bool restoreOriginal() override;
  void forgetOriginal() override;

 private:
  MutterDesktopDisplay(QDBusConnection bus, DisplayID display, std::string connector, std::string identity,
                       bool quarterTurn, std::shared_ptr<MutterDisplayJournal> journal);
  // The state now, when this monitor is still the one opened and may change.
  std::optional<MutterDisplayState> state() const;

  QDBusConnection bus_;
  DisplayID display_;
  std::string connector_;
  std::string identity_;
  bool quarterTurn_;
  OwedDisplayMode<MutterDisplayJournal> owed_;
};

}  // namespace tessline::platform::desktop
