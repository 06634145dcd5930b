// The Apple Account route end to end: the real headless host publishes its invitation and
// advertises its service through a real Avahi daemon; the reference viewer takes the invitation
// on its standard input, finds the service, proves its device key, is approved once and on a
// later connection admitted without a prompt. A proof signed by another key costs the viewer the
// connection. Everything runs in a private network namespace this test process enters (only lo
// and a veth pair, the host's side carrying the default route so that it is the primary network).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/NetworkNamespace.h"
#include "support/AvahiNamespaceSuite.h"
#include "support/SharingProcesses.h"

namespace tessline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AccountRouteTest : public AvahiNamespaceSuite {
 protected:
  static void SetUpTestSuite() { setUpSuite({"ta", "10.213.9", "account"}); }

  std::vector<std::string> environment() const { return AvahiNamespaceSuite::environment(avahiBus()); }

  // A viewer given the invitation on its standard input (so the key is in no argument list).
  std::unique_ptr<ChildProcess> startViewer(const std::string& invitation, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {bin + "/tessline-viewer", "-", "--pictures", "1", "--verbose",
                                          "--device-key", (folders_.root() / "device.pem").string(),
                                          "--name", "Test iPhone", "--timeout", "20"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ChildProcess::Options options{arguments, environment(), {}, nextViewerLog()};
    options.input = invitation + "\n";
    return std::make_unique<ChildProcess>(std::move(options));
  }

  std::size_t approvals() const {
    std::size_t count = 0;
    // contains() yields a bool, which adds 1 for an approval event and 0 for others.
    for (const auto& event : host_->events()) count += event.contains("approval");
    return count;
  }
};

TEST_F(AccountRouteTest, AProvenDeviceIsApprovedOnceAndThenAdmittedWithoutAPrompt) {
  host_ = std::make_unique<HostProcess>(bin, std::string(), environment(),
                                        std::vector<std::string>{"--route", "account", "--approve-unknown"},
                                        folders_.root() / "host.log");
  auto& host = host_->process();
  const auto offered = host_->waitForEvent([](const nlohmann::json& event) { return event.contains("invitation"); }, 20s);
  ASSERT_TRUE(offered) << host.transcript();
  const std::string invitationLine = host.lines()[*offered].text;
  const auto invitation = nlohmann::json::parse(invitationLine)["invitation"];
  for (const char* key : {"id", "name", "service", "key"}) EXPECT_TRUE(invitation[key].is_string()) << key;
  EXPECT_TRUE(invitation["expires"].is_number_float());
  EXPECT_TRUE(invitation["service"].get<std::string>().starts_with("Corvidale-"));
  ASSERT_TRUE(host_->waitForDetail("Open Tessline from Handoff in the iPhone App Switcher or iPad Dock.", 10s))
      << host.transcript();

  // First connection: proof, one approval request, answered by --approve-unknown.
  auto first = startViewer(invitationLine, {});
  ASSERT_EQ(exitCode(*first, 30s), 0) << first->transcript() << "host:\n" << host.transcript();
  EXPECT_TRUE(first->waitForLine([](const std::string& line) { return line == "proof sent"; }, 0s));
  EXPECT_TRUE(first->waitForLine([](const std::string& line) { return line.starts_with("picture 1 "); }, 0s));
  const auto device = fs::status(folders_.root() / "device.pem");
  EXPECT_EQ(device.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(approvals(), 1u) << host.transcript();
  for (const auto& event : host_->events()) {
    if (!event.contains("approval")) continue;
    EXPECT_EQ(event["approval"]["name"], "Test iPhone");
    EXPECT_EQ(event["approval"]["device"].get<std::string>().size(), 88u);
  }
  ASSERT_TRUE(host_->waitForDetail("Select this Mac on a device using your Apple Account.", 10s)) << host.transcript();

  // Second connection, same device: admitted at once, nothing asked.
  const std::size_t before = host.lines().size();
  auto second = startViewer(invitationLine, {});
  ASSERT_EQ(exitCode(*second, 30s), 0) << second->transcript() << "host:\n" << host.transcript();
  EXPECT_EQ(approvals(), 1u) << "no second prompt:\n" << host.transcript();
  EXPECT_TRUE(host_->waitForEvent([](const nlohmann::json& event) { return event.value("phase", "") == "Live session"; },
                                  0s, before))
      << host.transcript();

  // A proof signed by another key: the host closes the connection and waits on.
  auto forged = startViewer(invitationLine, {"--proof-signer", (folders_.root() / "other.pem").string()});
  EXPECT_EQ(exitCode(*forged, 30s), 1) << forged->transcript();
  EXPECT_NE(forged->errorOutput().find("The host closed the connection."), std::string::npos) << forged->transcript();
  EXPECT_FALSE(forged->waitForLine([](const std::string& line) { return line.starts_with("picture "); }, 0s));
  EXPECT_EQ(approvals(), 1u);
  EXPECT_EQ(host_->lastDetail(), "Select this Mac on a device using your Apple Account.");
  EXPECT_FALSE(host.waitExit(0s)) << "the run goes on";
}

// Without --approve-unknown, a host on a terminal takes the answer typed there: n refuses the
// device (its connection closes), y lets it in.
TEST_F(AccountRouteTest, TheAnswerTypedOnTheTerminalDecides) {
  host_ = std::make_unique<HostProcess>(bin, std::string(), environment(),
                                        std::vector<std::string>{"--route", "account"}, folders_.root() / "host.log",
                                        /*terminal=*/true);
  auto& host = host_->process();
  const auto offered = host_->waitForEvent([](const nlohmann::json& event) { return event.contains("invitation"); }, 20s);
  ASSERT_TRUE(offered) << host.transcript();
  const std::string invitationLine = host.lines()[*offered].text;
  ASSERT_TRUE(host_->waitForDetail("Open Tessline from Handoff in the iPhone App Switcher or iPad Dock.", 10s))
      << host.transcript();

  struct Case {
    const char* typed;
    int viewerExit;
  };
  for (const Case c : {Case{"n\n", 1}, Case{"y\n", 0}}) {
    SCOPED_TRACE(c.typed);
    const std::size_t before = host.lineCount();
    auto viewer = startViewer(invitationLine, {});
    ASSERT_TRUE(host_->waitForEvent([](const nlohmann::json& event) { return event.contains("approval"); }, 20s,
                                    before))
        << viewer->transcript() << "host:\n" << host.transcript();
    ASSERT_TRUE(host.type(c.typed));
    EXPECT_EQ(exitCode(*viewer, 30s), c.viewerExit) << viewer->transcript() << "host:\n" << host.transcript();
    const bool pictured =
        viewer->waitForLine([](const std::string& line) { return line.starts_with("picture 1 "); }, 0s).has_value();
    EXPECT_EQ(pictured, c.viewerExit == 0) << viewer->transcript();
    EXPECT_EQ(host_->waitForEvent([](const nlohmann::json& event) { return event.value("phase", "") == "Live session"; },
                                  0s, before)
                  .has_value(),
              c.viewerExit == 0)
        << host.transcript();
  }
  EXPECT_FALSE(host.waitExit(0s)) << "the run goes on";
}

}  // namespace
}  // namespace tessline::testing
