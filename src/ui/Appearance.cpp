/*
 * Translates the appearance choice to and from its stored name, and tracks whether the desktop
 * prefers dark through the settings portal on the session bus. The constructor subscribes first
 * and then reads the current value; both that reply and later signals go through unwrap and apply.
 * Listeners hear about later flips only, so they must read the initial state themselves.
 */
#include "ui/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace tessline::ui {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr unsigned kPrefersDark = 1;  // 0: no preference, 2: prefers light

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
  // The exact type check ends the loop at the first value that is not a D-Bus variant, however
  // deep the nesting.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

std::string_view name(CorvidaleAppearance appearance) {
  switch (appearance) {
    case CorvidaleAppearance::system: return "system";
    case CorvidaleAppearance::light: return "light";
    case CorvidaleAppearance::dark: return "dark";
  }
  return "system";
}

QString title(CorvidaleAppearance appearance) {
  switch (appearance) {
    case CorvidaleAppearance::system: return QStringLiteral("System");
    case CorvidaleAppearance::light: return QStringLiteral("Light");
    case CorvidaleAppearance::dark: return QStringLiteral("Dark");
  }
  return {};
}

std::optional<CorvidaleAppearance> appearanceNamed(std::string_view text) {
  // Matching against name() keeps reading and writing in step; it is case-sensitive, so "Dark"
  // finds nothing.
  for (CorvidaleAppearance appearance : appearances)
    if (name(appearance) == text) return appearance;
  return std::nullopt;
}

CorvidaleAppearance storedAppearance(const platform::Defaults& defaults) {
  const auto stored = defaults.text(std::string(appearanceKey));
  // A missing setting and an unrecognised one both fall back to following the system.
  if (!stored) return CorvidaleAppearance::system;
  return appearanceNamed(*stored).value_or(CorvidaleAppearance::system);
}

QColor colors::rgb(double r, double g, double b, double a) { return QColor::fromRgbF(r, g, b, a); }

DesktopColorScheme::DesktopColorScheme(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribing before the read means a change made in between still arrives as a signal. The slot
  // is looked up by this text at run time, so it must match the declared signature.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
  read << QString(kAppearanceGroup) << QString(kColorSchemeKey);
  // Blocks the constructing thread for up to 1000 ms; on an error or timeout the preference keeps
  // its initial value.
  const QDBusMessage reply = bus.call(read, QDBus::Block, 1000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    apply(unwrap(reply.arguments().first()).toUInt());
}

void DesktopColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // The signal also reports unrelated settings, which must not reach apply.
  if (group != kAppearanceGroup || key != kColorSchemeKey) return;
  const bool before = prefersDark_;
  apply(unwrap(value.variant()).toUInt());
  // Going from 0 to 2 leaves the flag false and emits nothing; 0 to 1 emits.
  if (before != prefersDark_) Q_EMIT changed();
}

void DesktopColorScheme::apply(unsigned scheme) { prefersDark_ = scheme == kPrefersDark; }

}  // namespace tessline::ui
