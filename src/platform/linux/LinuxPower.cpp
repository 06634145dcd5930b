/*
 * Keeps the machine from idling through a logind inhibitor and tells whether it runs on mains,
 * battery or a UPS. A hold is returned at once, while the inhibitor's descriptor arrives later
 * through the event loop. The power source is read synchronously instead: UPower is asked first,
 * and the kernel's power supply folder serves when UPower gives no usable answer. The bus
 * connection and the folder root are set at construction and used by both paths.
 */
#include "platform/linux/LinuxPower.h"

#include <fstream>
#include <string>
#include <system_error>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

namespace tessline::platform::desktop {
namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString upowerService = QStringLiteral("org.freedesktop.UPower");
const QString upowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString upowerDevice = QStringLiteral("org.freedesktop.UPower.Device");
// Bounds each call, not the whole query. With three devices, source() makes five calls (manager
// properties, device list, three property reads), so it can block for up to 2500 ms.
constexpr int queryTimeoutMilliseconds = 500;

// UPower's device types and states.
constexpr uint linePowerType = 1, batteryType = 2, upsType = 3;
constexpr uint dischargingState = 2;

// The inhibitor's descriptor, once logind has answered. Shared with the pending answer, which
// holds it weakly: a hold gone before the answer lets the descriptor close with the reply.
struct Inhibitor {
  QDBusUnixFileDescriptor descriptor;
};

// Has no release method: destroying the hold drops the Inhibitor, which closes the descriptor, and
// logind lifts the inhibition once that is closed.
class LogindHold final : public Power::Hold {
 public:
  explicit LogindHold(std::shared_ptr<Inhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

 private:
  std::shared_ptr<Inhibitor> inhibitor_;
};

// Blocks the calling thread until the answer or the timeout. Failures come back as an error
// message, so callers must check the type before reading arguments. With auto-start off, an absent
// UPower gives an error instead of being launched.
QDBusMessage call(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(upowerService, path, interface, method);
  message.setArguments(arguments);
  message.setAutoStartService(false);
  return bus.call(message, QDBus::Block, queryTimeoutMilliseconds);
}

std::optional<QVariantMap> allProperties(const QDBusConnection& bus, const QString& path, const QString& interface) {
  const QDBusMessage reply = call(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("GetAll"), {interface});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return qdbus_cast<QVariantMap>(reply.arguments().front());
}

// A missing or empty file gives an empty string, which matches none of the values compared below.
// The line break is dropped, so a file holding "1" and a newline equals "1".
std::string firstLine(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::string line;
  std::getline(stream, line);
  return line;
}

}  // namespace

LinuxPower::LinuxPower() : LinuxPower(QDBusConnection::systemBus(), "/sys") {}

// Another root redirects the file lookup: "/tmp/x" makes it read "/tmp/x/class/power_supply".
LinuxPower::LinuxPower(QDBusConnection systemBus, std::filesystem::path sysRoot)
    : systemBus_(std::move(systemBus)), sysRoot_(std::move(sysRoot)) {}

// Never returns null and does not wait for logind. Without a bus, or when logind refuses, the
// caller gets a hold with no descriptor behind it.
std::unique_ptr<Power::Hold> LinuxPower::holdAwake(std::string_view reason) {
  auto inhibitor = std::make_shared<Inhibitor>();
  if (systemBus_.isConnected()) {
    QDBusMessage message = QDBusMessage::createMethodCall(login1Service, QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"),
                                                          QStringLiteral("Inhibit"));
    // The argument order is fixed by logind: what, who, why, mode. The reason's size is passed
    // explicitly because a string_view need not end in a null character.
    message << QStringLiteral("idle") << QStringLiteral("Tessline")
            << QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())) << QStringLiteral("block");
    message.setAutoStartService(false);
    // The parent owns the watcher, so if it goes first, the pending watcher goes too and the
    // callback never runs.
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(message), questions_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [weak = std::weak_ptr<Inhibitor>(inhibitor)](QDBusPendingCallWatcher* done) {
                       // Deferred because the watcher is still emitting this signal and is read on
                       // the next line.
                       done->deleteLater();
                       const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                       if (!reply.isValid()) return;
                       if (auto held = weak.lock()) held->descriptor = reply.value();
                     });
  }
  return std::make_unique<LogindHold>(std::move(inhibitor));
}

std::optional<Power::Source> LinuxPower::source() const {
  if (auto answer = upowerSource()) return answer;
  return powerSupplySource(sysRoot_);
}

std::optional<Power::Source> LinuxPower::upowerSource() const {
  if (!systemBus_.isConnected()) return std::nullopt;
  const auto manager = allProperties(systemBus_, upowerPath, upowerService);
  // Without this check a missing property would read as false and be reported as mains; nullopt
  // lets source() try the folder instead.
  if (!manager || !manager->contains(QStringLiteral("OnBattery"))) return std::nullopt;
  const bool onBattery = manager->value(QStringLiteral("OnBattery")).toBool();

  bool batteryDischarging = false, upsDischarging = false;
  const QDBusMessage devices = call(systemBus_, upowerPath, upowerService, QStringLiteral("EnumerateDevices"));
  if (devices.type() == QDBusMessage::ReplyMessage && !devices.arguments().isEmpty()) {
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(devices.arguments().front())) {
      const auto device = allProperties(systemBus_, path.path(), upowerDevice);
      // A device can vanish between the listing and this read; the others still count.
      if (!device) continue;
      const uint type = device->value(QStringLiteral("Type")).toUInt();
      const bool discharging = device->value(QStringLiteral("State")).toUInt() == dischargingState;
      // An online line supply settles the matter at once, even when the manager reported battery.
      if (type == linePowerType && device->value(QStringLiteral("Online")).toBool()) return Source::mains;
      // A mouse's or a phone's battery does not power the machine.
      if (type == batteryType && device->value(QStringLiteral("PowerSupply")).toBool() && discharging)
        batteryDischarging = true;
      if (type == upsType && discharging) upsDischarging = true;
    }
  }
  if (!onBattery) return Source::mains;
  // UPS only when it alone discharges. If both discharge, or no device does, the answer is
  // battery, as the manager said.
  return upsDischarging && !batteryDischarging ? Source::ups : Source::battery;
}

// Follows the same precedence without a manager: online supply, battery, UPS. With "Mains" at
// online "0" and a "Battery" that is "Discharging" and has no scope file, the result is battery.
std::optional<Power::Source> LinuxPower::powerSupplySource(const std::filesystem::path& sysRoot) {
  const std::filesystem::path folder = sysRoot / "class" / "power_supply";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  bool batteryDischarging = false, upsDischarging = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string type = firstLine(entry.path() / "type");
    if ((type == "Mains" || type == "USB") && firstLine(entry.path() / "online") == "1") return Source::mains;
    const bool discharging = firstLine(entry.path() / "status") == "Discharging";
    // "Device" scope marks a peripheral's battery (a mouse, a headset).
    if (type == "Battery" && firstLine(entry.path() / "scope") != "Device" && discharging) batteryDischarging = true;
    if (type == "UPS" && discharging) upsDischarging = true;
  }
  if (batteryDischarging) return Source::battery;
  if (upsDischarging) return Source::ups;
  // Reached when nothing discharges, as on a desktop machine whose folder is empty.
  return Source::mains;
}

}  // namespace tessline::platform::desktop
