#pragma once

// What the headless Wayland desktops of the tests (HeadlessMutter, HeadlessSway) share: a folder
// of their own under /tmp that holds their sockets and logs and goes with them, the wait for them
// to come up, and starting a Wayland client on them. Header-only; made and destroyed on one thread.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace tessline::testing {

class HeadlessWayland {
 public:
  // A subclass stops its processes (its members go first), then the folder goes.
  virtual ~HeadlessWayland() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  HeadlessWayland(const HeadlessWayland&) = delete;
  HeadlessWayland& operator=(const HeadlessWayland&) = delete;

  // The compositor answers its clients.
  bool ready() const { return ready_; }
  // The environment of a client of this desktop (a Wayland program, a capture of the test's).
  virtual std::vector<std::string> environment() const = 0;
  // What a host and a viewer add to their own environment to run on this desktop.
  virtual std::vector<std::string> sessionEnvironment() const = 0;
  // What went wrong, for a failed start: the logs' folder.
  std::string logs() const { return folder_.string(); }

  // Starts `arguments`, a Qt Wayland client, on this desktop; its standard error goes to `errorLog`.
  std::unique_ptr<ChildProcess> startClient(std::vector<std::string> arguments,
                                            const std::filesystem::path& errorLog) const {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = environment();
    options.environment.push_back("QT_QPA_PLATFORM=wayland");
    options.errorLog = errorLog;
    return std::make_unique<ChildProcess>(std::move(options));
  }

 protected:
  HeadlessWayland() = default;

  // Makes the folder, /tmp/`prefix`-XXXXXX; false when it cannot.
  bool makeFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    return true;
  }
  const std::filesystem::path& folder() const { return folder_; }

  // Polls `condition` for up to 20 s, generous for a loaded machine.
  template <class Condition>
  static bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool ready_ = false;

 private:
  std::filesystem::path folder_;
};

// Waits until the client says a line starting with `shown` (it shows its window full-screen).
inline bool saysShown(ChildProcess& client, const std::string& shown = "shown") {
  return client.waitForLine([&](const std::string& line) { return line.rfind(shown, 0) == 0; }, std::chrono::seconds(20))
      .has_value();
}

}  // namespace tessline::testing
