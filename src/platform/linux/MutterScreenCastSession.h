#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace tessline::platform::desktop {

// One recording of a monitor through Mutter's remote-desktop and screen-cast interfaces, on the
// session bus: a remote-desktop session, a screen-cast session tied to it, a monitor stream,
// and `Start`. What comes of it is the PipeWire node that carries the pictures.
//
// Main thread only. `start` once; exactly one of `onNode` and `onFailed` runs (on the main loop,
// from a D-Bus reply, never inside `start`), and later `onClosed` when Mutter ends the session by
// itself. Nothing runs once the object is gone; destroying it stops the session in Mutter.
class MutterScreenCastSession : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(std::uint32_t node)> onNode;
    std::function<void(std::string description)> onFailed;
    std::function<void()> onClosed;
  };

  // What becomes of the pointer: Mutter draws it in, says where it is as the stream's metadata,
  // or leaves it out.
  enum class Cursor : unsigned { hidden = 0, embedded = 1, metadata = 2 };

  // `connector` empty: the primary monitor.
  MutterScreenCastSession(QDBusConnection bus, QString connector, Cursor cursor);
  ~MutterScreenCastSession() override;

  void start(Handlers handlers);

  // Once the node was reported: the remote-desktop session input goes to, and the stream whose
  // coordinates absolute pointer positions are given in. Empty before.
  const QString& remoteDesktopPath() const { return remoteDesktopPath_; }
  const QString& streamPath() const { return streamPath_; }

 private slots:
  void streamAdded(uint node);
  void sessionClosed();

 private:
  void createScreenCast(const QString& sessionID);
  void recordMonitor();
  void startRemoteDesktop();
  void fail(const std::string& description);

  QDBusConnection bus_;
  const QString connector_;
  const Cursor cursor_;
  Handlers handlers_;
  QString remoteDesktopPath_;
  QString screenCastPath_;
  QString streamPath_;
  bool started_ = false;
  bool done_ = false;  // a node or a failure was reported
};

}  // namespace tessline::platform::desktop
