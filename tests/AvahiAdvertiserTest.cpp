// The DNS-SD advertisement against a real Avahi daemon. The daemon and its system bus run in a
// private network namespace that this test process enters, so announcements never leave the
// machine: the namespace has only a veth pair of its own.
#include "platform/linux/AvahiAdvertiser.h"
#include "support/PrivateAvahi.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAddress[] = "10.213.7.2";

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

// One daemon pair for the whole suite: Qt keeps one system-bus connection per process, so every
// test must talk to the same bus.
class AvahiAdvertiserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0) return skip("a private network namespace needs root");
    if (!have("avahi-daemon") || !have("avahi-browse") || !have("dbus-daemon"))
      return skip("avahi-daemon, avahi-browse or dbus-daemon is not installed");
    if (unshare(CLONE_NEWNET) != 0) return fail("unshare(CLONE_NEWNET) failed");
    if (std::system("ip link set lo up && ip link add tl0 type veth peer name tl1 && ip link set tl1 up && "
                    "ip link set tl0 multicast on up && ip addr add 10.213.7.2/24 dev tl0") != 0)
      return fail("could not set up the namespace's interfaces");

    dir_ = fs::temp_directory_path() / ("tessline-avahi-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    if (auto error = avahi_.start(dir_, "tl0")) return fail(*error);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi_.busAddress().c_str(), 1);
    static int argc = 1;
    static char name[] = "AvahiAdvertiserTest";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }

  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    avahi_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static void skip(std::string reason) { skipReason_ = std::move(reason); }
  static void fail(std::string reason) { failure_ = std::move(reason); }

  // What avahi-browse resolves for our service type, in its parsable form.
  static std::string browse() {
    return tessline::testing::PrivateAvahi::output("timeout 5 avahi-browse --resolve --parsable --terminate --no-db-lookup _corvidale._tcp 2>/dev/null");
  }

  // Pumps the Qt loop (the advertiser's D-Bus replies) until `done` or 10 s have passed.
  template <class Condition>
  static bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static inline fs::path dir_;
  static inline tessline::testing::PrivateAvahi avahi_;
  static inline QCoreApplication* app_ = nullptr;
  static inline std::string skipReason_, failure_;
};

TEST_F(AvahiAdvertiserTest, PublishesTheInstanceOnTheListenersInterfaceUntilCancelled) {
  AvahiAdvertiser advertiser;

  ObserverToken token = advertiser.advertise("_corvidale._tcp", "Corvidale-1A2B3C4D", kAddress, 45123);
  std::string found;
  ASSERT_TRUE(eventually([&] {
    found = browse();
    return found.find("Corvidale-1A2B3C4D") != std::string::npos && found.find("\n=") != std::string::npos;
  })) << found;
  // Resolved lines: =;interface;protocol;name;type;domain;host;address;port;txt
  EXPECT_NE(found.find("=;tl0;IPv4;Corvidale-1A2B3C4D;_corvidale._tcp;local;"), std::string::npos) << found;
  EXPECT_NE(found.find(std::string(";") + kAddress + ";45123;"), std::string::npos) << found;

  token.cancel();
  EXPECT_TRUE(eventually([&] { return browse().find("Corvidale-1A2B3C4D") == std::string::npos; }));
}

TEST_F(AvahiAdvertiserTest, TokenCancelledBeforeTheDaemonAnswersLeavesNothingBehind) {
  AvahiAdvertiser advertiser;

  advertiser.advertise("_corvidale._tcp", "Corvidale-EARLY000", kAddress, 45124).cancel();
  ObserverToken other = advertiser.advertise("_corvidale._tcp", "Corvidale-LATER000", kAddress, 45125);
  std::string found;
  ASSERT_TRUE(eventually([&] { return (found = browse()).find("Corvidale-LATER000") != std::string::npos; }));
  EXPECT_EQ(found.find("Corvidale-EARLY000"), std::string::npos) << found;
}

}  // namespace
}  // namespace tessline::platform::desktop
