#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "platform/Power.h"

namespace tessline::platform::desktop {

// Power on a Linux desktop.
// - A hold is a logind idle inhibitor: `Inhibit("idle", "Tessline", reason, "block")` on the
//   system bus, asked without waiting; the file descriptor logind answers with is kept until the
//   hold goes, and closing it ends the inhibitor. A hold dropped before the answer closes the
//   descriptor when it arrives. Without logind a hold holds nothing.
// - The source comes from UPower (on the system bus): mains when a line-power device is online
//   or UPower says the machine is not on battery (a desktop with no battery at all); otherwise a
//   UPS when a UPS is what discharges, else the battery. When UPower does not answer, from the
//   kernel's <sysfs>/class/power_supply: mains when a mains or USB supply is online or no system
//   battery discharges, a UPS or the battery when one discharges; none when that folder is not
//   there either.
// Main loop only, after the QCoreApplication. Each source query waits at most 500 ms per call.
class LinuxPower final : public Power {
 public:
  // The process's system bus and the kernel's /sys.
  LinuxPower();
  LinuxPower(QDBusConnection systemBus, std::filesystem::path sysRoot);

  std::unique_ptr<Hold> holdAwake(std::string_view reason) override;
  std::optional<Source> source() const override;

  // The two sources on their own, for tests.
  std::optional<Source> upowerSource() const;
  static std::optional<Source> powerSupplySource(const std::filesystem::path& sysRoot);

 private:
  QDBusConnection systemBus_;
  std::filesystem::path sysRoot_;
  // Parent of the inhibitor questions still out. A hold's descriptor arriving after we are gone
  // is closed with its reply.
  std::unique_ptr<QObject> questions_ = std::make_unique<QObject>();
};

}  // namespace tessline::platform::desktop
