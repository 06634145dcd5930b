/*
 * Wakes the display by D-Bus calls that block until answered, and counts a call as done only when
 * an ordinary reply comes back. The screen saver service is asked first, and its success ends the
 * matter; otherwise the monitors are switched on and an empty pointer motion is sent, and either
 * one is enough for success. Only the motion depends on a recording being attached to the shared
 * live session.
 */
#include "platform/linux/MutterDisplayWake.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace tessline::platform::desktop {

namespace {

const QString kDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

bool MutterDisplayWake::declareUserActivity(const std::string&) {
  if (screenSaverActivity()) return true;
  // Both, not the first that works: one turns the screen on, the other keeps it from going off
  // again at once.
  const bool on = monitorsOn();
  const bool active = remoteDesktopActivity();
  return on || active;
}

bool MutterDisplayWake::screenSaverActivity() {
  const QDBusMessage reply = bus_.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity")));
  // An absent service or a timeout comes back as an error message, not as an exception, so the
  // type is the test.
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool MutterDisplayWake::monitorsOn() {
  constexpr int kOn = 0;
  QDBusMessage set = QDBusMessage::createMethodCall(kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                                    kProperties, QStringLiteral("Set"));
  // Properties.Set takes its value as a D-Bus variant; a bare int would go out with another
  // signature.
  set << kDisplayConfig << QStringLiteral("PowerSaveMode") << QVariant::fromValue(QDBusVariant(kOn));
  if (bus_.call(set).type() != QDBusMessage::ReplyMessage) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                                    kProperties, QStringLiteral("Get"));
  get << kDisplayConfig << QStringLiteral("PowerSaveMode");
  const QDBusMessage reply = bus_.call(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant mode = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
  // An invalid QVariant converts to 0, which equals kOn, so without the validity check an
  // unreadable answer would pass for monitors that are on.
  return mode.isValid() && mode.toInt() == kOn;
}

bool MutterDisplayWake::remoteDesktopActivity() {
  const auto& target = live_->target();
  if (!target) return false;
  QDBusMessage motion = QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Mutter.RemoteDesktop"), target->remoteDesktopPath,
      QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("NotifyPointerMotionRelative"));
  // The zeros are written as doubles because Qt derives the D-Bus argument types from them.
  motion << 0.0 << 0.0;
  return bus_.call(motion).type() == QDBusMessage::ReplyMessage;
}

}  // namespace tessline::platform::desktop
