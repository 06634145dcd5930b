#pragma once

// A GNOME Wayland session of the test's own, without a screen: a session D-Bus daemon listening on
// a socket path (so that a test network namespace reaches it too), PipeWire and WirePlumber
// (without WirePlumber a screen-cast stream is made but nothing links to it) and
// `mutter --headless` with one virtual monitor, all in a private XDG_RUNTIME_DIR. The object owns
// the processes and the folder: it stops them in reverse order and removes the folder when it
// goes. Header-only; made and destroyed on one thread.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace tessline::testing {

class HeadlessMutter {
 public:
  static constexpr const char* kWaylandDisplay = "tessline-wayland";

  explicit HeadlessMutter(const std::string& monitorSize = "1920x1080") {
    char folder[] = "/tmp/tessline-mutter-XXXXXX";
    if (!::mkdtemp(folder)) return;
    runtimeDir_ = folder;
    busAddress_ = "unix:path=" + (runtimeDir_ / "bus").string();

    dbus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
                  "dbus.log");
    if (!waitFor([&] { return std::filesystem::exists(runtimeDir_ / "bus"); })) return;
    pipewire_ = start({"/usr/bin/pipewire"}, "pipewire.log");
    if (!waitFor([&] { return std::filesystem::exists(runtimeDir_ / "pipewire-0"); })) return;
    wireplumber_ = start({"/usr/bin/wireplumber"}, "wireplumber.log");
    mutter_ = start({"/usr/bin/mutter", "--headless", "--virtual-monitor", monitorSize, "--wayland", "--no-x11",
                     std::string("--wayland-display=") + kWaylandDisplay},
                    "mutter.log");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), connectionName());
    ready_ = waitFor([&] {
      return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.ScreenCast"));
    });
  }

  ~HeadlessMutter() {
    QDBusConnection::disconnectFromBus(connectionName());
    mutter_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    dbus_.reset();
    std::error_code ignored;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ignored);
  }

  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // Mutter's screen-cast interface is on the bus.
  bool ready() const { return ready_; }
  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  const std::string& busAddress() const { return busAddress_; }
  // The environment of a client of this session (a Wayland program, a PipeWire consumer).
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + runtimeDir_.string(), "XDG_RUNTIME_DIR=" + runtimeDir_.string(),
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, std::string("WAYLAND_DISPLAY=") + kWaylandDisplay};
  }
  // What went wrong, for a failed start: the logs' folder.
  std::string logs() const { return runtimeDir_.string(); }

 private:
  QString connectionName() const { return QStringLiteral("headless-mutter-") + QString::fromStdString(runtimeDir_.filename()); }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, const char* log) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = environment();
    options.errorLog = runtimeDir_ / log;
    return std::make_unique<ChildProcess>(std::move(options));
  }

  template <class Condition>
  static bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::filesystem::path runtimeDir_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> dbus_, pipewire_, wireplumber_, mutter_;
  bool ready_ = false;
};

}  // namespace tessline::testing
