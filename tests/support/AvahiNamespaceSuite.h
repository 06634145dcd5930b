#pragma once

// A suite whose test process enters a private network namespace of its own, with only lo and a
// veth pair (our end carrying the default route, so that it is the primary network), a system
// bus and an Avahi daemon announcing on our end alone, and one Xvfb display: no announcement
// leaves the machine. Set up once for the suite, since a process enters a namespace once and the
// daemon keeps fixed run-time paths. Needs root. Header-only.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../XvfbServer.h"
#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "PrivateAvahi.h"
#include "SharingProcesses.h"

namespace tessline::testing {

class AvahiNamespaceSuite : public ::testing::Test {
 protected:
  // Where the suite lives: the veth ends `<link>0` (ours) and `<link>1`, the addresses
  // `<subnet>.1` and `<subnet>.2`, a temporary folder named after `folder`.
  struct Place {
    std::string link;
    std::string subnet;
    std::string folder;
  };

  static inline const std::string bin = TESSLINE_BIN_DIR;

  // For the derived suite's SetUpTestSuite.
  static void setUpSuite(const Place& place) {
    if (geteuid() != 0) return skip("a private network namespace needs root");
    for (const char* program : {"avahi-daemon", "dbus-daemon", "dbus-send", "Xvfb", "ip"})
      if (runCommand(std::string("command -v ") + program).first != 0)
        return skip(std::string(program) + " is not installed");
    for (const char* program : {"tessline-host", "tessline-viewer"})
      if (!std::filesystem::exists(bin + "/" + program))
        return skip(std::string(program) + " is not built in " + bin);
    if (unshare(CLONE_NEWNET) != 0) return fail("unshare(CLONE_NEWNET) failed");
    const std::string ours = place.link + "0", peer = place.link + "1";
    if (auto [status, output] =
            runCommand("ip link set lo up && ip link add " + ours + " type veth peer name " + peer + " && ip addr add " +
                       place.subnet + ".1/24 dev " + ours + " && ip addr add " + place.subnet + ".2/24 dev " + peer +
                       " && ip link set " + ours + " multicast on up && ip link set " + peer +
                       " up && ip route add default via " + place.subnet + ".2 dev " + ours);
        status != 0)
      return fail("could not set up the namespace's interfaces: " + output);
    dir_ = std::filesystem::temp_directory_path() / ("tessline-" + place.folder + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    if (auto error = avahi_.start(dir_, ours)) return fail(*error);
    xvfb_ = std::make_unique<XvfbServer>();
    if (xvfb_->name().empty()) return fail("Xvfb did not start");
  }

  static void TearDownTestSuite() {
    xvfb_.reset();
    avahi_.stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_TRUE(folders_.made());
  }

  // A run's environment on the suite's display, with `busAddress` as the system bus.
  std::vector<std::string> environment(const std::string& busAddress) const {
    return folders_.environment(xvfb_->name(), {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress});
  }
  // The private system bus, where the suite's Avahi daemon is.
  static const std::string& avahiBus() { return avahi_.busAddress(); }

  // The next viewer's log file in the run's folder.
  std::filesystem::path nextViewerLog() { return folders_.root() / ("viewer-" + std::to_string(++viewers_) + ".log"); }

  static int exitCode(ChildProcess& process, ChildProcess::Clock::duration limit) {
    const auto status = process.waitExit(limit);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  RunFolders folders_;
  std::unique_ptr<HostProcess> host_;

 private:
  static void skip(std::string reason) { skipReason_ = std::move(reason); }
  static void fail(std::string reason) { failure_ = std::move(reason); }

  int viewers_ = 0;

  static inline std::filesystem::path dir_;
  static inline PrivateAvahi avahi_;
  static inline std::unique_ptr<XvfbServer> xvfb_;
  static inline std::string skipReason_, failure_;
};

}  // namespace tessline::testing
