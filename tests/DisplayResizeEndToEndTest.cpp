// The viewer changes the shared display's desktop size, end to end: the real headless host shares
// a headless Xorg on the dummy driver (Xvfb cannot change modes), the reference viewer picks a
// size from the session info and asks for it over real TLS, and xrandr tells what the display
// really does. Host and viewer run in a network namespace of the test's own.
//
// The size must hold while the viewer is connected and come back when the session ends, when the
// host is stopped, within two seconds of a kill of the host (its guardian puts it back), and
// (through the journal) at the next start when the guardian was killed too.
//
// Needs root (Xorg, network namespaces), Xorg with the dummy driver, xrandr, ip, and the
// programs built beside this one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "XorgDummySuite.h"
#include "support/ChildProcess.h"
#include "support/DisplayResizeSteps.h"
#include "support/NetworkNamespace.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSharingStopped = "Sharing stopped. Your pairing code has expired.";

class DisplayResizeEndToEndTest : public XorgDummySuite {
 protected:
  static inline const std::string bin = TESSLINE_BIN_DIR;

  static void SetUpTestSuite() {
    std::string missing;
    if (XorgDummyServer::findProgram("ip").empty()) missing = "needs the ip program";
    for (const char* program : {"tessline-host", "tessline-viewer"})
      if (missing.empty() && !fs::exists(bin + "/" + program)) missing = std::string(program) + " is not built in " + bin;
    startServer(missing);
  }

  void SetUp() override {
    XorgDummySuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(displaySize(), kOriginal) << "every test starts from the configured size";
    ASSERT_TRUE(folders_.made());
    NetworkNamespace::removeLeftovers("resize");
    std::string failure;
    network_ = NetworkNamespace::make("resize", failure);
    ASSERT_TRUE(network_) << failure;
  }

  void TearDown() override {
    viewers_.clear();
    hosts_.clear();
    network_.reset();
    if (server_ && !server_->name().empty()) configuredMode();
  }

  // The mode DUMMY0 shows now, as xrandr reports it.
  std::optional<DesktopSize> displaySize() const {
    const std::string listing = xrandr("--current");
    std::smatch match;
    if (!std::regex_search(listing, match, std::regex(R"(DUMMY0 connected (?:primary )?(\d+)x(\d+)\+)")))
      return std::nullopt;
    return DesktopSize{std::stoi(match[1]), std::stoi(match[2])};
  }

  // Where the host owes its change while one is applied ($XDG_STATE_HOME of the run).
  fs::path journal() const { return folders_.root() / "state" / "tessline" / "display-mode"; }

  // The headless host with "Let iPhone resize this display" on, ready to pair.
  HostProcess* startHost(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), "--allow-resize");
    hosts_.push_back(std::make_unique<HostProcess>(bin, network_->name(), folders_.environment(server_->name()),
                                                   arguments, folders_.root() / "host.log"));
    HostProcess* host = hosts_.back().get();
    if (!host->waitUntilReady(20s)) {
      ADD_FAILURE() << "the host did not get ready to pair:\n" << host->process().transcript();
      return nullptr;
    }
    return host;
  }

  // A viewer that switches to the smallest offered size, then stays `linger` seconds.
  ViewerProcess& startViewer(const HostProcess& host, double linger) {
    viewers_.push_back(startResizingViewer(bin, network_->name(), folders_.environment(server_->name()), host, linger,
                                           folders_.root() / "viewer.log"));
    return *viewers_.back();
  }

  // A host, and a viewer that stays on with its smaller size applied on the display.
  struct Resized {
    HostProcess* host = nullptr;
    ViewerProcess* viewer = nullptr;
    DesktopChoice choice;
  };
  std::optional<Resized> resizeInASession() {
    HostProcess* host = startHost();
    if (!host) return std::nullopt;
    ViewerProcess& viewer = startViewer(*host, 30);
    const auto choice = waitUntilApplied(viewer);
    if (!choice) return std::nullopt;
    if (displaySize() != choice->size) {
      ADD_FAILURE() << "the display shows " << ::testing::PrintToString(displaySize()) << ", not " << choice->size;
      return std::nullopt;
    }
    return Resized{host, &viewer, *choice};
  }

  static bool running(ChildProcess& process) { return process.started() && !process.waitExit(0s); }

  static constexpr DesktopSize kOriginal{1920, 1080};
  RunFolders folders_;
  std::unique_ptr<NetworkNamespace> network_;
  std::vector<std::unique_ptr<HostProcess>> hosts_;
  std::vector<std::unique_ptr<ViewerProcess>> viewers_;
};

TEST_F(DisplayResizeEndToEndTest, TheChosenSizeHoldsWhileConnectedAndTheOriginalReturnsWhenTheViewerLeaves) {
  // The host shares again after the viewer left, so the size must be back while it still runs.
  HostProcess* host = startHost({"--repeat"});
  ASSERT_TRUE(host);
  ViewerProcess& viewer = startViewer(*host, 3);
  const auto choice = waitUntilApplied(viewer);
  ASSERT_TRUE(choice);

  // What the viewer was offered, and what it was told after the change.
  const auto statuses = viewer.statuses();
  ASSERT_FALSE(statuses.empty());
  const auto& first = statuses.front();
  ASSERT_TRUE(first.contains("originalDesktopModeID")) << first.dump();
  const std::int32_t original = first["originalDesktopModeID"];
  EXPECT_EQ(first.value("activeDesktopModeID", -1), original);
  EXPECT_EQ(first.value("desktopWidth", 0), 1920);
  bool offersOriginal = false;
  for (const auto& mode : first["desktopModes"])
    offersOriginal = offersOriginal || (mode["id"] == original && mode["width"] == 1920 && mode["height"] == 1080);
  EXPECT_TRUE(offersOriginal) << first.dump();
  EXPECT_NE(choice->id, original);
  EXPECT_NE(choice->size, kOriginal);
  bool toldNewSize = false;
  for (const auto& status : viewer.statuses())
    if (status.value("activeDesktopModeID", -1) == choice->id) {
      EXPECT_EQ(status.value("originalDesktopModeID", -1), original) << status.dump();
      toldNewSize = toldNewSize || (status.value("desktopWidth", 0) == choice->size.width &&
                                    status.value("desktopHeight", 0) == choice->size.height);
    }
  EXPECT_TRUE(toldNewSize) << "the session info follows the new size:\n" << viewer.process().transcript();

  ASSERT_TRUE(running(viewer.process())) << "still connected";
  EXPECT_EQ(displaySize(), choice->size);
  EXPECT_TRUE(fs::exists(journal())) << "owed while applied";

  ASSERT_TRUE(viewerLeavesAndHostIsReadyAgain(viewer, *host));
  ASSERT_TRUE(running(host->process()));
  EXPECT_EQ(displaySize(), kOriginal);
  EXPECT_FALSE(fs::exists(journal())) << "nothing owed any more";
}

TEST_F(DisplayResizeEndToEndTest, StoppingTheHostDuringTheSessionPutsTheSizeBack) {
  const auto session = resizeInASession();
  ASSERT_TRUE(session);
  HostProcess* host = session->host;
  ViewerProcess& viewer = *session->viewer;

  host->process().signal(SIGTERM);  // as Ctrl-C does
  ASSERT_TRUE(host->waitForDetail(kSharingStopped, 10s)) << host->process().transcript();
  const auto hostExit = host->process().waitExit(10s);
  ASSERT_TRUE(hostExit) << host->process().transcript();
  EXPECT_TRUE(WIFEXITED(*hostExit) && WEXITSTATUS(*hostExit) == 0) << host->process().transcript();
  EXPECT_EQ(displaySize(), kOriginal);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(viewer.process().waitExit(10s)) << "the viewer sees its connection close";
}

TEST_F(DisplayResizeEndToEndTest, AfterTheHostIsKilledItsGuardianPutsTheSizeBackAtOnce) {
  const auto session = resizeInASession();
  ASSERT_TRUE(session);
  HostProcess* host = session->host;
  ViewerProcess& viewer = *session->viewer;

  ASSERT_TRUE(killHost(*host));
  const auto killedAt = std::chrono::steady_clock::now();
  while (displaySize() != kOriginal && std::chrono::steady_clock::now() - killedAt < 2s)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(displaySize(), kOriginal) << "not back within 2 s of the kill";
  EXPECT_FALSE(fs::exists(journal())) << "nothing owed any more";
  EXPECT_TRUE(viewer.process().waitExit(10s)) << "the viewer sees its connection close";
}

// The helper processes this one started, from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

TEST_F(DisplayResizeEndToEndTest, WhenTheGuardianIsKilledTooTheNextStartPutsTheSizeBack) {
  const auto session = resizeInASession();
  ASSERT_TRUE(session);
  HostProcess* host = session->host;
  ViewerProcess& viewer = *session->viewer;

  const std::vector<pid_t> guardians = childrenOf(host->process().pid());
  ASSERT_EQ(guardians.size(), 1u) << "one guardian, started with the change";
  ::kill(guardians.front(), SIGKILL);
  ASSERT_TRUE(killHost(*host));
  EXPECT_TRUE(viewer.process().waitExit(10s)) << "the viewer sees its connection close";
  EXPECT_EQ(displaySize(), session->choice.size) << "nobody put it back yet";
  ASSERT_TRUE(fs::exists(journal())) << "the killed host left what it owes";

  HostProcess* next = startHost();
  ASSERT_TRUE(next);
  EXPECT_EQ(displaySize(), kOriginal);
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
}  // namespace tessline::testing
