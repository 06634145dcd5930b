#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/DesktopDisplay.h"
#include "platform/linux/DisplayModeJournal.h"
#include "platform/linux/OwedDisplayMode.h"
#include "platform/linux/X11Connection.h"

namespace tessline::platform::desktop {

// The RandR output that shows one monitor (the monitor's name atom is the DisplayID, as in
// X11Displays), changed through its CRTC.
//
// Modes: the output's RandR modes (identifiers are RandR mode XIDs), sizes in pixels, points =
// pixels ÷ the desktop's scale (X11Displays::readScale), refresh from the timings. Interlaced and
// double-scan modes, and modes larger than the screen may grow, are no candidates.
//
// Identity: a hash of the output's EDID, or the output's name when it has none. The object is
// valid while its monitor still shows only this output, connected and driven by a CRTC that
// drives nothing else and that no other CRTC duplicates, with the same identity and the rotation
// (quarter turn or not) it had when opened.
//
// Undo: the first change writes the CRTC's configuration and the screen size to the journal
// before it is made; `restoreOriginal` puts them back and clears it. Dropping the object leaves
// the journal as a crash would, for `restorePending` to act on.
//
// Main loop only: it has its own connection.
class RandrDesktopDisplay final : public SharedDesktopDisplay {
 public:
  // None when the server cannot be reached, lacks RandR 1.5, the monitor is not one connected
  // output with a CRTC, or there is no journal.
  static std::shared_ptr<RandrDesktopDisplay> open(const std::string& xDisplay, DisplayID display,
                                                   std::shared_ptr<DisplayModeJournal> journal);
  // Puts back the configuration a host that ended without restoring left in `journal`, unless
  // the output was changed since (then the user's choice stays). True when nothing is owed any
  // more; false when it could not be put back (the entry stays while a later try may succeed).
  static bool restorePending(DisplayModeJournal& journal);

  ~RandrDesktopDisplay() override;
  RandrDesktopDisplay(const RandrDesktopDisplay&) = delete;
  RandrDesktopDisplay& operator=(const RandrDesktopDisplay&) = delete;

  DisplayID display() const override { return display_; }
  bool quarterTurn() const override { return quarterTurn_; }
  bool valid() const override;
  std::optional<DesktopMode> currentMode() const override;
  std::vector<DesktopMode> candidateModes() const override;
  bool applyMode(std::int32_t id) override;
  bool restoreOriginal() override;
  void forgetOriginal() override;

  const std::string& identity() const { return identity_; }
  const std::string& outputName() const { return outputName_; }

 private:
  struct State;

  RandrDesktopDisplay(X11Connection connection, DisplayID display, unsigned long output, std::string outputName,
                      std::string identity, bool quarterTurn, std::shared_ptr<DisplayModeJournal> journal);
  std::optional<State> state() const;

  X11Connection connection_;
  DisplayID display_;
  unsigned long output_;
  std::string outputName_;
  std::string identity_;
  bool quarterTurn_;
  OwedDisplayMode<DisplayModeJournal> owed_;
};

}  // namespace tessline::platform::desktop
