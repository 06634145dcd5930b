#pragma once

// A wlroots desktop of the test's own, without a screen: sway on wlroots' headless backend and
// pixman renderer with one 1920 × 1080 output (HEADLESS-1), no input devices and no Xwayland.
//
// sway will not run as root, and the tests do: when this process is root, sway runs as `nobody`
// (setpriv, no supplementary groups), in a folder of its own that `nobody` owns. Root reaches
// its socket by path all the same, so clients get WAYLAND_DISPLAY as the socket's full path and
// a runtime folder of their own (Qt insists that the runtime folder is the user's). Run as
// another user, sway simply runs as that user.
//
// The object owns the process and the folders (HeadlessWayland): it stops sway and removes them
// when it goes.
// Header-only; made and destroyed on one thread.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HeadlessWayland.h"

namespace tessline::testing {

class HeadlessSway final : public HeadlessWayland {
 public:
  static constexpr const char* kOutput = "HEADLESS-1";

  HeadlessSway() {
    if (!makeFolder("tessline-sway")) return;
    ::chmod(folder().c_str(), 0755);  // `nobody` goes through it to its own folder
    compositorDir_ = folder() / "compositor";
    clientDir_ = folder() / "client";
    std::filesystem::create_directory(compositorDir_);
    std::filesystem::create_directory(clientDir_);
    ::chmod(clientDir_.c_str(), 0700);
    {
      std::ofstream config(compositorDir_ / "config");
      config << "xwayland disable\n"
             << "default_border none\n"
             << "output " << kOutput << " mode 1920x1080 position 0 0\n";
    }
    std::vector<std::string> arguments = {"/usr/bin/sway", "-c", (compositorDir_ / "config").string()};
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) return;
      for (const auto& path : {compositorDir_, compositorDir_ / "config"}) {
        if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      }
      ::chmod(compositorDir_.c_str(), 0700);
      arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                           "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    }
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + compositorDir_.string(),
                           "XDG_RUNTIME_DIR=" + compositorDir_.string(), "WLR_BACKENDS=headless",
                           "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
    options.errorLog = folder() / "sway.log";
    sway_ = std::make_unique<ChildProcess>(std::move(options));
    ready_ = waitFor([&] { return findSocket() && answers(); });
  }

  // ready(): sway listens and answers a client.
  // The socket's full path, as WAYLAND_DISPLAY takes it.
  const std::string& waylandDisplay() const { return socket_; }
  // The environment of a client of this desktop (a Wayland program, the host).
  std::vector<std::string> environment() const override {
    return {"PATH=/usr/bin:/bin", "HOME=" + clientDir_.string(), "XDG_RUNTIME_DIR=" + clientDir_.string(),
            "WAYLAND_DISPLAY=" + socket_};
  }
  // The socket alone: a host and a viewer keep the runtime folders of their own run.
  std::vector<std::string> sessionEnvironment() const override { return {"WAYLAND_DISPLAY=" + socket_}; }
  const std::filesystem::path& clientDir() const { return clientDir_; }

 private:
  bool findSocket() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(compositorDir_, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("wayland-", 0) == 0 && entry.is_socket()) {
        socket_ = entry.path().string();
        return true;
      }
    }
    return false;
  }

  bool answers() const {
    wl_display* display = wl_display_connect(socket_.c_str());
    if (!display) return false;
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return answered;
  }

  std::filesystem::path compositorDir_, clientDir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> sway_;
};

}  // namespace tessline::testing
