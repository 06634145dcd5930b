#pragma once

#include <map>
#include <optional>

#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace tessline::platform::desktop {

// Remembers, per application on the accessibility bus, the object that last reported gaining
// the keyboard focus (AT-SPI's "object:state-changed:focused" events). AT-SPI has no "focused
// element" to ask an application for; the events are how its clients know. Lives on the
// accessibility worker, like everything it is used from.
class AtspiFocusTracker final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The object path last focused in the application with this bus name; whether it still has
  // the focus is for the caller to ask.
  std::optional<QString> focusedPath(const QString& application) const;
  void forget(const QString& application) { focused_.erase(application); }

 public slots:
  void onStateChanged(const QDBusMessage& message);

 private:
  std::map<QString, QString> focused_;
};

}  // namespace tessline::platform::desktop
