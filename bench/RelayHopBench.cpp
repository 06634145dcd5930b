// What the relay hop costs. The real headless host shares a private Xvfb of 1920 × 1080 whose
// picture changes every frame, inside a network namespace of the bench's own, and the bench's
// viewer pulls pictures at the 1920 edge by two roads in turn, in the same run:
//   - direct: TLS from the viewer straight to the host's listener;
//   - relay: the viewer's TLS goes into a viewer-role RelayBridge (its loopback listener), over a
//     WebSocket to the real tessline-relay on 127.0.0.1, over the host's WebSocket to a host-role
//     RelayBridge, and over plain TCP to the same listener: the bridges and pumps of the Remote
//     access route, in processes of the bench's own.
// For each it prints pictures per second and `next` → picture p50 / p99 while pulling
// continuously, and `next` → picture p50 / p99 with a picture ready (the viewer asks 1.5 frame
// intervals after each picture), two rounds of each road alternating, then the relay's cost
// against the direct road.
//
// Needs root (network namespaces), Xvfb, and tessline-host, tessline-relay and
// tessline-moving-picture beside it. Usage: RelayHopBench [seconds per measurement] (default 8).
// `RelayHopBench --client …` and `RelayHopBench --host-bridge …` are its helpers inside the
// namespace.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/XvfbServer.h"
#include "../tests/support/ChildProcess.h"
#include "../tests/support/JpegPicture.h"
#include "../tests/support/NetworkNamespace.h"
#include "../tests/support/SharingProcesses.h"
#include "pairing/RelayBridge.h"
#include "pairing/RemoteCredential.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/TlsNetwork.h"
#include "protocol/Channel.h"
#include "protocol/PairingKey.h"
#include "protocol/ScalarPayloads.h"

#include <unistd.h>

namespace {

using namespace tessline;
using namespace tessline::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The enrolment the bench's relay serves; the relay key is the host's pairing key.
constexpr char kBeta[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr int kEdge = 1920;
constexpr int kRate = 20;  // the capture's cap at this edge

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::string keyOf(const std::string& code) {
  const auto at = code.find("key=");
  return at == std::string::npos ? std::string() : code.substr(at + 4, 32);
}

// The host-role bridge's loopback connection, led to the host's listener on the namespace's
// network address instead: the host of the Remote access route listens on 127.0.0.1 itself.
class ListenerNetwork final : public platform::Network {
 public:
  ListenerNetwork(platform::Network& network, std::string host) : network_(network), host_(std::move(host)) {}
  Result<std::shared_ptr<platform::Listener>> makeListener(const platform::TransportParameters& parameters) override {
    return network_.makeListener(parameters);
  }
  std::shared_ptr<platform::Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                                      const platform::TransportParameters& parameters) override {
    return network_.makeTlsClient(host, port, parameters);
  }
  std::shared_ptr<platform::Connection> makePlainClient(const std::string&, std::uint16_t port) override {
    return network_.makePlainClient(host_, port);
  }
  Result<std::shared_ptr<platform::Listener>> makePlainListener(const std::string& address) override {
    return network_.makePlainListener(address);
  }

 private:
  platform::Network& network_;
  std::string host_;
};

// ---- Helpers inside the namespace ----

// --host-bridge RELAY_URL KEY HOST PORT: one host-role bridge for one session; prints "ready"
// once the relay accepted it and exits when the bridge stops.
int runHostBridge(int argc, char** argv) {
  if (argc < 6) return 64;
  const std::string url = argv[2], key = argv[3], host = argv[4];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[5]));
  QCoreApplication application(argc, argv);
  platform::desktop::QtLoop loop;
  platform::desktop::TlsNetwork tls(loop);
  ListenerNetwork network(tls, host);
  platform::desktop::BeastWebSocketClient webSockets(loop, platform::desktop::TlsTrust());
  auto bridge = pairing::RelayBridge::make({loop, webSockets, network}, {key, kBeta}, pairing::RelayBridge::Role::host,
                                           url, port);
  bridge->setOnReady([] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  bridge->setOnClose([] { QCoreApplication::exit(0); });
  bridge->start();
  return QCoreApplication::exec();
}

// --client KEY HOST PORT RELAY_URL PICTURES INTERVAL_MS: pulls PICTURES pictures at the 1920 edge
// straight from HOST:PORT, or through the relay when RELAY_URL is not "-", asking for the next
// one INTERVAL_MS after each arrives (0: at once); prints {"client":{…}}.
int runClient(int argc, char** argv) {
  if (argc < 8) return 64;
  const std::string key = argv[2], host = argv[3], relayUrl = argv[5];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[4]));
  const int pictures = std::atoi(argv[6]);
  const double interval = std::atof(argv[7]) / 1000;
  const int warmUp = kRate;  // about a second: the requested size is in force by then

  QCoreApplication application(argc, argv);
  platform::desktop::QtLoop loop;
  platform::desktop::TlsNetwork network(loop);
  platform::desktop::BeastWebSocketClient webSockets(loop, platform::desktop::TlsTrust());
  std::shared_ptr<pairing::RelayBridge> bridge;
  std::shared_ptr<platform::Connection> connection;
  std::shared_ptr<protocol::Channel> channel;
  std::vector<double> latencies;
  std::optional<Clock::time_point> nextSentAt, steadyFrom;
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
  const auto askForNext = [&] {
    nextSentAt = Clock::now();
    channel->send(protocol::MessageKind::next, {});
  };
  const auto picture = [&](const Bytes& jpeg) {
    const auto arrived = Clock::now();
    const double latency = nextSentAt ? ms(arrived - *nextSentAt) : 0;
    nextSentAt.reset();
    // Pictures of the size before the capture-size request took effect are not counted.
    const auto size = jpegSize(jpeg);
    if (size && std::max(size->width, size->height) == kEdge) {
      ++counted;
      last = arrived;
      if (counted == warmUp) steadyFrom = arrived;
      if (counted > warmUp) latencies.push_back(latency);
    }
    if (counted >= warmUp + pictures) return finish(0);
    if (interval <= 0) askForNext();
    else loop.after(platform::seconds(interval), askForNext);
  };
  const auto connect = [&](const std::string& address, std::uint16_t to) {
    connection = network.makeTlsClient(address, to, protocol::makeTransportParameters(key, false));
    connection->setStateHandler([&](platform::Connection::State state, std::optional<Error>) {
      using State = platform::Connection::State;
      if (state == State::failed || state == State::cancelled) return finish(1);
      if (state != State::ready || channel) return;
      using protocol::MessageKind;
      channel = protocol::Channel::make(connection, {MessageKind::frame, MessageKind::status, MessageKind::deskReply,
                                                     MessageKind::sound, MessageKind::pointer, MessageKind::proof});
      channel->setOnMessage([&](MessageKind kind, Bytes payload) {
        if (kind == MessageKind::frame) picture(payload);
      });
      channel->setOnEnd([&] { finish(1); });
      channel->start();
      if (auto payload = protocol::writeCaptureSize(kEdge)) channel->send(MessageKind::captureSize, *payload);
      askForNext();
    });
    connection->start();
  };

  if (relayUrl == "-") {
    connect(host, port);
  } else {
    bridge = pairing::RelayBridge::make({loop, webSockets, network}, {key, kBeta}, pairing::RelayBridge::Role::viewer,
                                        relayUrl, std::nullopt);
    bridge->setOnViewerPort([&](std::uint16_t local) { connect("127.0.0.1", local); });
    bridge->setOnClose([&] { finish(1); });
    bridge->start();
  }
  auto deadline = loop.after(platform::seconds(120), [&] { finish(1); });
  QCoreApplication::exec();
  deadline.cancel();
  if (channel) {
    channel->setOnEnd(nullptr);
    channel->close();
  }
  if (bridge) {
    bridge->setOnClose(nullptr);
    bridge->stop();
  }
  return exitCode;
}

// ---- The bench ----

std::string ownDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string text = path;
  return text.substr(0, text.rfind('/'));
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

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
    environment_ = folders.environment(xvfb.name());
    root_ = folders.root();

    ChildProcess picture(ChildProcess::Options{
        {bin_ + "/tessline-moving-picture", "--detail", "--clock"}, environment_, {}, root_ / "picture.log"});
    if (!picture.waitForLine([](const std::string& l) { return l.rfind("window ", 0) == 0; }, 20s))
      return fail("the moving picture did not start");

    std::ofstream(root_ / "enrolled") << pairing::textFingerprint(kBeta) << "\n";
    relay_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {bin_ + "/tessline-relay", "--listen", "127.0.0.1:0", "--enrolled", (root_ / "enrolled").string()},
        environment_, network_->name(), root_ / "relay.log"});
    ChildProcess& relay = *relay_;
    const std::regex listening(R"(listening on (ws://\S+))");
    const auto line = relay.waitForLine([&](const std::string& l) { return std::regex_search(l, listening); }, 20s);
    if (!line) return fail("the relay did not start:\n" + relay.transcript());
    std::smatch match;
    const std::string text = relay.lines()[*line].text;
    std::regex_search(text, match, listening);
    relayUrl_ = match[1];

    host_ = std::make_unique<HostProcess>(bin_, network_->name(), environment_, std::vector<std::string>{"--repeat"},
                                          root_ / "host.log");
    if (!host_->waitUntilReady(30s)) return fail("the host did not get ready:\n" + host_->process().transcript());
    mark_ = 0;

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
  std::optional<Figures> measure(bool throughRelay) {
    const auto continuous = client(throughRelay, 0, static_cast<int>(kRate * seconds_));
    const auto ready = client(throughRelay, 1500.0 / kRate, static_cast<int>(kRate * seconds_ * 0.5));
    if (!continuous || !ready) return std::nullopt;
    return Figures{continuous->value("perSecond", 0.0), continuous->value("latencyP50", 0.0),
                   continuous->value("latencyP99", 0.0), ready->value("latencyP50", 0.0),
                   ready->value("latencyP99", 0.0)};
  }

  // One session of the bench's viewer; the host shares again (--repeat) after each.
  std::optional<nlohmann::json> client(bool throughRelay, double intervalMs, int pictures) {
    if (!host_->waitUntilReady(30s, mark_)) {
      fail("the host did not share again:\n" + host_->process().transcript());
      return std::nullopt;
    }
    mark_ = host_->process().lineCount();
    const std::string key = keyOf(host_->pairingCode());
    const std::string port = std::to_string(host_->port());
    std::unique_ptr<ChildProcess> bridge;
    if (throughRelay) {
      bridge = std::make_unique<ChildProcess>(ChildProcess::Options{
          {bin_ + "/RelayHopBench", "--host-bridge", relayUrl_, key, NetworkNamespace::hostAddress, port},
          environment_, network_->name(), root_ / "bridge.log"});
      if (!bridge->waitForLine([](const std::string& l) { return l == "ready"; }, 20s)) {
        fail("the host's bridge was not accepted:\n" + bridge->transcript());
        return std::nullopt;
      }
    }
    ChildProcess run(ChildProcess::Options{{bin_ + "/RelayHopBench", "--client", key, NetworkNamespace::hostAddress,
                                            port, throughRelay ? relayUrl_ : "-", std::to_string(pictures),
                                            std::to_string(intervalMs)},
                                           environment_, network_->name(), root_ / "client.log"});
    const auto line =
        run.waitForLine([](const std::string& l) { return l.rfind("{\"client\"", 0) == 0; }, std::chrono::seconds(150));
    if (!line || run.waitExit(10s).value_or(1) != 0) {
      fail(std::string("the viewer failed (") + (throughRelay ? "relay" : "direct") + "):\n" + run.transcript() +
           (bridge ? "host's bridge:\n" + bridge->transcript() : std::string()) + "relay:\n" + relay_->transcript());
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
  std::unique_ptr<NetworkNamespace> network_;
  std::vector<std::string> environment_;
  std::filesystem::path root_;
  std::string relayUrl_;
  std::unique_ptr<ChildProcess> relay_;
  std::unique_ptr<HostProcess> host_;
  std::size_t mark_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return runClient(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--host-bridge") return runHostBridge(argc, argv);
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
