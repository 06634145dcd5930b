// What the relay hop costs. Two real headless hosts take turns on a private Xvfb of 1920 × 1080
// whose picture changes every frame, inside a network namespace of the bench's own, and the
// bench's viewer pulls pictures at the 1920 edge from each, in the same run:
//   - direct: a host on the Nearby route (--repeat); TLS from the viewer straight to its listener;
//   - relay: a host on the Remote access route (--route remote), whose own bridge keeps its
//     WebSocket to the real tessline-relay on 127.0.0.1; the viewer's TLS goes into a
//     viewer-role RelayBridge (its loopback listener), over a WebSocket to the relay and from there
//     over the host's WebSocket and bridge into the host's loopback listener.
// The Remote access host keeps its credential in a Secret Service of the bench's own
// (gnome-keyring on a private bus), and the relay's enrolment list holds what
// `tessline-host --private-beta-id` prints.
// For each road it prints pictures per second and `next` → picture p50 / p99 while pulling
// continuously, and `next` → picture p50 / p99 with a picture ready (the viewer asks 1.5 frame
// intervals after each picture), two rounds of each road alternating, then the relay's cost
// against the direct road.
//
// Needs root (network namespaces), Xvfb, dbus-daemon, gnome-keyring-daemon, and tessline-host,
// tessline-relay and tessline-moving-picture beside it. Usage: RelayHopBench [seconds per
// measurement] (default 8). `RelayHopBench --client …` is its viewer inside the namespace.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/XvfbServer.h"
#include "../tests/support/ChildProcess.h"
#include "../tests/support/JpegPicture.h"
#include "../tests/support/NetworkNamespace.h"
#include "../tests/support/PrivateSecretService.h"
#include "../tests/support/SharingProcesses.h"
#include "pairing/RelayBridge.h"
#include "pairing/RemoteCredential.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/TlsNetwork.h"
#include "protocol/PairingKey.h"
#include "support/BenchViewer.h"

#include <unistd.h>

namespace {

using namespace tessline;
using namespace tessline::bench;
using namespace tessline::testing;
using namespace std::chrono_literals;

constexpr int kEdge = 1920;
constexpr int kRate = 20;  // the capture's cap at this edge
constexpr char kRemoteScheme[] = "corvidale://remote#";

// The Nearby code's key, or the remote code's key and beta.
std::string keyOf(const std::string& code) {
  if (code.rfind(kRemoteScheme, 0) == 0) return code.substr(sizeof kRemoteScheme - 1, 32);
  const auto at = code.find("key=");
  return at == std::string::npos ? std::string() : code.substr(at + 4, 32);
}
std::string betaOf(const std::string& code) {
  return code.rfind(kRemoteScheme, 0) == 0 ? code.substr(sizeof kRemoteScheme - 1 + 33, 32) : std::string();
}

// ---- The viewer inside the namespace ----

// --client HOST PORT RELAY_URL PICTURES INTERVAL_MS, with the key, the beta and the device
// identifier on standard input, a line each (never in the argument list): pulls PICTURES
// pictures at the 1920 edge straight from HOST:PORT, or through the relay when RELAY_URL is not
// "-" (as the paired device: its identifier goes first), asking for the next one INTERVAL_MS after
// each arrives (0: at once); prints {"client":{…}}.
int runClient(int argc, char** argv) {
  if (argc < 7) return 64;
  const std::string host = argv[2], relayUrl = argv[4];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const int pictures = std::atoi(argv[5]);
  const double interval = std::atof(argv[6]) / 1000;
  std::string key, beta, device;
  std::getline(std::cin, key);
  std::getline(std::cin, beta);
  std::getline(std::cin, device);
  const int warmUp = kRate;  // about a second: the requested size is in force by then

  QCoreApplication application(argc, argv);
  platform::desktop::QtLoop loop;
  platform::desktop::TlsNetwork network(loop);
  platform::desktop::BeastWebSocketClient webSockets(loop, platform::desktop::TlsTrust());
  std::vector<std::pair<protocol::MessageKind, Bytes>> first;
  if (relayUrl != "-") first.emplace_back(protocol::MessageKind::device, toBytes(device));
  PicturePull pull(loop, kEdge, platform::seconds(interval), std::move(first));
  std::shared_ptr<pairing::RelayBridge> bridge;
  std::vector<double> latencies;
  std::optional<Clock::time_point> steadyFrom;
  Clock::time_point last;
  int counted = 0, exitCode = 1;
  bool finished = false;

  const auto finish = [&](int code) {
    if (finished) return;
    finished = true;
    exitCode = code;
    const int steady = counted - warmUp;
    const double seconds = steadyFrom && steady > 0 ? std::chrono::duration<double>(last - *steadyFrom).count() : 0;
    nlohmann::json figures = {{"pictures", counted},
                              {"perSecond", seconds > 0 ? steady / seconds : 0.0},
                              {"latencyP50", percentile(latencies, 0.5)},
                              {"latencyP99", percentile(latencies, 0.99)}};
    std::printf("%s\n", nlohmann::json{{"client", figures}}.dump().c_str());
    std::fflush(stdout);
    QCoreApplication::exit(code);
  };
  // Pictures of the size before the capture-size request took effect are not counted.
  const auto picture = [&](const Bytes& jpeg, double latency) {
    const auto size = jpegSize(jpeg);
    if (size && std::max(size->width, size->height) == kEdge) {
      ++counted;
      last = Clock::now();
      if (counted == warmUp) steadyFrom = last;
      if (counted > warmUp) latencies.push_back(latency);
    }
    if (counted < warmUp + pictures) return true;
    finish(0);
    return false;
  };
  const auto connect = [&](const std::string& address, std::uint16_t to) {
    pull.start(network.makeTlsClient(address, to, protocol::makeTransportParameters(key, false)), picture,
               [&] { finish(1); });
  };

  if (relayUrl == "-") {
    connect(host, port);
  } else {
    bridge = pairing::RelayBridge::make({loop, webSockets, network}, {key, beta}, pairing::RelayBridge::Role::viewer,
                                        relayUrl, std::nullopt);
    bridge->setOnViewerPort([&](std::uint16_t local) { connect(std::string(pairing::RelayBridge::loopbackAddress), local); });
    bridge->setOnClose([&] { finish(1); });
    bridge->start();
  }
  auto deadline = loop.after(platform::seconds(120), [&] { finish(1); });
  QCoreApplication::exec();
  deadline.cancel();
  pull.close();
  if (bridge) {
    bridge->setOnClose(nullptr);
    bridge->stop();
  }
  return exitCode;
}

// ---- The bench ----

struct Figures {
  double perSecond = 0, continuousP50 = 0, continuousP99 = 0, readyP50 = 0, readyP99 = 0;
};

class Bench {
 public:
  Bench(std::string bin, double seconds) : bin_(std::move(bin)), seconds_(seconds) {}

  bool run() {
    XvfbServer xvfb("1920x1080x24");
    if (xvfb.name().empty()) return fail("Xvfb did not start");
    RunFolders folders;
    std::string failure;
    network_ = NetworkNamespace::make("relaybench", failure);
    if (!network_) return fail(failure);
    if (auto failed = secrets_.start()) return fail("no Secret Service: " + *failed);
    std::string bus;
    for (const std::string& entry : secrets_.environment())
      if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) bus = entry;
    environment_ = folders.environment(xvfb.name(), {bus});
    root_ = folders.root();

    ChildProcess picture(ChildProcess::Options{
        {bin_ + "/tessline-moving-picture", "--detail", "--clock"}, environment_, {}, root_ / "picture.log"});
    if (!picture.waitForLine([](const std::string& l) { return l.rfind("window ", 0) == 0; }, 20s))
      return fail("the moving picture did not start");

    // The relay enrols this keyring's computer: its list holds what the host prints.
    ChildProcess enrol(ChildProcess::Options{{bin_ + "/tessline-host", "--private-beta-id"}, environment_,
                                             network_->name(), root_ / "enrol.log"});
    const auto identifier =
        enrol.waitForLine([](const std::string& l) { return l.size() == 64; }, 30s);
    if (!identifier || enrol.waitExit(10s).value_or(1) != 0) return fail("no beta identifier:\n" + enrol.transcript());
    std::ofstream(root_ / "enrolled") << enrol.lines()[*identifier].text << "\n";

    relay_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {bin_ + "/tessline-relay", "--listen", "127.0.0.1:0", "--enrolled", (root_ / "enrolled").string()},
        environment_, network_->name(), root_ / "relay.log"});
    const std::regex listening(R"(listening on (ws://\S+))");
    const auto line = relay_->waitForLine([&](const std::string& l) { return std::regex_search(l, listening); }, 20s);
    if (!line) return fail("the relay did not start:\n" + relay_->transcript());
    std::smatch match;
    const std::string text = relay_->lines()[*line].text;
    std::regex_search(text, match, listening);
    relayUrl_ = match[1];
    device_ = protocol::makePairingKey();

    std::printf("| Road | pictures/s | next→picture p50 / p99 ms (continuous) | next→picture p50 / p99 ms (picture ready) |\n");
    std::printf("|---|---|---|---|\n");
    std::vector<Figures> direct, relayed;
    for (int round = 0; round < 2; ++round) {
      for (const bool throughRelay : {false, true}) {
        const auto figures = measure(throughRelay);
        if (!figures) return false;
        (throughRelay ? relayed : direct).push_back(*figures);
        std::printf("| %s, round %d | %.1f (cap %d) | %.2f / %.2f | %.2f / %.2f |\n", throughRelay ? "relay" : "direct",
                    round + 1, figures->perSecond, kRate, figures->continuousP50, figures->continuousP99,
                    figures->readyP50, figures->readyP99);
        std::fflush(stdout);
      }
    }
    const auto mean = [](const std::vector<Figures>& rows, double Figures::*field) {
      double sum = 0;
      for (const Figures& row : rows) sum += row.*field;
      return rows.empty() ? 0 : sum / static_cast<double>(rows.size());
    };
    const double directRate = mean(direct, &Figures::perSecond), relayRate = mean(relayed, &Figures::perSecond);
    std::printf("\nThe relay's cost (means of the rounds): pictures/s %.1f → %.1f (%+.1f %%); "
                "p99 continuous %+.2f ms; p99 with a picture ready %+.2f ms; p50 with a picture ready %+.2f ms\n",
                directRate, relayRate, directRate > 0 ? (relayRate - directRate) / directRate * 100 : 0.0,
                mean(relayed, &Figures::continuousP99) - mean(direct, &Figures::continuousP99),
                mean(relayed, &Figures::readyP99) - mean(direct, &Figures::readyP99),
                mean(relayed, &Figures::readyP50) - mean(direct, &Figures::readyP50));
    return true;
  }

 private:
  // One host at a time shares the display: each measurement starts the host of its road.
  std::optional<Figures> measure(bool throughRelay) {
    const std::vector<std::string> arguments =
        throughRelay ? std::vector<std::string>{"--route", "remote", "--relay", relayUrl_}
                     : std::vector<std::string>{"--repeat"};
    host_ = std::make_unique<HostProcess>(bin_, network_->name(), environment_, arguments,
                                          root_ / (throughRelay ? "remote-host.log" : "nearby-host.log"));
    mark_ = 0;
    const auto continuous = client(throughRelay, 0, static_cast<int>(kRate * seconds_));
    const auto ready = continuous ? client(throughRelay, 1500.0 / kRate, static_cast<int>(kRate * seconds_ * 0.5))
                                  : std::nullopt;
    host_->process().signal(SIGTERM);
    host_->process().waitExit(20s);
    host_.reset();
    if (!continuous || !ready) return std::nullopt;
    return Figures{continuous->value("perSecond", 0.0), continuous->value("latencyP50", 0.0),
                   continuous->value("latencyP99", 0.0), ready->value("latencyP50", 0.0),
                   ready->value("latencyP99", 0.0)};
  }

  // Waits until the host waits for a viewer again (the Nearby host shares again after each, the
  // Remote access host reconnects to the relay); the code of its road.
  std::optional<std::string> waitForHost(bool throughRelay) {
    if (!throughRelay) {
      if (!host_->waitUntilReady(30s, mark_)) return std::nullopt;
      return host_->pairingCode();
    }
    const auto ready = host_->waitForEvent(
        [](const nlohmann::json& event) {
          const std::string phase = event.value("phase", "");
          return phase == "Ready to pair" || phase == "Ready for your Pellix";
        },
        30s, mark_);
    if (!ready) return std::nullopt;
    // The remote code shows until the first device is bound; it stays the same with the credential.
    for (const auto& event : host_->events())
      if (event.contains("pairingCode") && event["pairingCode"].is_string()) {
        const std::string code = event["pairingCode"];
        if (code.rfind(kRemoteScheme, 0) == 0) remoteCode_ = code;
      }
    if (remoteCode_.empty()) return std::nullopt;
    return remoteCode_;
  }

  // One session of the bench's viewer.
  std::optional<nlohmann::json> client(bool throughRelay, double intervalMs, int pictures) {
    const auto code = waitForHost(throughRelay);
    if (!code) {
      fail("the host did not wait for a viewer:\n" + host_->process().transcript());
      return std::nullopt;
    }
    mark_ = host_->process().lineCount();
    ChildProcess::Options options{{bin_ + "/RelayHopBench", "--client", NetworkNamespace::hostAddress,
                                   std::to_string(host_->port()), throughRelay ? relayUrl_ : "-",
                                   std::to_string(pictures), std::to_string(intervalMs)},
                                  environment_, network_->name(), root_ / "client.log"};
    options.input = keyOf(*code) + "\n" + betaOf(*code) + "\n" + device_ + "\n";
    ChildProcess run(std::move(options));
    const auto line =
        run.waitForLine([](const std::string& l) { return l.rfind("{\"client\"", 0) == 0; }, std::chrono::seconds(150));
    if (!line || run.waitExit(10s).value_or(1) != 0) {
      fail(std::string("the viewer failed (") + (throughRelay ? "relay" : "direct") + "):\n" + run.transcript() +
           "host:\n" + host_->process().transcript() + "relay:\n" + relay_->transcript());
      return std::nullopt;
    }
    return nlohmann::json::parse(run.lines()[*line].text, nullptr, false).value("client", nlohmann::json::object());
  }

  bool fail(const std::string& why) {
    std::fprintf(stderr, "RelayHopBench: %s\n", why.c_str());
    return false;
  }

  std::string bin_;
  double seconds_;
  PrivateSecretService secrets_;
  std::unique_ptr<NetworkNamespace> network_;
  std::vector<std::string> environment_;
  std::filesystem::path root_;
  std::string relayUrl_;
  std::string device_;
  std::string remoteCode_;
  std::unique_ptr<ChildProcess> relay_;
  std::unique_ptr<HostProcess> host_;
  std::size_t mark_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return runClient(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
  if (geteuid() != 0) {
    std::fprintf(stderr, "RelayHopBench: needs root to make a network namespace\n");
    return 1;
  }
  const std::string bin = ownDirectory();
  for (const char* program : {"tessline-host", "tessline-relay", "tessline-moving-picture"}) {
    if (access((bin + "/" + program).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "RelayHopBench: %s/%s is not built\n", bin.c_str(), program);
      return 1;
    }
  }
  NetworkNamespace::removeLeftovers("relaybench");
  std::printf("Relay hop at the 1920 edge, 1920×1080 screen, %ld cores (nproc), %.0f s a measurement, load average %s\n\n",
              sysconf(_SC_NPROCESSORS_ONLN), seconds, loadAverage().c_str());
  Bench bench(bin, seconds);
  const bool ok = bench.run();
  std::printf("\nLoad average at the end: %s\n", loadAverage().c_str());
  return ok ? 0 : 1;
}
