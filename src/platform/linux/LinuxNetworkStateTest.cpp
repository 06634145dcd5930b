/*
 * Checks how default routes, interface addresses and a connection identity combine into one
 * network, in two settings. The first writes kernel-style files into a temporary tree and supplies
 * addresses and identity through lambdas; the provider reads afresh at each call, so rewriting a
 * file or a variable between two calls plays a change of network. The second runs a private bus
 * daemon with fake NetworkManager objects living on a service thread, while the client connection
 * and the event loop stay on the test's thread, so blocking questions still get answers. Signals
 * and late answers reach the client as the loop spins, which is why those tests alternate reads
 * with spinning. The service must be started before signals are sent, and its objects are deleted
 * on their own thread before that thread stops.
 */
#include "platform/linux/TestApplication.h"
#include "platform/linux/LinuxNetworkState.h"

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include "pairing/NetworkEnvironment.h"
#include "pairing/SharingNetwork.h"
#include "platform/linux/NetworkManagerConnections.h"
#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using Address = NetworkState::InterfaceAddress;

// A throw-away procfs and sysfs: just the files the provider reads.
class Tree {
 public:
  Tree() {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tessline-netenv-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "proc" / "net");
    fs::create_directories(root_ / "sys" / "class" / "net");
    // Both route files exist from the start, without a usable default route, so a test that sets
    // one family still gives the other a readable table.
    setIPv4Routes({});
    setIPv6Routes({});
  }
  // remove_all deletes symbolic links without following them, so the driver links in the tree go
  // as links.
  ~Tree() { fs::remove_all(root_); }

  fs::path proc() const { return root_ / "proc"; }
  fs::path sys() const { return root_ / "sys"; }

  struct Route {
    std::string interface;
    std::string gateway;  // empty: on-link
    unsigned metric = 0;
    // Zero means that the writer picks the flags, so a route whose flags are really zero cannot be
    // described; the "not up" case uses 0x2 instead.
    unsigned flags = 0;  // 0: up, plus gateway when there is one
    std::string destination = {};  // empty: default
  };

  // Replaces the whole table at each call, since opening the stream truncates the file; the
  // stream's destructor flushes it before the caller can read it again.
  void setIPv4Routes(const std::vector<Route>& routes) {
    std::ofstream out(proc() / "net" / "route");
    out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const auto& r : routes) {
      // Zeroed first, so an empty gateway or destination prints as 00000000, which is how the
      // table writes "no router" and "default".
      in_addr gateway{}, destination{};
      if (!r.gateway.empty()) inet_pton(AF_INET, r.gateway.c_str(), &gateway);
      if (!r.destination.empty()) inet_pton(AF_INET, r.destination.c_str(), &destination);
      const unsigned flags = r.flags ? r.flags : (r.gateway.empty() ? 0x1 : 0x3);
      char line[256];
      std::snprintf(line, sizeof line, "%s\t%08X\t%08X\t%04X\t0\t0\t%u\t%08X\t0\t0\t0\n", r.interface.c_str(),
                    destination.s_addr, gateway.s_addr, flags, r.metric, r.destination.empty() ? 0u : 0x00FFFFFFu);
      out << line;
    }
  }

  // A nonzero sourceLength goes into every route of the call as its source prefix length, while
  // the source address stays all zeros; that makes each one a source-specific route.
  void setIPv6Routes(const std::vector<Route>& routes, unsigned sourceLength = 0) {
    std::ofstream out(proc() / "net" / "ipv6_route");
    for (const auto& r : routes) {
      // The low bits 0x3 mean up and gateway, as in the IPv4 table. A route without a gateway gets
      // 0x1 alone.
      const unsigned flags = r.flags ? r.flags : (r.gateway.empty() ? 0x1 : 0x00450003);
      char line[256];
      // Unlike the IPv4 table, the metric is hexadecimal here: 1024 is written as 00000400.
      // Addresses are 32 digits without colons, and prefix lengths are hexadecimal too, so 64
      // appears as 40.
      std::snprintf(line, sizeof line, "%s %02x %s %02x %s %08x 00000001 00000000 %08x %8s\n",
                    hex6(r.destination).c_str(), r.destination.empty() ? 0 : 64, hex6("").c_str(),
                    sourceLength, hex6(r.gateway).c_str(), r.metric, flags, r.interface.c_str());
      out << line;
    }
    // The kernel's unreachable default on loopback is always listed.
    out << "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
           "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  }

  // <sys>/class/net/<name>/device/driver -> …/drivers/<driver>, as the kernel links it.
  void addInterface(const std::string& name, const std::string& driver) {
    // Creating "device" also creates the interface's own directory, so an interface with an empty
    // driver name is still listed but has no driver link.
    const fs::path device = sys() / "class" / "net" / name / "device";
    fs::create_directories(device);
    // The target is relative to the "device" directory, four levels below the sys root, so it
    // points at bus/usb/drivers/<driver> there. Nothing creates that target: the link dangles, and
    // only its text tells the driver.
    if (!driver.empty()) fs::create_directory_symlink("../../../../bus/usb/drivers/" + driver, device / "driver");
  }

 private:
  // inet_pton stores the bytes in network order, so printing them one after another gives the
  // kernel's form: "fe80::1" becomes fe80, then 26 zeros, then 01. Empty text leaves 32 zeros, the
  // unspecified address.
  static std::string hex6(const std::string& text) {
    unsigned char bytes[16] = {};
    if (!text.empty()) inet_pton(AF_INET6, text.c_str(), bytes);
    std::string hex;
    char pair[3];
    for (unsigned char b : bytes) {
      std::snprintf(pair, sizeof pair, "%02x", b);
      hex += pair;
    }
    return hex;
  }

  fs::path root_;
};

// Builds one entry of the address list. A colon marks IPv6, which also holds for zoned text such
// as "fe80::aa%wlan0". The family has to be worked out before the text is moved into the result.
Address address(std::string interface, std::string text, bool pointToPoint = false, bool up = true) {
  const auto family = text.find(':') == std::string::npos ? AddressFamily::ipv4 : AddressFamily::ipv6;
  return {.interface = std::move(interface), .family = family, .address = std::move(text), .up = up,
          .pointToPoint = pointToPoint};
}

// Gives each test its own tree and the variables that stand for the machine's addresses and
// NetworkManager's answer.
class LinuxNetworkStateTest : public ::testing::Test {
 protected:
  // The lambdas hold the fixture's pointer and look at its variables at each call, so a test may
  // change them after building the state. The result is built directly in the caller's variable:
  // with a declared destructor and a unique_ptr member, the class can be neither copied nor moved.
  LinuxNetworkState provider() {
    return LinuxNetworkState(
        tree.proc(), tree.sys(), [this] { return addresses; },
        [this](const std::string& interface) -> std::optional<std::string> {
          // Records the interface of each question, so a test can check that the identity is asked
          // for the interface of the default route.
          asked.push_back(interface);
          return identity;
        });
  }

  Tree tree;
  std::vector<Address> addresses;
  std::optional<std::string> identity;  // what "NetworkManager" answers
  std::vector<std::string> asked;
};

TEST_F(LinuxNetworkStateTest, TunnelCarryingIPv4LeavesTheWifiIPv6AddressAsPrimary) {
  tree.setIPv4Routes({{.interface = "tun0", .metric = 0}, {"wlan0", "192.168.1.1", 600}});
  // This route has a lower metric than the default one, 256 against 1024, but it leads to
  // 2001:db8::/64 only and so must not be chosen.
  tree.setIPv6Routes({{.interface = "wlan0", .gateway = "", .metric = 256, .flags = 0x1,
                       .destination = "2001:db8::"},
                      {"wlan0", "fe80::1", 1024}});
  addresses = {address("lo", "127.0.0.1"),         address("tun0", "10.8.0.2", true),
               address("wlan0", "192.168.1.20"),   address("wlan0", "fe80::aa%wlan0"),
               address("wlan0", "2001:db8::20"),   address("wlan0", "2001:db8::21")};
  const auto state = provider();

  const auto v4 = state.primaryService(AddressFamily::ipv4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->interface, "tun0");  // lowest metric; reported as it is
  EXPECT_EQ(v4->addresses, std::vector<std::string>{"10.8.0.2"});
  EXPECT_EQ(v4->router, std::nullopt);

  const auto v6 = state.primaryService(AddressFamily::ipv6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->interface, "wlan0");
  EXPECT_EQ(v6->router, "fe80::1");
  // The system lists fe80::aa before the others; it has to move to the end, while 20 and 21 keep
  // their order.
  EXPECT_EQ(v6->addresses, (std::vector<std::string>{"2001:db8::20", "2001:db8::21", "fe80::aa%wlan0"}));

  // The tunnel is the IPv4 primary but does not carry the local network, so the result comes from
  // IPv6: its interface, its first address, and the router as signature because no identity is
  // set.
  EXPECT_EQ(pairing::SharingNetwork::current(state),
            (pairing::SharingNetwork{"wlan0", "2001:db8::20", "fe80::1"}));
}

TEST_F(LinuxNetworkStateTest, OnlyUsableDefaultRoutesCountAndTheLowestMetricWins) {
  // The first three routes all have metric 0 and would win on metric alone; each fails for another
  // reason: a destination that is not the default, the missing up flag, the reject flag.
  tree.setIPv4Routes({{.interface = "eth0", .gateway = "", .metric = 0, .flags = 0x1, .destination = "10.0.0.0"},
                      {"eth9", "10.9.9.1", 0, 0x2},      // not up
                      {"eth8", "10.8.8.1", 0, 0x203},    // reject
                      {"wlan0", "192.168.1.1", 600},
                      {"eth0", "10.0.0.1", 100},
                      {"eth1", "10.1.0.1", 100}});       // same metric, listed later
  // The families choose separately: 512 beats 1024, so eth1 is primary for IPv6 although eth0 is
  // for IPv4.
  tree.setIPv6Routes({{"eth0", "fe80::1", 1024}, {"eth1", "fe80::2", 512}});
  addresses = {address("eth0", "10.0.0.5"), address("eth1", "10.1.0.5"), address("eth1", "fd00::5")};
  const auto state = provider();

  const auto v4 = state.primaryService(AddressFamily::ipv4);
  ASSERT_TRUE(v4);
  // Of the usable routes, 100 beats 600, and between the two with 100 the one listed first is
  // kept.
  EXPECT_EQ(v4->interface, "eth0");
  EXPECT_EQ(v4->router, "10.0.0.1");
  EXPECT_EQ(v4->serviceID, "eth0 via 10.0.0.1");
  EXPECT_EQ(v4->addresses, std::vector<std::string>{"10.0.0.5"});
  const auto v6 = state.primaryService(AddressFamily::ipv6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->interface, "eth1");
  EXPECT_EQ(v6->addresses, std::vector<std::string>{"fd00::5"});
}

TEST_F(LinuxNetworkStateTest, SourceSpecificAndLoopbackDefaultsAreNotPrimary) {
  tree.setIPv6Routes({{"eth0", "fe80::1", 1024}}, /*sourceLength=*/56);
  addresses = {address("eth0", "2001:db8::5")};
  // Two defaults are in the file, one limited to a /56 source and the unreachable one on loopback
  // that the writer always adds; neither may count, although eth0 has an address.
  EXPECT_EQ(provider().primaryService(AddressFamily::ipv6), std::nullopt);
}

TEST_F(LinuxNetworkStateTest, NoDefaultRouteGivesNoNetwork) {
  tree.setIPv4Routes({{.interface = "eth0", .gateway = "", .metric = 0, .flags = 0x1, .destination = "10.0.0.0"}});
  tree.setIPv6Routes({{.interface = "eth0", .gateway = "", .metric = 256, .flags = 0x1, .destination = "fd00::"}});
  addresses = {address("eth0", "10.0.0.5"), address("eth0", "fd00::5")};
  const auto state = provider();
  // Addresses and on-link routes exist for both families, which shows that having an address is
  // not enough without a default route.
  EXPECT_EQ(state.primaryService(AddressFamily::ipv4), std::nullopt);
  EXPECT_EQ(state.primaryService(AddressFamily::ipv6), std::nullopt);
  EXPECT_EQ(pairing::SharingNetwork::current(state), std::nullopt);

  // No procfs at all (a sandbox) reads the same.
  const LinuxNetworkState bare(tree.sys() / "missing", tree.sys() / "missing", [] { return std::vector<Address>{}; },
                               [](const std::string&) { return std::nullopt; });
  // Directories that do not exist have to read as no route and no hotspot, not raise an exception.
  EXPECT_EQ(bare.primaryService(AddressFamily::ipv4), std::nullopt);
  EXPECT_TRUE(bare.hotspotInterfaces().empty());
}

TEST_F(LinuxNetworkStateTest, SameAddressOnAnotherNetworkHasAnotherSignature) {
  addresses = {address("wlan0", "192.168.1.20")};
  tree.setIPv4Routes({{"wlan0", "192.168.1.1", 600}});
  const auto state = provider();
  const auto home = pairing::SharingNetwork::current(state);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->signature, "192.168.1.1");  // no NetworkManager: the router

  // The same state object sees the new router because keepUntilChanged is off, so its next call
  // reads the rewritten file.
  tree.setIPv4Routes({{"wlan0", "192.168.1.254", 600}});  // another network, same lease
  const auto cafe = pairing::SharingNetwork::current(state);
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->address, home->address);
  // Interface and address are equal, so the signature alone makes the two differ.
  EXPECT_NE(cafe, home);

  // With NetworkManager: its connection tells networks apart behind the same router address…
  identity = "uuid-home";
  const auto managedHome = pairing::SharingNetwork::current(state);
  identity = "uuid-cafe";
  const auto managedCafe = pairing::SharingNetwork::current(state);
  ASSERT_TRUE(managedHome && managedCafe);
  EXPECT_NE(managedHome->signature, managedCafe->signature);
  EXPECT_EQ(asked.back(), "wlan0");
  // …and the router still tells LANs apart on one wired profile.
  tree.setIPv4Routes({{"wlan0", "192.168.1.1", 600}});
  EXPECT_NE(pairing::SharingNetwork::current(state), managedCafe);
  // Two reads with nothing changed in between must compare equal, or a watcher would see a change
  // where there is none.
  EXPECT_EQ(pairing::SharingNetwork::current(state), pairing::SharingNetwork::current(state));
}

TEST_F(LinuxNetworkStateTest, OnlyAnIphethInterfaceWithAPrivateAddressGivesTheUsbAddress) {
  // Four interfaces cover the cases: a driver that is no tether, a USB tether with a driver other
  // than ipheth, no driver link at all, and ipheth itself.
  tree.addInterface("eth0", "virtio_net");
  tree.addInterface("usb0", "rndis_host");
  tree.addInterface("wlan0", "");
  tree.addInterface("eth1", "ipheth");
  // usb0 has a private address too, so the driver has to decide. On eth1 the link-local IPv6
  // address comes first in the list and must be passed over for the IPv4 one.
  addresses = {address("eth0", "192.168.1.5"), address("usb0", "192.168.42.2"),
               address("eth1", "fe80::1c%eth1"), address("eth1", "172.20.10.2")};
  const auto state = provider();
  EXPECT_EQ(state.hotspotInterfaces(), std::vector<std::string>{"eth1"});
  EXPECT_EQ(pairing::usbHotspotAddress(state), "172.20.10.2");

  addresses = {address("eth0", "192.168.1.5"), address("eth1", "203.0.113.7")};
  EXPECT_EQ(pairing::usbHotspotAddress(state), std::nullopt);
}

TEST_F(LinuxNetworkStateTest, TailscaleAddressesComeFromUpPointToPointInterfaces) {
  addresses = {address("eth0", "100.64.0.5"),  // a carrier's CGNAT address on the LAN
               address("tailscale0", "fd7a:115c:a1e0::1234", true),
               address("tailscale0", "100.101.102.103", true),
               address("tailscale1", "100.90.0.1", true, /*up=*/false)};
  EXPECT_EQ(pairing::tailscaleAddresses(provider()),
            (std::vector<std::string>{"100.101.102.103", "fd7a:115c:a1e0::1234"}));
}

// Asks the real machine, so it needs a loopback interface that is up and has 127.0.0.1.
TEST(LinuxInterfaceAddresses, ListsLoopbackWithItsFlags) {
  const auto entries = LinuxNetworkState::systemInterfaceAddresses();
  const auto loopback = std::find_if(entries.begin(), entries.end(), [](const Address& a) {
    return a.family == AddressFamily::ipv4 && a.address == "127.0.0.1";
  });
  ASSERT_NE(loopback, entries.end());
  EXPECT_EQ(loopback->interface, "lo");
  EXPECT_TRUE(loopback->up);
  EXPECT_TRUE(loopback->loopback);
  EXPECT_FALSE(loopback->pointToPoint);
  for (const auto& entry : entries) EXPECT_TRUE(entry.address.has_value()) << entry.interface;
}

// NetworkManager's side of the three calls the provider makes, served from a thread of its own
// on a private bus so that the test's blocking calls are answered. It can be told to fail its
// first call, or to hold its answers until it is told to give them.
class FakeManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")

 public:
  // Read on the service thread without a lock, so it has to be filled before the object is served
  // and left alone afterwards.
  QMap<QString, QString> devices;  // interface name -> device path
  // The switches and the counter are atomic because the test thread and the service thread both
  // use them.
  std::atomic<bool> holdAnswers{false};
  std::atomic<bool> fail{false};
  std::atomic<int> asked{0};

  // On the service thread.
  void giveHeldAnswers() {
    // Taking the list out first means that each held question is answered once. The device path is
    // looked up now, and the client reads the device's connection after that, so a late answer
    // reflects the state at release, not at the time of the question.
    for (const QDBusMessage& question : std::exchange(held_, {}))
      heldOn_.send(
          question.createReply(QVariant::fromValue(QDBusObjectPath(devices.value(question.arguments().value(0).toString())))));
  }

 public slots:
  QDBusObjectPath GetDeviceByIpIface(const QString& interface) {
    // Counted before anything can fail or be held, so a test can see that a question has arrived
    // even when it gets no answer.
    ++asked;
    if (fail) {
      // Once an error reply is sent, QtDBus does not send the slot's return value; the empty path
      // below only satisfies the signature.
      sendErrorReply(QDBusError::Failed, "NetworkManager is busy.");
      return {};
    }
    if (holdAnswers) {
      // Keeps QtDBus from answering with the empty path returned below. The message and the
      // connection are stored because QDBusContext gives them only during the call.
      setDelayedReply(true);
      held_.push_back(message());
      heldOn_ = connection();
      return {};
    }
    if (!devices.contains(interface)) {
      sendErrorReply("org.freedesktop.NetworkManager.UnknownDevice", "No device found for the requested iface.");
      return {};
    }
    return QDBusObjectPath(devices.value(interface));
  }

 private:
  QList<QDBusMessage> held_;
  // QDBusConnection has no default constructor, so this starts as an unconnected one and is
  // replaced when a question is held.
  QDBusConnection heldOn_{QStringLiteral("none")};
};

// Serves the ActiveConnection property of a device. The getter runs on the service thread while
// tests set the value from their own, hence the mutex around the string. The path "/" stands for
// no active connection.
class FakeDevice : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
  Q_PROPERTY(QDBusObjectPath ActiveConnection READ activeConnection)

 public:
  explicit FakeDevice(QString active) : active_(std::move(active)) {}
  mutable std::atomic<int> reads{0};  // of ActiveConnection

  QDBusObjectPath activeConnection() const {
    ++reads;
    std::lock_guard lock(mutex_);
    return QDBusObjectPath(active_);
  }
  // Changes the property silently. A test has to send a signal of its own if the client is to hear
  // of it, and some tests use the silence to show which other event is noticed.
  void setActive(QString active) {
    std::lock_guard lock(mutex_);
    active_ = std::move(active);
  }

 private:
  mutable std::mutex mutex_;
  QString active_;
};

// Its values never change after construction, so the service thread reads them without a lock.
class FakeActiveConnection : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
  Q_PROPERTY(QString Uuid READ uuid)
  Q_PROPERTY(QString Id READ id)

 public:
  explicit FakeActiveConnection(QString uuid) : uuid_(std::move(uuid)) {}
  QString uuid() const { return uuid_; }
  // The same for both served connections, so an identity taken from the name instead of the UUID
  // could not tell them apart.
  QString id() const { return "Home Wi-Fi"; }

 private:
  QString uuid_;
};

// Runs a private bus with the client on the test's thread and the service on another. Without
// dbus-daemon the tests are skipped; TearDown runs even then, so it has to cope with members that
// were never set.
class NetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureTestApplication();
    // With --fork the launched process exits once the daemon runs in the background, so pclose
    // does not wait for the daemon's end. Address and pid both go to standard output, one line
    // each, and are read in that order.
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!daemon) GTEST_SKIP() << "no dbus-daemon";
    char line[512] = {};
    if (std::fgets(line, sizeof line, daemon)) address_ = QString::fromUtf8(line).trimmed();
    if (std::fgets(line, sizeof line, daemon)) daemonPid_ = std::atoi(line);
    pclose(daemon);
    if (address_.isEmpty() || daemonPid_ <= 0) GTEST_SKIP() << "dbus-daemon did not start";
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "netenv-client"));
    ASSERT_TRUE(client_->isConnected());
    serviceThread_.start();
  }

  // The order matters: the name goes first, then the objects are deleted on the thread they live
  // on, which needs its event loop still running, and then that thread is stopped. The connection
  // handles are dropped before the named connections are closed.
  void TearDown() override {
    if (service_) service_->unregisterService("org.freedesktop.NetworkManager");
    for (QObject* object : objects_) QMetaObject::invokeMethod(object, [object] { delete object; },
                                                               Qt::BlockingQueuedConnection);
    serviceThread_.quit();
    serviceThread_.wait();
    client_.reset();
    service_.reset();
    QDBusConnection::disconnectFromBus("netenv-client");
    QDBusConnection::disconnectFromBus("netenv-service");
    // The forked daemon is not a child that pclose ended, so it is stopped by its pid. The check
    // keeps out 0, which kill would take as the whole process group.
    if (daemonPid_ > 0) kill(daemonPid_, SIGTERM);
  }

  // Takes over the object, which TearDown deletes. It is moved before it is registered, so QtDBus
  // delivers every call on the service thread and the test's thread can block meanwhile.
  void serve(const QString& path, QObject* object) {
    object->moveToThread(&serviceThread_);
    objects_.push_back(object);
    ASSERT_TRUE(service_->registerObject(path, object,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
  }

  // Wi-Fi with an active connection, Ethernet without one.
  void startNetworkManager() {
    // A connection separate from the client's, so questions and signals really cross the bus.
    service_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "netenv-service"));
    ASSERT_TRUE(service_->isConnected());
    manager_ = new FakeManager;
    manager_->devices = {{"wlan0", "/org/freedesktop/NetworkManager/Devices/3"},
                         {"eth0", "/org/freedesktop/NetworkManager/Devices/2"}};
    serve("/org/freedesktop/NetworkManager", manager_);
    wifi_ = new FakeDevice("/org/freedesktop/NetworkManager/ActiveConnection/7");
    serve("/org/freedesktop/NetworkManager/Devices/3", wifi_);
    serve("/org/freedesktop/NetworkManager/Devices/2", new FakeDevice("/"));
    serve("/org/freedesktop/NetworkManager/ActiveConnection/7",
          new FakeActiveConnection("6e3c6a2b-58a4-4d3f-9b9e-0c1f2b7d4a10"));
    // No device points here at first; tests switch the Wi-Fi device to it to play a change of
    // connection.
    serve("/org/freedesktop/NetworkManager/ActiveConnection/8",
          new FakeActiveConnection("0b7e2f6c-1d2a-4c55-8e1f-3a9d7c6b5e42"));
    // Taken last, so a client that sees the name finds all objects in place.
    ASSERT_TRUE(service_->registerService("org.freedesktop.NetworkManager"));
  }

  // Neither pointer owns its object, and both are null until startNetworkManager has run.
  FakeManager* manager_ = nullptr;
  FakeDevice* wifi_ = nullptr;
  static constexpr const char* wifiPath = "/org/freedesktop/NetworkManager/Devices/3";

  // NetworkManager's signal `name` of `interface` on the object at `path`, as the service sends it.
  void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(service_->send(message));
  }
  void emitPropertiesChanged(const QString& path, const QString& interface, const QVariantMap& values) {
    emitSignal(path, "org.freedesktop.DBus.Properties", "PropertiesChanged", {interface, values, QStringList()});
  }
  // The Wi-Fi device takes another connection, and says so as NetworkManager does.
  void activateOnWifi(const QString& active) {
    // The value is set before the signal goes out; a client that asks as soon as it hears the
    // signal would otherwise read the old connection.
    wifi_->setActive(active);
    emitPropertiesChanged(wifiPath, "org.freedesktop.NetworkManager.Device",
                          {{"ActiveConnection", QVariant::fromValue(QDBusObjectPath(active))}});
  }
  // A device state change (here: activated to activated, nothing else changed).
  void wifiStateChanged() {
    // The unsigned literals matter: they make the three arguments D-Bus type "u", as this signal
    // carries them.
    emitSignal(wifiPath, "org.freedesktop.NetworkManager.Device", "StateChanged", {100u, 100u, 0u});
  }

  std::optional<std::string> ask(const std::string& interface) {
    return LinuxNetworkState::networkManagerConnection(*client_, interface);
  }

  QString address_;
  pid_t daemonPid_ = 0;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<QDBusConnection> service_;
  QThread serviceThread_;
  std::vector<QObject*> objects_;
};

TEST_F(NetworkManagerTest, GivesTheActiveConnectionOfTheInterface) {
  EXPECT_EQ(ask("wlan0"), std::nullopt);  // nobody owns the name yet
  startNetworkManager();
  EXPECT_EQ(ask("wlan0"), "6e3c6a2b-58a4-4d3f-9b9e-0c1f2b7d4a10");
  EXPECT_EQ(ask("eth0"), std::nullopt);   // a device without an active connection
  EXPECT_EQ(ask("wlan9"), std::nullopt);  // a device NetworkManager does not know

  Tree tree;
  tree.setIPv4Routes({{"wlan0", "192.168.1.1", 600}});
  // Copies are handles to the same bus connection, so the lambda can hold one by value.
  const QDBusConnection client = *client_;
  const LinuxNetworkState state(
      tree.proc(), tree.sys(), [] { return std::vector<Address>{address("wlan0", "192.168.1.20")}; },
      [client](const std::string& interface) { return LinuxNetworkState::networkManagerConnection(client, interface); });
  // With a connection known, the signature is its UUID, then " via ", then the router.
  EXPECT_EQ(pairing::SharingNetwork::current(state),
            (pairing::SharingNetwork{"wlan0", "192.168.1.20",
                                     "6e3c6a2b-58a4-4d3f-9b9e-0c1f2b7d4a10 via 192.168.1.1"}));
}

// These have to match the UUIDs served as active connections 7 and 8 in startNetworkManager.
constexpr const char* homeConnection = "6e3c6a2b-58a4-4d3f-9b9e-0c1f2b7d4a10";
constexpr const char* officeConnection = "0b7e2f6c-1d2a-4c55-8e1f-3a9d7c6b5e42";

// Reads `connections` for `interface` while the loop runs, until `done` holds; each read must
// come back with one of the answers known before the wait (it never waits for a question).
bool readUntil(NetworkManagerConnections& connections, const std::function<bool()>& done, Duration patience) {
  return QtLoop::spinUntil(
      [&] {
        // The result is dropped on purpose: the read is what lets a question go out after a
        // change, and the loop between reads brings in signals and answers.
        connections.connection("wlan0");
        return done();
      },
      patience);
}

TEST_F(NetworkManagerTest, ReadingNeverWaitsForASlowAnswer) {
  startNetworkManager();
  NetworkManagerConnections connections(*client_);
  // The first read of an interface waits for its answer.
  EXPECT_EQ(connections.connection("wlan0"), homeConnection);
  // The baseline for the counts below: asked includes this first question, while settledQuestions
  // still reads 0 after it, since the read itself waited for the answer.
  EXPECT_EQ(manager_->asked, 1);

  // NetworkManager now holds its answers, and says the Wi-Fi took another connection. Reads
  // still give the last answer at once (a read that waited could not return before the answer
  // is given), with one question out at a time.
  manager_->holdAnswers = true;
  activateOnWifi("/org/freedesktop/NetworkManager/ActiveConnection/8");
  ASSERT_TRUE(readUntil(connections, [&] { return manager_->asked == 2; }, seconds(5)));
  EXPECT_EQ(connections.connection("wlan0"), homeConnection);
  // The condition never holds, so this simply keeps reading for 0.2 seconds, giving a second
  // question time to show up if one were sent.
  readUntil(connections, [] { return false; }, seconds(0.2));
  EXPECT_EQ(manager_->asked, 2);
  EXPECT_EQ(connections.settledQuestions(), 0);

  // Another change is heard while the question is out: its answer serves the next read, and the
  // read after it asks again, for what may have changed since the question went.
  wifiStateChanged();
  // Spins without reading, so the signal is heard while the question is still out.
  QtLoop::spinUntil([] { return false; }, seconds(0.2));
  manager_->holdAnswers = false;
  // The held list belongs to the service thread, so the release runs there; the blocking call
  // returns once the answers are sent.
  QMetaObject::invokeMethod(manager_, [manager = manager_] { manager->giveHeldAnswers(); }, Qt::BlockingQueuedConnection);
  // Waits without reading, so no third question can go out before the answer is checked.
  ASSERT_TRUE(QtLoop::spinUntil([&] { return connections.settledQuestions() == 1; }, seconds(5)));
  EXPECT_EQ(connections.connection("wlan0"), officeConnection);
  EXPECT_TRUE(readUntil(connections, [&] { return connections.settledQuestions() == 2; }, seconds(5)));
  // Three questions in all: the first read, the held one, and one for the state change heard in
  // the meantime.
  EXPECT_EQ(manager_->asked, 3);
  EXPECT_EQ(connections.connection("wlan0"), officeConnection);
}

// Between changes nothing is asked; each thing that may change the connection is asked about
// once it is heard, and nothing after that until the next.
TEST_F(NetworkManagerTest, AQuietNetworkCostsNoCallUntilNetworkManagerOrTheKernelSaysItChanged) {
  startNetworkManager();
  // Plays the kernel's change counter; the lambda refers to it, so raising it is the whole
  // announcement.
  std::uint64_t kernelChanges = 0;
  NetworkManagerConnections connections(*client_, [&] { return kernelChanges; });
  ASSERT_EQ(connections.connection("wlan0"), homeConnection);
  ASSERT_EQ(manager_->asked, 1);
  // A question also reads the device's property, so this count would reveal one that reached the
  // device without asking the manager again.
  const int deviceReads = wifi_->reads;

  // A few seconds of the network watch's ticks, and what NetworkManager says of other things.
  emitPropertiesChanged("/org/freedesktop/NetworkManager/AccessPoint/4",
                        "org.freedesktop.NetworkManager.AccessPoint", {{"Strength", QVariant::fromValue(uchar(61))}});
  emitPropertiesChanged(wifiPath, "org.freedesktop.NetworkManager.Device.Statistics",
                        {{"RxBytes", QVariant::fromValue(qulonglong(123456))}});
  // The right path and the right interface, but a property that does not name the connection, so
  // it must not cause a question.
  emitPropertiesChanged(wifiPath, "org.freedesktop.NetworkManager.Device",
                        {{"Ip4Config", QVariant::fromValue(QDBusObjectPath("/org/freedesktop/NetworkManager/IP4Config/9"))}});
  for (int tick = 0; tick < 10; ++tick) {
    EXPECT_EQ(connections.connection("wlan0"), homeConnection);
    QtLoop::spinUntil([] { return false; }, seconds(0.1));
  }
  EXPECT_EQ(manager_->asked, 1) << "asked again with nothing changed";
  EXPECT_EQ(wifi_->reads, deviceReads);

  struct Case {
    const char* what;
    std::function<void()> change;
    const char* then;  // what reads give once the change is asked about
  };
  // The cases run in this order on the same objects, and each starts from the connection the one
  // before left: office through "a device came", then home, office after the restart, and home
  // again.
  const Case cases[] = {
      {"the device took another connection",
       [&] { activateOnWifi("/org/freedesktop/NetworkManager/ActiveConnection/8"); }, officeConnection},
      {"the device's state changed", [&] { wifiStateChanged(); }, officeConnection},
      {"NetworkManager's state changed",
       [&] { emitSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "StateChanged", {70u}); },
       officeConnection},
      {"a device came",
       [&] {
         // Nothing is served at this device path; the signal alone has to cause the question.
         emitSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "DeviceAdded",
                    {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/NetworkManager/Devices/5"))});
       },
       officeConnection},
      {"the active connections changed",
       [&] {
         // The device changes silently and only the manager speaks, so this case cannot pass by
         // way of the device's own signal.
         wifi_->setActive("/org/freedesktop/NetworkManager/ActiveConnection/7");
         emitPropertiesChanged("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                               {{"ActiveConnections", QVariant::fromValue(QList<QDBusObjectPath>{
                                                          QDBusObjectPath("/org/freedesktop/NetworkManager/ActiveConnection/7")})}});
       },
       homeConnection},
      {"NetworkManager restarted",
       [&] {
         // The name going and coming back is the only sign given here; the device sends no signal
         // for its new connection.
         service_->unregisterService("org.freedesktop.NetworkManager");
         wifi_->setActive("/org/freedesktop/NetworkManager/ActiveConnection/8");
         ASSERT_TRUE(service_->registerService("org.freedesktop.NetworkManager"));
       },
       officeConnection},
      {"the kernel announced a change",
       [&] {
         wifi_->setActive("/org/freedesktop/NetworkManager/ActiveConnection/7");
         ++kernelChanges;
       },
       homeConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = manager_->asked;
    c.change();
    // Both conditions are needed. Where the connection stays the same, as with the device's state
    // change, the expected value is there at once, and only a higher count proves that a question
    // went out.
    EXPECT_TRUE(readUntil(
        connections, [&] { return manager_->asked > before && connections.connection("wlan0") == c.then; },
        seconds(10)));
    // Taken after the answer has arrived, so further questions an event may cause on the way do
    // not matter; after that the count must stand still for 0.3 seconds.
    const int after = manager_->asked;
    readUntil(connections, [] { return false; }, seconds(0.3));
    EXPECT_EQ(manager_->asked, after) << "still asking after the change was answered";
  }
}

TEST_F(NetworkManagerTest, AFailedQuestionKeepsTheLastAnswer) {
  startNetworkManager();
  // Shared with the lambda inside the state, so the test can watch settledQuestions on the same
  // object the state reads from.
  auto connections = std::make_shared<NetworkManagerConnections>(*client_);
  Tree tree;
  tree.setIPv4Routes({{"wlan0", "192.168.1.1", 600}});
  const LinuxNetworkState state(
      tree.proc(), tree.sys(), [] { return std::vector<Address>{address("wlan0", "192.168.1.20")}; },
      [connections](const std::string& interface) { return connections->connection(interface); });
  const auto home = pairing::SharingNetwork::current(state);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->signature, std::string(homeConnection) + " via 192.168.1.1");

  // Something changed; an answer that fails, or no NetworkManager at all, leaves the network as
  // it was, and the next read asks again.
  manager_->fail = true;
  wifiStateChanged();
  // One signal leads to two settled questions: a failure does not use up the change, so a later
  // read asks again without a new signal.
  for (int settled = 1; settled <= 2; ++settled) {
    ASSERT_TRUE(QtLoop::spinUntil(
        [&] {
          EXPECT_EQ(pairing::SharingNetwork::current(state), home);
          return connections->settledQuestions() == settled;
        },
        seconds(5)));
  }
  // From here questions fail because nobody owns the name, which must keep the last answer just as
  // an error reply does.
  service_->unregisterService("org.freedesktop.NetworkManager");
  ASSERT_TRUE(QtLoop::spinUntil(
      [&] {
        EXPECT_EQ(pairing::SharingNetwork::current(state), home);
        return connections->settledQuestions() >= 3;
      },
      seconds(5)));
  EXPECT_EQ(pairing::SharingNetwork::current(state), home);

  // NetworkManager back, saying the interface has no connection now: that is an answer.
  manager_->fail = false;
  // Set before the name returns, so a question sent on its return finds the device without a
  // connection.
  wifi_->setActive("/");
  ASSERT_TRUE(service_->registerService("org.freedesktop.NetworkManager"));
  EXPECT_TRUE(QtLoop::spinUntil(
      [&] {
        const auto now = pairing::SharingNetwork::current(state);
        // A successful answer of "no connection" replaces the kept one, unlike a failure, so the
        // signature falls back to the router alone.
        return now && now->signature == "192.168.1.1";
      },
      seconds(5)));
}

TEST_F(NetworkManagerTest, AFirstAnswerThatNeverCameIsNoChangeOfNetworkWhenItComesLate) {
  startNetworkManager();
  manager_->holdAnswers = true;  // NetworkManager is there but does not answer yet
  auto connections = std::make_shared<NetworkManagerConnections>(*client_);
  Tree tree;
  tree.setIPv4Routes({{"wlan0", "192.168.1.1", 600}});
  const LinuxNetworkState state(
      tree.proc(), tree.sys(), [] { return std::vector<Address>{address("wlan0", "192.168.1.20")}; },
      [connections](const std::string& interface) { return connections->connection(interface); });
  // Sharing starts on what is known: the router stands in for the connection.
  const auto started = pairing::SharingNetwork::current(state);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->signature, "192.168.1.1");
  EXPECT_EQ(pairing::SharingNetwork::current(state), started);  // the watch asks again, without waiting
  // Two questions are now held: the first, which its reader gave up waiting for, and the one sent
  // by the second read.
  ASSERT_TRUE(QtLoop::spinUntil([&] { return manager_->asked == 2; }, seconds(5)));

  // The answers come: the connection sharing started on is no change. NetworkManager answers
  // at once from here on, before the held answers go: a question held in turn would settle only
  // by its own timeout, a race with the waits below.
  manager_->holdAnswers = false;
  QMetaObject::invokeMethod(manager_, [manager = manager_] { manager->giveHeldAnswers(); }, Qt::BlockingQueuedConnection);
  // Both held questions get an answer but the count is 1, as the one that was waited for is not
  // counted.
  ASSERT_TRUE(QtLoop::spinUntil([&] { return connections->settledQuestions() == 1; }, seconds(5)));
  EXPECT_EQ(pairing::SharingNetwork::current(state), started);
  // Asked again after a change that leaves the same connection.
  wifiStateChanged();
  ASSERT_TRUE(QtLoop::spinUntil(
      [&] {
        // Read for its effect only, so that the question for the state change goes out.
        pairing::SharingNetwork::current(state);
        return connections->settledQuestions() == 2;
      },
      seconds(5)));
  EXPECT_EQ(pairing::SharingNetwork::current(state), started) << "NetworkManager still names the same one";

  // Another connection on the interface after that is a change.
  activateOnWifi("/org/freedesktop/NetworkManager/ActiveConnection/8");
  EXPECT_TRUE(QtLoop::spinUntil(
      [&] {
        const auto now = pairing::SharingNetwork::current(state);
        // The connection now differs from the first one named, so the signature takes its full
        // form with UUID and router.
        return now && now->signature == std::string(officeConnection) + " via 192.168.1.1";
      },
      seconds(5)));
}

TEST(NetworkManagerAbsent, AnUnconnectedBusGivesNothing) {
  ensureTestApplication();
  // Connecting to a socket that does not exist gives an unconnected object, not an exception, and
  // the question on it has to end with no answer.
  const QDBusConnection nowhere = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "netenv-nowhere");
  EXPECT_FALSE(nowhere.isConnected());
  EXPECT_EQ(LinuxNetworkState::networkManagerConnection(nowhere, "wlan0"), std::nullopt);
  QDBusConnection::disconnectFromBus("netenv-nowhere");
}

}  // namespace
}  // namespace tessline::platform::desktop

#include "LinuxNetworkStateTest.moc"
