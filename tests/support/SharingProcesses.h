#pragma once

// The two programs of an end-to-end run, as the tests and the bench drive them: the headless host
// (`tessline-host --headless --events json`, one JSON object a line) and the reference viewer
// (`tessline-viewer`), each a ChildProcess inside the run's network namespace, both with the
// environment of one RunFolders. Header-only.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

namespace tessline::testing {

// A temporary folder with the home, settings, state and run-time folders of one run, removed
// with everything in it when the object goes.
class RunFolders {
 public:
  RunFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessline-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    root_ = pattern;
    for (const char* name : {"home", "config", "state", "data", "cache", "runtime", "pictures"})
      std::filesystem::create_directories(root_ / name);
    chmod((root_ / "runtime").c_str(), 0700);
  }
  ~RunFolders() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  RunFolders(const RunFolders&) = delete;
  RunFolders& operator=(const RunFolders&) = delete;

  bool made() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path pictures() const { return root_ / "pictures"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }

  // Nothing of the machine's own session: own home and XDG folders, the given X display, and a
  // session bus address that leads nowhere (so that nothing starts one on the side), unless
  // `extra` names one. Sanitizer
  // settings are passed on, so that instrumented programs use the project's suppressions.
  std::vector<std::string> environment(const std::string& display,
                                       const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> entries = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + (root_ / "home").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_STATE_HOME=" + (root_ / "state").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + runtime().string(),
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-session-bus").string(),
    };
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    // An extra entry replaces the one of the same name: the first of two would win.
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(entries, [&](const std::string& existing) { return existing.rfind(name, 0) == 0; });
      entries.push_back(entry);
    }
    return entries;
  }

 private:
  std::filesystem::path root_;
};

// `tessline-host --headless --events json ARGUMENTS`.
class HostProcess {
 public:
  // `terminal`: its standard input is a terminal of its own, typed on through `process().type`.
  HostProcess(const std::string& binDirectory, const std::string& networkNamespace,
              std::vector<std::string> environment, const std::vector<std::string>& arguments,
              const std::filesystem::path& errorLog, bool terminal = false)
      : process_(ChildProcess::Options{commandLine(binDirectory, arguments), std::move(environment),
                                       networkNamespace, errorLog, {}, terminal}) {}

  ChildProcess& process() { return process_; }

  // Waits for "Ready to pair" at or after line `from` (a run with --repeat shares again after each
  // viewer) and takes the pairing code and port printed since `from`.
  bool waitUntilReady(ChildProcess::Clock::duration limit, std::size_t from = 0) {
    const auto ready = waitForEvent([](const nlohmann::json& event) { return event.value("phase", "") == "Ready to pair"; },
                                    limit, from);
    if (!ready) return false;
    pairingCode_.clear();
    port_ = 0;
    const auto lines = process_.lines();
    for (std::size_t i = from; i <= *ready; ++i) {
      const auto event = nlohmann::json::parse(lines[i].text, nullptr, false);
      if (!event.is_object()) continue;
      if (event.contains("pairingCode")) pairingCode_ = event["pairingCode"].get<std::string>();
      if (event.contains("listening")) port_ = event["listening"].value("port", 0);
    }
    return !pairingCode_.empty() && port_ != 0;
  }

  const std::string& pairingCode() const { return pairingCode_; }
  std::uint16_t port() const { return port_; }

  // The line index of the first event at or after `from` that `matches`.
  std::optional<std::size_t> waitForEvent(const std::function<bool(const nlohmann::json&)>& matches,
                                          ChildProcess::Clock::duration limit, std::size_t from = 0) {
    return process_.waitForLine(
        [&](const std::string& line) {
          const auto event = nlohmann::json::parse(line, nullptr, false);
          return event.is_object() && matches(event);
        },
        limit, from);
  }

  std::optional<std::size_t> waitForDetail(const std::string& detail, ChildProcess::Clock::duration limit,
                                           std::size_t from = 0) {
    return waitForEvent([&](const nlohmann::json& event) { return event.value("detail", "") == detail; }, limit,
                        from);
  }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> parsed;
    for (const auto& line : process_.lines()) {
      auto event = nlohmann::json::parse(line.text, nullptr, false);
      if (event.is_object()) parsed.push_back(std::move(event));
    }
    return parsed;
  }

  // The last detail the host printed.
  std::string lastDetail() const {
    std::string detail;
    for (const auto& event : events())
      if (event.contains("detail")) detail = event["detail"].get<std::string>();
    return detail;
  }

 private:
  static std::vector<std::string> commandLine(const std::string& binDirectory, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {binDirectory + "/tessline-host", "--headless", "--events", "json"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }

  ChildProcess process_;
  std::string pairingCode_;
  std::uint16_t port_ = 0;
};

// `tessline-viewer CODE --connect HOST:PORT --json --verbose ARGUMENTS`: every message it gets is
// a line, so the moment each arrived is known.
class ViewerProcess {
 public:
  struct Picture {
    int number = 0;  // 1, 2, …: DIR/picture-NNNN.jpg when saving
    ChildProcess::Clock::time_point at;
  };
  struct PointerPacket {
    std::vector<std::uint8_t> bytes;
    ChildProcess::Clock::time_point at;
  };

  ViewerProcess(const std::string& binDirectory, const std::string& networkNamespace,
                std::vector<std::string> environment, const std::string& pairingCode, const std::string& host,
                std::uint16_t port, const std::vector<std::string>& arguments, const std::filesystem::path& errorLog)
      : process_(ChildProcess::Options{commandLine(binDirectory, pairingCode, host, port, arguments),
                                       std::move(environment), networkNamespace, errorLog}) {}

  ChildProcess& process() { return process_; }

  // The closing figures; none before the viewer printed them.
  std::optional<nlohmann::json> figures() const {
    for (const auto& line : process_.lines()) {
      if (line.text.rfind("{\"figures\":", 0) != 0) continue;
      auto parsed = nlohmann::json::parse(line.text, nullptr, false);
      if (parsed.is_object()) return parsed["figures"];
    }
    return std::nullopt;
  }

  std::vector<nlohmann::json> statuses() const { return objectsAfter("status "); }
  // The answers to its desk requests (--desk), in order.
  std::vector<nlohmann::json> deskReplies() const { return objectsAfter("deskReply "); }

  std::optional<ChildProcess::Clock::time_point> firstStatusAt() const {
    for (const auto& line : process_.lines())
      if (line.text.rfind("status ", 0) == 0) return line.at;
    return std::nullopt;
  }

  std::vector<Picture> pictures() const {
    std::vector<Picture> found;
    for (const auto& line : process_.lines()) {
      int number = 0;
      if (std::sscanf(line.text.c_str(), "picture %d ", &number) == 1) found.push_back({number, line.at});
    }
    return found;
  }

  std::vector<PointerPacket> pointerPackets() const {
    std::vector<PointerPacket> found;
    for (const auto& line : process_.lines()) {
      if (auto bytes = pointerBytes(line.text)) found.push_back({std::move(*bytes), line.at});
    }
    return found;
  }

  // The payload of a "pointer HEX" line.
  static std::optional<std::vector<std::uint8_t>> pointerBytes(const std::string& line) {
    if (line.rfind("pointer ", 0) != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const std::string hex = line.substr(8);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }

 private:
  // The JSON objects of the lines that start with `prefix`.
  std::vector<nlohmann::json> objectsAfter(const std::string& prefix) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : process_.lines()) {
      if (line.text.rfind(prefix, 0) != 0) continue;
      auto parsed = nlohmann::json::parse(line.text.substr(prefix.size()), nullptr, false);
      if (parsed.is_object()) found.push_back(std::move(parsed));
    }
    return found;
  }

  static std::vector<std::string> commandLine(const std::string& binDirectory, const std::string& pairingCode,
                                              const std::string& host, std::uint16_t port,
                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {binDirectory + "/tessline-viewer", pairingCode, "--connect",
                                     host + ":" + std::to_string(port), "--json", "--verbose"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }

  ChildProcess process_;
};

}  // namespace tessline::testing
