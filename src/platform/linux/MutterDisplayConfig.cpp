#include "platform/linux/MutterDisplayConfig.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariantMap>

#include <map>

namespace tessline::platform::desktop {

namespace {

struct MonitorKey {
  QString connector, vendor, product, serial;
};

MonitorKey readKey(const QDBusArgument& argument) {
  MonitorKey key;
  argument.beginStructure();
  argument >> key.connector >> key.vendor >> key.product >> key.serial;
  argument.endStructure();
  return key;
}

struct Physical {
  std::string displayName;
  int width = 0, height = 0;  // the current mode; 0 when none is current (the monitor is off)
};

struct Logical {
  int x = 0, y = 0;
  double scale = 1;
  bool primary = false;
};

// monitors: a((ssss)a(siiddada{sv})a{sv})
std::map<QString, Physical> readPhysical(const QDBusArgument& argument) {
  std::map<QString, Physical> result;
  argument.beginArray();
  while (!argument.atEnd()) {
    argument.beginStructure();
    const MonitorKey key = readKey(argument);
    Physical physical;
    argument.beginArray();
    while (!argument.atEnd()) {
      QString id;
      int width = 0, height = 0;
      double refresh = 0, preferredScale = 1;
      QList<double> scales;
      QVariantMap properties;
      argument.beginStructure();
      argument >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
      argument.endStructure();
      if (properties.value(QStringLiteral("is-current")).toBool()) {
        physical.width = width;
        physical.height = height;
      }
    }
    argument.endArray();
    QVariantMap properties;
    argument >> properties;
    argument.endStructure();
    physical.displayName = properties.value(QStringLiteral("display-name")).toString().toStdString();
    result[key.connector] = physical;
  }
  argument.endArray();
  return result;
}

// logical monitors: a(iiduba(ssss)a{sv})
std::map<QString, Logical> readLogical(const QDBusArgument& argument) {
  std::map<QString, Logical> result;
  argument.beginArray();
  while (!argument.atEnd()) {
    Logical logical;
    uint transform = 0;
    argument.beginStructure();
    argument >> logical.x >> logical.y >> logical.scale >> transform >> logical.primary;
    std::vector<QString> connectors;
    argument.beginArray();
    while (!argument.atEnd()) connectors.push_back(readKey(argument).connector);
    argument.endArray();
    QVariantMap properties;
    argument >> properties;
    argument.endStructure();
    for (const auto& connector : connectors) result[connector] = logical;
  }
  argument.endArray();
  return result;
}

}  // namespace

std::optional<MutterMonitors> MutterDisplayConfig::read() const {
  const QDBusMessage reply = bus_.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
      QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("GetCurrentState")));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 4) return std::nullopt;
  const auto physical = readPhysical(reply.arguments().at(1).value<QDBusArgument>());
  const auto logical = readLogical(reply.arguments().at(2).value<QDBusArgument>());
  const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().at(3));
  constexpr uint kPhysicalLayout = 2;
  const bool physicalLayout = properties.value(QStringLiteral("layout-mode")).toUInt() == kPhysicalLayout;
  std::vector<MutterMonitor> monitors;
  for (const auto& [connector, monitor] : physical) {
    const auto placed = logical.find(connector);
    // A monitor that is off (no current mode, no logical monitor) shows nothing to share.
    if (placed == logical.end() || monitor.width <= 0 || monitor.height <= 0) continue;
    monitors.push_back({connector.toStdString(), monitor.displayName, monitor.width, monitor.height,
                        placed->second.x, placed->second.y, physicalLayout, placed->second.scale,
                        placed->second.primary});
  }
  return MutterMonitors(std::move(monitors));
}

MutterMonitors MutterDisplayConfig::readOrNone() const {
  auto monitors = read();
  return monitors ? std::move(*monitors) : MutterMonitors({});
}

std::optional<Rect> MutterDisplayConfig::bounds(DisplayID display) const { return readOrNone().bounds(display); }

std::optional<Displays::Mode> MutterDisplayConfig::currentMode(DisplayID display) const {
  return readOrNone().currentMode(display);
}

DisplayID MutterDisplayConfig::mainDisplay() const { return readOrNone().mainDisplay().value_or(0); }

std::vector<Displays::Screen> MutterDisplayConfig::screens() const { return readOrNone().screens(); }

std::string MutterDisplayConfig::name(DisplayID display) const {
  const MutterMonitors monitors = readOrNone();
  const MutterMonitor* monitor = monitors.find(display);
  if (!monitor) return {};
  return monitor->displayName.empty() ? monitor->connector : monitor->displayName;
}

}  // namespace tessline::platform::desktop
