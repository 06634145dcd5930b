/*
 * Opens a monitor recording as a chain of asynchronous D-Bus calls, each sent from the reply to
 * the one before. The order is: create the remote-desktop session, read its id, create the
 * screen-cast session with that id, record the monitor, subscribe to its stream, start. The node
 * number arrives by signal and not in the reply to Start. Every step that goes wrong ends in
 * fail(), and done_ lets only the first outcome, node or failure, reach the handlers.
 */
#include "platform/linux/MutterScreenCastSession.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace tessline::platform::desktop {

namespace {

const QString kRemoteDesktopService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kRemoteDesktopSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kScreenCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kScreenCastSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString kScreenCastStream = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");

constexpr unsigned kLeftShift = 42;  // KEY_LEFTSHIFT, an evdev code

// Calls `method` and hands the reply to `then` on this thread; nothing runs once `owner` is gone.
void call(QDBusConnection& bus, QObject* owner, const QDBusMessage& message,
          std::function<void(const QDBusMessage&)> then) {
  // The watcher is a child of the owner and the owner is also the connection's context, so
  // destroying the owner drops the pending reply along with the captured callback.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [then = std::move(then)](QDBusPendingCallWatcher* finished) {
                     // Deletion waits for the event loop, because the watcher is still emitting
                     // its signal and its reply is read on the next step.
                     finished->deleteLater();
                     then(finished->reply());
                   });
}

std::string errorText(const QDBusMessage& reply) {
  return reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
}

}  // namespace

MutterScreenCastSession::MutterScreenCastSession(QDBusConnection bus, QString connector, Cursor cursor)
    : bus_(std::move(bus)), connector_(std::move(connector)), cursor_(cursor) {}

MutterScreenCastSession::~MutterScreenCastSession() {
  // Stopping the remote-desktop session ends the screen-cast one with it. Nobody waits for the
  // answer: the session also ends when this connection goes.
  if (!remoteDesktopPath_.isEmpty()) {
    // Skipped when CreateSession has not answered, as there is no path to address yet. After a
    // failure in a later step the path is still set, so this is also where a half-built session is
    // stopped.
    bus_.send(QDBusMessage::createMethodCall(kRemoteDesktopService, remoteDesktopPath_, kRemoteDesktopSession,
                                             QStringLiteral("Stop")));
  }
}

void MutterScreenCastSession::start(Handlers handlers) {
  // A second call is ignored altogether: its handlers are dropped and the first ones stay in
  // place.
  if (started_) return;
  started_ = true;
  handlers_ = std::move(handlers);
  call(bus_, this,
       QDBusMessage::createMethodCall(kRemoteDesktopService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                      kRemoteDesktopService, QStringLiteral("CreateSession")),
       [this](const QDBusMessage& reply) {
         if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
           return fail("Cannot open a remote-desktop session: " + errorText(reply));
         }
         // From here on the destructor has a session to stop, whatever becomes of the remaining
         // steps.
         remoteDesktopPath_ = reply.arguments().first().value<QDBusObjectPath>().path();
         // Followed before anything else is asked of the session, so a close during the setup is
         // reported as a failure too.
         bus_.connect(kRemoteDesktopService, remoteDesktopPath_, kRemoteDesktopSession, QStringLiteral("Closed"),
                      this, SLOT(sessionClosed()));
         auto get = QDBusMessage::createMethodCall(kRemoteDesktopService, remoteDesktopPath_,
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("Get"));
         get << kRemoteDesktopSession << QStringLiteral("SessionId");
         call(bus_, this, get, [this](const QDBusMessage& idReply) {
           if (idReply.type() != QDBusMessage::ReplyMessage || idReply.arguments().isEmpty()) {
             return fail("Cannot read the remote-desktop session's id: " + errorText(idReply));
           }
           // Properties.Get wraps its result in a D-Bus variant, hence the two steps: unwrap
           // QDBusVariant, then take the string.
           createScreenCast(idReply.arguments().first().value<QDBusVariant>().variant().toString());
         });
       });
}

void MutterScreenCastSession::createScreenCast(const QString& sessionID) {
  auto message = QDBusMessage::createMethodCall(kScreenCastService, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                                kScreenCastService, QStringLiteral("CreateSession"));
  // This id is what ties the two sessions together. The destructor relies on the tie, since it
  // stops the remote-desktop session alone.
  message << QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionID}};
  call(bus_, this, message, [this](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return fail("Cannot open a screen-cast session: " + errorText(reply));
    }
    screenCastPath_ = reply.arguments().first().value<QDBusObjectPath>().path();
    recordMonitor();
  });
}

void MutterScreenCastSession::recordMonitor() {
  auto message = QDBusMessage::createMethodCall(kScreenCastService, screenCastPath_, kScreenCastSession,
                                                QStringLiteral("RecordMonitor"));
  // The cursor mode is sent as an unsigned integer, so the values of Cursor are part of the
  // protocol and must not be renumbered: Cursor::metadata goes out as 2.
  message << connector_
          << QVariantMap{{QStringLiteral("cursor-mode"), QVariant::fromValue(static_cast<unsigned>(cursor_))}};
  call(bus_, this, message, [this](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return fail("Cannot record the monitor: " + errorText(reply));
    }
    // Needed for the subscription below, and later by callers that place the pointer in this
    // stream's coordinates.
    streamPath_ = reply.arguments().first().value<QDBusObjectPath>().path();
    // Subscribed before `Start`, which is what makes Mutter announce the node.
    if (!bus_.connect(kScreenCastService, streamPath_, kScreenCastStream, QStringLiteral("PipeWireStreamAdded"),
                      this, SLOT(streamAdded(uint)))) {
      return fail("Cannot follow the monitor's stream.");
    }
    startRemoteDesktop();
  });
}

void MutterScreenCastSession::startRemoteDesktop() {
  // It is the remote-desktop session that is started; the tied screen-cast session gets no Start
  // of its own.
  call(bus_, this,
       QDBusMessage::createMethodCall(kRemoteDesktopService, remoteDesktopPath_, kRemoteDesktopSession,
                                      QStringLiteral("Start")),
       [this](const QDBusMessage& reply) {
         if (reply.type() != QDBusMessage::ReplyMessage) {
           return fail("Cannot start the remote-desktop session: " + errorText(reply));
         }
         // Mutter loses the first key event of a new session: a Shift tap takes that place.
         for (const bool pressed : {true, false}) {
           // The first round sends the press and the second the release, so Shift is not left held
           // down. Neither waits for a reply, and a failure here does not end the recording.
           auto key = QDBusMessage::createMethodCall(kRemoteDesktopService, remoteDesktopPath_,
                                                     kRemoteDesktopSession, QStringLiteral("NotifyKeyboardKeycode"));
           key << static_cast<uint>(kLeftShift) << pressed;
           bus_.send(key);
         }
       });
}

void MutterScreenCastSession::streamAdded(uint node) {
  // Ignores a node that comes after a reported failure, as well as a second announcement.
  if (done_) return;
  done_ = true;
  if (handlers_.onNode) handlers_.onNode(node);
}

void MutterScreenCastSession::sessionClosed() {
  // Before any outcome the close is itself the failure, so whoever waits for a node still gets an
  // answer. After one it goes to onClosed.
  if (!done_) return fail("The remote-desktop session closed.");
  if (handlers_.onClosed) handlers_.onClosed();
}

void MutterScreenCastSession::fail(const std::string& description) {
  // Several steps can fail in turn, for example a close followed by the error reply of a pending
  // call; the first description is the one reported. Nothing is stopped in Mutter here, that is
  // left to the destructor.
  if (done_) return;
  done_ = true;
  if (handlers_.onFailed) handlers_.onFailed(description);
}

}  // namespace tessline::platform::desktop
