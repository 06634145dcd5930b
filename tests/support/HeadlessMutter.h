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

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HeadlessWayland.h"

namespace tessline::testing {

class HeadlessMutter final : public HeadlessWayland {
 public:
  static constexpr const char* kWaylandDisplay = "tessline-wayland";

  explicit HeadlessMutter(const std::string& monitorSize = "1920x1080") {
    if (!makeFolder("tessline-mutter")) return;
    busAddress_ = "unix:path=" + (folder() / "bus").string();

    dbus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
                  "dbus.log");
    if (!waitFor([&] { return std::filesystem::exists(folder() / "bus"); })) return;
    pipewire_ = start({"/usr/bin/pipewire"}, "pipewire.log");
    if (!waitFor([&] { return std::filesystem::exists(folder() / "pipewire-0"); })) return;
    wireplumber_ = start({"/usr/bin/wireplumber"}, "wireplumber.log");
    mutter_ = start({"/usr/bin/mutter", "--headless", "--virtual-monitor", monitorSize, "--wayland", "--no-x11",
                     std::string("--wayland-display=") + kWaylandDisplay},
                    "mutter.log");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), connectionName());
    ready_ = waitFor([&] {
      return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.ScreenCast"));
    });
  }

  ~HeadlessMutter() override {
    QDBusConnection::disconnectFromBus(connectionName());
    mutter_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    dbus_.reset();
  }

  // ready(): Mutter's screen-cast interface is on the bus.
  const std::filesystem::path& runtimeDir() const { return folder(); }
  const std::string& busAddress() const { return busAddress_; }
  // The environment of a client of this session (a Wayland program, a PipeWire consumer).
  std::vector<std::string> environment() const override {
    return {"PATH=/usr/bin:/bin", "HOME=" + folder().string(), "XDG_RUNTIME_DIR=" + folder().string(),
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, std::string("WAYLAND_DISPLAY=") + kWaylandDisplay};
  }
  // The session's runtime folder, PipeWire and bus, for a host that records and drives it.
  std::vector<std::string> sessionEnvironment() const override {
    return {std::string("WAYLAND_DISPLAY=") + kWaylandDisplay, "XDG_RUNTIME_DIR=" + folder().string(),
            "PIPEWIRE_RUNTIME_DIR=" + folder().string(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
  }

 private:
  QString connectionName() const { return QStringLiteral("headless-mutter-") + QString::fromStdString(folder().filename()); }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, const char* log) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = environment();
    options.errorLog = folder() / log;
    return std::make_unique<ChildProcess>(std::move(options));
  }

  std::string busAddress_;
  std::unique_ptr<ChildProcess> dbus_, pipewire_, wireplumber_, mutter_;
};

}  // namespace tessline::testing
