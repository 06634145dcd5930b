// The DNS-SD advertisement against a real Avahi daemon. The daemon and its system bus run in a
// private network namespace that this test process enters, so announcements never leave the
// machine: the namespace has only a veth pair of its own.
#include "platform/linux/AvahiAdvertiser.h"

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

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

pid_t spawn(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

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
    const std::string socket = (dir_ / "system_bus_socket").string();
    std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << socket << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=tl0\n"
                                          "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-workstation=no\n[reflector]\n[rlimits]\n";
    bus_ = spawn("dbus-daemon --nofork --config-file=" + (dir_ / "bus.conf").string() + " 2>/dev/null");
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    if (!fs::exists(socket)) return fail("the private system bus did not start");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

    avahi_ = spawn("avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f " +
                   (dir_ / "avahi.conf").string() + " >" + (dir_ / "avahi.log").string() + " 2>&1");
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i) {
      running = run("dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                    "org.freedesktop.Avahi.Server.GetState 2>/dev/null")
                    .find("int32 2") != std::string::npos;  // AVAHI_SERVER_RUNNING
      if (!running) std::this_thread::sleep_for(50ms);
    }
    if (!running) return fail("avahi-daemon did not start: " + run("cat " + (dir_ / "avahi.log").string()));
    static int argc = 1;
    static char name[] = "AvahiAdvertiserTest";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }

  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    for (pid_t pid : {avahi_, bus_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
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
    return run("timeout 5 avahi-browse --resolve --parsable --terminate --no-db-lookup _corvidale._tcp 2>/dev/null");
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
  static inline pid_t bus_ = -1, avahi_ = -1;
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
