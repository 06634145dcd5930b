#pragma once

#include <memory>
#include <string>

#include "platform/DesktopDisplay.h"
#include "platform/linux/DisplayModeRestorer.h"
#include "platform/linux/WlrootsModeJournal.h"

namespace tessline::platform::desktop {

// Opens a WlrootsDesktopDisplay per output of one wlroots compositor, all owing their changes to
// one journal. Main loop only.
class WlrootsDesktopDisplays final : public DesktopDisplays, public DisplayModeRestorer {
 public:
  // `waylandDisplay` empty: $WAYLAND_DISPLAY.
  explicit WlrootsDesktopDisplays(std::string waylandDisplay = {},
                                  std::shared_ptr<WlrootsModeJournal> journal = std::make_shared<WlrootsModeJournal>())
      : waylandDisplay_(std::move(waylandDisplay)), journal_(std::move(journal)) {}

  std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) override;
  bool restorePending() override;

  const std::shared_ptr<WlrootsModeJournal>& journal() const { return journal_; }

 private:
  std::string waylandDisplay_;
  std::shared_ptr<WlrootsModeJournal> journal_;
};

}  // namespace tessline::platform::desktop
