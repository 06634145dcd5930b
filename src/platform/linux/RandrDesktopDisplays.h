#pragma once

#include <memory>
#include <string>

#include "platform/DesktopDisplay.h"
#include "platform/linux/DisplayModeJournal.h"
#include "platform/linux/DisplayModeRestorer.h"

namespace tessline::platform::desktop {

// Opens a RandrDesktopDisplay per display of one X server, all owing their changes to one
// journal. Main loop only.
class RandrDesktopDisplays final : public DesktopDisplays, public DisplayModeRestorer {
 public:
  // `xDisplay` empty: $DISPLAY.
  explicit RandrDesktopDisplays(std::string xDisplay = {},
                                std::shared_ptr<DisplayModeJournal> journal = std::make_shared<DisplayModeJournal>())
      : xDisplay_(std::move(xDisplay)), journal_(std::move(journal)) {}

  std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) override;
  // Puts back what a host that ended without restoring left behind (RandrDesktopDisplay::restorePending).
  bool restorePending() override;

  const std::shared_ptr<DisplayModeJournal>& journal() const { return journal_; }

 private:
  std::string xDisplay_;
  std::shared_ptr<DisplayModeJournal> journal_;
};

}  // namespace tessline::platform::desktop
