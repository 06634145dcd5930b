#pragma once

#include <QDBusConnection>

#include <memory>
#include <optional>

#include "platform/DesktopDisplay.h"
#include "platform/linux/MutterDisplayJournal.h"
#include "platform/linux/DisplayModeRestorer.h"

namespace tessline::platform::desktop {

// Opens a MutterDesktopDisplay per monitor of one GNOME Wayland session, all owing their changes
// to one journal. Main loop only.
class MutterDesktopDisplays final : public DesktopDisplays, public DisplayModeRestorer {
 public:
  explicit MutterDesktopDisplays(QDBusConnection bus,
                                 std::shared_ptr<MutterDisplayJournal> journal = std::make_shared<MutterDisplayJournal>())
      : bus_(std::move(bus)), journal_(std::move(journal)) {}
  // On the session bus, reached only once there is something to put back (the guardian of an X
  // session need not have one). Needs a QCoreApplication then.
  MutterDesktopDisplays() : journal_(std::make_shared<MutterDisplayJournal>()) {}

  std::shared_ptr<SharedDesktopDisplay> open(DisplayID display) override;
  bool restorePending() override;

  const std::shared_ptr<MutterDisplayJournal>& journal() const { return journal_; }

 private:
  QDBusConnection bus();

  std::optional<QDBusConnection> bus_;
  std::shared_ptr<MutterDisplayJournal> journal_;
};

}  // namespace tessline::platform::desktop
