/*
 * Carries the two calls to Mutter's display configuration over D-Bus and converts between its wire
 * format and the plain structs of MutterDisplayState. readMutterDisplayState checks the reply's
 * signature once, then readMonitors and readLogical walk the nested arrays in exactly that order,
 * without further checks. applyMutterLayout goes the other way: it copies a layout into
 * LogicalChoice and MonitorChoice, whose stream operators define what is sent, and registers these
 * types with Qt before the first call. Both calls block until an answer or an error comes.
 */
#include "platform/linux/MutterDisplayConfigCalls.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

namespace tessline::platform::desktop::mutterwire {

// ApplyMonitorsConfig's logical monitors: a(iiduba(ssa{sv})).
struct MonitorChoice {
  QString connector, mode;
  QVariantMap properties;
};
// applyMutterLayout fills this by position, so the field order counts there, while operator<<
// decides the order on the wire.
struct LogicalChoice {
  int x = 0, y = 0;
  double scale = 1;
  uint transform = 0;
  bool primary = false;
  QList<MonitorChoice> monitors;
};

// The structure and its three values give the signature (ssa{sv}); a value added, dropped or moved
// here changes the type, and the call would no longer match ApplyMonitorsConfig.
QDBusArgument& operator<<(QDBusArgument& out, const MonitorChoice& choice) {
  out.beginStructure();
  out << choice.connector << choice.mode << choice.properties;
  out.endStructure();
  return out;
}
// Nothing here reads a choice back, but qDBusRegisterMetaType needs both operators to exist.
const QDBusArgument& operator>>(const QDBusArgument& in, MonitorChoice& choice) {
  in.beginStructure();
  in >> choice.connector >> choice.mode >> choice.properties;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const LogicalChoice& choice) {
  out.beginStructure();
  out << choice.x << choice.y << choice.scale << choice.transform << choice.primary << choice.monitors;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, LogicalChoice& choice) {
  in.beginStructure();
  in >> choice.x >> choice.y >> choice.scale >> choice.transform >> choice.primary >> choice.monitors;
  in.endStructure();
  return in;
}

}  // namespace tessline::platform::desktop::mutterwire

// This macro belongs outside any namespace, hence the break in the namespaces here.
Q_DECLARE_METATYPE(tessline::platform::desktop::mutterwire::MonitorChoice)
Q_DECLARE_METATYPE(tessline::platform::desktop::mutterwire::LogicalChoice)

namespace tessline::platform::desktop {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");

// The argument is a cursor: each read moves it on, so all four strings are taken in order even
// where a caller keeps only the connector.
void readKey(const QDBusArgument& argument, QString& connector, QString& vendor, QString& product, QString& serial) {
  argument.beginStructure();
  argument >> connector >> vendor >> product >> serial;
  argument.endStructure();
}

// monitors: a((ssss)a(siiddada{sv})a{sv})
std::vector<MutterDisplayState::Monitor> readMonitors(const QDBusArgument& argument) {
  std::vector<MutterDisplayState::Monitor> result;
  argument.beginArray();
  while (!argument.atEnd()) {
    MutterDisplayState::Monitor monitor;
    QString connector, vendor, product, serial;
    argument.beginStructure();
    readKey(argument, connector, vendor, product, serial);
    argument.beginArray();
    while (!argument.atEnd()) {
      QString id;
      MutterDisplayState::Mode mode;
      QList<double> scales;
      QVariantMap properties;
      argument.beginStructure();
      argument >> id >> mode.width >> mode.height >> mode.refresh >> mode.preferredScale >> scales >> properties;
      argument.endStructure();
      mode.id = id.toStdString();
      mode.scales.assign(scales.begin(), scales.end());
      // A flag missing from the map gives an invalid variant, which reads as false.
      mode.current = properties.value(QStringLiteral("is-current")).toBool();
      mode.preferred = properties.value(QStringLiteral("is-preferred")).toBool();
      mode.interlaced = properties.value(QStringLiteral("is-interlaced")).toBool();
      monitor.modes.push_back(std::move(mode));
    }
    argument.endArray();
    QVariantMap properties;
    argument >> properties;
    argument.endStructure();
    monitor.connector = connector.toStdString();
    monitor.vendor = vendor.toStdString();
    monitor.product = product.toStdString();
    monitor.serial = serial.toStdString();
    // Without this property the name is empty, and MutterDisplayConfig::name falls back to the
    // connector.
    monitor.displayName = properties.value(QStringLiteral("display-name")).toString().toStdString();
    result.push_back(std::move(monitor));
  }
  argument.endArray();
  return result;
}

// logical monitors: a(iiduba(ssss)a{sv})
std::vector<MutterDisplayState::Logical> readLogical(const QDBusArgument& argument) {
  std::vector<MutterDisplayState::Logical> result;
  argument.beginArray();
  while (!argument.atEnd()) {
    MutterDisplayState::Logical logical;
    uint transform = 0;
    argument.beginStructure();
    argument >> logical.x >> logical.y >> logical.scale >> transform >> logical.primary;
    logical.transform = transform;
    argument.beginArray();
    while (!argument.atEnd()) {
      QString connector, vendor, product, serial;
      readKey(argument, connector, vendor, product, serial);
      logical.connectors.push_back(connector.toStdString());
    }
    argument.endArray();
    QVariantMap properties;
    argument >> properties;
    argument.endStructure();
    result.push_back(std::move(logical));
  }
  argument.endArray();
  return result;
}

}  // namespace

std::optional<MutterDisplayState> readMutterDisplayState(const QDBusConnection& bus) {
  const QDBusMessage reply = QDBusConnection(bus).call(QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("GetCurrentState")));
  // An error or a timeout is no ReplyMessage. The signature check is what allows the code below to
  // take four arguments by position and walk them blindly: another shape would be misread.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QStringLiteral(
          "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}")) {
    return std::nullopt;
  }
  MutterDisplayState state;
  state.serial = reply.arguments().at(0).toUInt();
  // Qt has no registered type for these nested arrays and hands them over as QDBusArgument, to be
  // walked by hand.
  state.monitors = readMonitors(reply.arguments().at(1).value<QDBusArgument>());
  state.logical = readLogical(reply.arguments().at(2).value<QDBusArgument>());
  const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().at(3));
  constexpr uint kPhysicalLayout = 2;
  // Missing, layout-mode reads as 0, so the layout counts as one in scaled units.
  state.physicalLayout = properties.value(QStringLiteral("layout-mode")).toUInt() == kPhysicalLayout;
  return state;
}

std::optional<std::string> applyMutterLayout(const QDBusConnection& bus, std::uint32_t serial,
                                             const MutterLayout& layout) {
  using mutterwire::LogicalChoice;
  using mutterwire::MonitorChoice;
  // Qt can marshal these structures and lists only once they are registered; the static runs this
  // on the first call alone.
  static const bool registered = [] {
    qDBusRegisterMetaType<MonitorChoice>();
    qDBusRegisterMetaType<QList<MonitorChoice>>();
    qDBusRegisterMetaType<LogicalChoice>();
    qDBusRegisterMetaType<QList<LogicalChoice>>();
    return true;
  }();
  (void)registered;
  QList<LogicalChoice> logical;
  for (const auto& l : layout.logical) {
    LogicalChoice choice{l.x, l.y, l.scale, l.transform, l.primary, {}};
    for (const auto& [connector, mode] : l.monitors)
      choice.monitors.push_back({QString::fromStdString(connector), QString::fromStdString(mode), {}});
    logical.push_back(std::move(choice));
  }
  constexpr uint kTemporary = 1;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                                     QStringLiteral("ApplyMonitorsConfig"));
  // The types must come out as uua(iiduba(ssa{sv}))a{sv}, hence the explicit uint and the variant
  // around the list.
  call << uint(serial) << kTemporary << QVariant::fromValue(logical) << QVariantMap{};
  const QDBusMessage reply = QDBusConnection(bus).call(call);
  if (reply.type() == QDBusMessage::ReplyMessage) return std::nullopt;
  const std::string description = reply.errorMessage().toStdString();
  // Any value returned means failure to the callers; the fallback only keeps its text from being
  // empty.
  return description.empty() ? std::string("Mutter did not answer") : description;
}

}  // namespace tessline::platform::desktop
