/*
 * Checks how LinuxPower::powerSupplySource tells mains, battery and UPS apart, without reading the
 * machine's own supplies. Each case writes a small tree of one-line files under /tmp, passes its
 * root in place of /sys and compares the answer; the tree's destructor removes the files when the
 * case ends. A last check passes a root that has no power supply folder.
 */
#include "platform/linux/LinuxPower.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using Source = Power::Source;

// A throw-away /sys with the power supplies given: name -> {file -> first line}.
class PowerSupplyTree {
 public:
  explicit PowerSupplyTree(const std::map<std::string, std::map<std::string, std::string>>& supplies,
                           bool withFolder = true) {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; each tree gets
    // a folder of its own.
    char pattern[] = "/tmp/tessline-power-XXXXXX";
    root_ = mkdtemp(pattern);
    // The root exists but class/power_supply does not, which must give nullopt; an existing but
    // empty folder gives mains, as the first case shows.
    if (!withFolder) return;
    fs::create_directories(root_ / "class" / "power_supply");
    for (const auto& [name, files] : supplies) {
      const fs::path folder = root_ / "class" / "power_supply" / name;
      fs::create_directories(folder);
      for (const auto& [file, line] : files) std::ofstream(folder / file) << line << "\n";
    }
  }
  ~PowerSupplyTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(PowerSupplySourceTest, MainsIsOnlineLineOrNoDischargingSystemBattery) {
  using Files = std::map<std::string, std::string>;
  const Files acOnline{{"type", "Mains"}, {"online", "1"}};
  const Files acOffline{{"type", "Mains"}, {"online", "0"}};
  const Files usbCharger{{"type", "USB"}, {"online", "1"}};
  const Files discharging{{"type", "Battery"}, {"status", "Discharging"}};
  const Files full{{"type", "Battery"}, {"status", "Full"}};
  // Differs from `discharging` only in its scope line, which marks a peripheral's battery: that
  // must not count as the machine running on battery.
  const Files mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  const Files upsDischarging{{"type", "UPS"}, {"status", "Discharging"}};
  struct Case {
    const char* name;
    std::map<std::string, Files> supplies;
    std::optional<Source> expected;
  };
  const Case cases[] = {
      {"no supplies at all: a desktop", {}, Source::mains},
      {"adapter online", {{"AC", acOnline}, {"BAT0", discharging}}, Source::mains},
      {"USB-C charger online", {{"ucsi-source-psy-1", usbCharger}, {"BAT0", discharging}}, Source::mains},
      {"unplugged laptop", {{"AC", acOffline}, {"BAT0", discharging}}, Source::battery},
      {"full battery, adapter not listed", {{"BAT0", full}}, Source::mains},
      {"only a mouse discharging", {{"hidpp_battery_0", mouse}}, Source::mains},
      {"desktop on its UPS", {{"ups0", upsDischarging}}, Source::ups},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerSupplyTree tree(c.supplies);
    EXPECT_EQ(LinuxPower::powerSupplySource(tree.root()), c.expected);
  }
  PowerSupplyTree missing({}, false);
  EXPECT_EQ(LinuxPower::powerSupplySource(missing.root()), std::nullopt);
}

}  // namespace
}  // namespace tessline::platform::desktop
