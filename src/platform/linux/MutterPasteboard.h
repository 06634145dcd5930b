#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include "platform/Pasteboard.h"
#include "platform/linux/MutterLiveSession.h"

namespace tessline::platform::desktop {

// The clipboard of a GNOME Wayland session through the running recording's remote-desktop
// session (its selection calls, enabled the first time the clipboard is used in that session):
// plain UTF-8 text only. With no recording running there is no clipboard to reach.
//
// A read asks Mutter for the owner's text and waits for it (at most `readLimit`); the text this
// host put there itself is answered from here, as Mutter would ask this very process for it. A
// write offers the text; Mutter asks for it (SelectionTransfer) whenever a program pastes, and it
// is written then, on the main loop, until another program owns the clipboard.
//
// Main loop only.
class MutterPasteboard final : public QObject, public Pasteboard {
  Q_OBJECT

 public:
  static constexpr int readLimitMilliseconds = 2000;

  MutterPasteboard(QDBusConnection bus, std::shared_ptr<const MutterLiveSession> live);

  std::optional<std::string> readText() override;
  void clear() override;
  bool writeText(const std::string& text) override;

 private slots:
  void selectionOwnerChanged(const QVariantMap& options);
  void selectionTransfer(const QString& mimeType, uint serial);

 private:
  // The session the clipboard is enabled for; empty when none runs or Mutter refused.
  QString enabledSession();

  QDBusConnection bus_;
  std::shared_ptr<const MutterLiveSession> live_;
  QString enabledFor_;
  std::optional<std::string> offered_;  // what this host put on the clipboard, while it owns it
};

}  // namespace tessline::platform::desktop
