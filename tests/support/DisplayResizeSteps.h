#pragma once

// The steps the display-resize end-to-end tests share, whatever desktop the host resizes (an Xorg
// through RandR, a wlroots compositor): a viewer that asks for the smallest offered size, the
// wait until a session info shows it applied, the viewer leaving, and the host killed.
// Header-only.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "SharingProcesses.h"

namespace tessline::testing {

struct DesktopSize {
  int width = 0, height = 0;
  bool operator==(const DesktopSize&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DesktopSize& size) {
  return out << size.width << "x" << size.height;
}

// The size the viewer chose: its "setDesktopMode ID WxH" line.
struct DesktopChoice {
  std::int32_t id = 0;
  DesktopSize size;
};

inline constexpr const char* kViewerDisconnected = "The viewer disconnected. Start sharing for a fresh pairing code.";

// A viewer of `host` that switches to the smallest offered size, then stays `linger` seconds.
inline std::unique_ptr<ViewerProcess> startResizingViewer(const std::string& bin, const std::string& network,
                                                          const std::vector<std::string>& environment,
                                                          const HostProcess& host, double linger,
                                                          const std::filesystem::path& log) {
  return std::make_unique<ViewerProcess>(
      bin, network, environment, host.pairingCode(), NetworkNamespace::hostAddress, host.port(),
      std::vector<std::string>{"--pictures", "2", "--desktop-mode", "smallest", "--linger", std::to_string(linger),
                               "--timeout", std::to_string(linger + 30)},
      log);
}

// Waits until the viewer chose a size and a session info shows it active at that size.
inline std::optional<DesktopChoice> waitUntilApplied(ViewerProcess& viewer,
                                                     ChildProcess::Clock::duration limit = std::chrono::seconds(20)) {
  const std::regex chosen(R"(^setDesktopMode (-?\d+) (\d+)x(\d+)$)");
  const auto line =
      viewer.process().waitForLine([&](const std::string& text) { return std::regex_match(text, chosen); }, limit);
  if (!line) {
    ADD_FAILURE() << "the viewer chose no size:\n" << viewer.process().transcript();
    return std::nullopt;
  }
  const std::string text = viewer.process().lines()[*line].text;
  std::smatch match;
  std::regex_match(text, match, chosen);
  const DesktopChoice choice{static_cast<std::int32_t>(std::stol(match[1])), {std::stoi(match[2]), std::stoi(match[3])}};
  const std::string active = "\"activeDesktopModeID\":" + std::to_string(choice.id);
  const std::string width = "\"desktopWidth\":" + std::to_string(choice.size.width);
  if (!viewer.process().waitForLine(
          [&](const std::string& status) {
            return status.rfind("status ", 0) == 0 && status.find(active) != std::string::npos &&
                   status.find(width) != std::string::npos;
          },
          limit, *line)) {
    ADD_FAILURE() << "no session info shows the chosen size active:\n" << viewer.process().transcript();
    return std::nullopt;
  }
  return choice;
}

// The viewer ends its session by itself (its linger over), and the host, run with --repeat, is
// ready to pair again.
inline ::testing::AssertionResult viewerLeavesAndHostIsReadyAgain(ViewerProcess& viewer, HostProcess& host) {
  using namespace std::chrono_literals;
  const auto viewerExit = viewer.process().waitExit(30s);
  if (!viewerExit || !WIFEXITED(*viewerExit) || WEXITSTATUS(*viewerExit) != 0)
    return ::testing::AssertionFailure() << "the viewer did not end well:\n" << viewer.process().transcript();
  const auto left = host.waitForDetail(kViewerDisconnected, 10s);
  if (!left) return ::testing::AssertionFailure() << "the host did not see the viewer leave:\n" << host.process().transcript();
  if (!host.waitUntilReady(20s, *left))
    return ::testing::AssertionFailure() << "the host is not ready to pair again:\n" << host.process().transcript();
  return ::testing::AssertionSuccess();
}

// SIGKILL, and its end seen: nothing of the host's own runs after it.
inline ::testing::AssertionResult killHost(HostProcess& host) {
  using namespace std::chrono_literals;
  host.process().signal(SIGKILL);
  const auto hostExit = host.process().waitExit(10s);
  if (hostExit && WIFSIGNALED(*hostExit) && WTERMSIG(*hostExit) == SIGKILL) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the host did not die of the kill:\n" << host.process().transcript();
}

}  // namespace tessline::testing
