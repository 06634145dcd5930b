// Throughput of 1 MiB `frame` messages through the real TLS listener on loopback, host to a TLS
// client on its own thread and loop (as a viewer would be a separate machine), next to OpenSSL's
// own AES-128-GCM figure on this machine; and what the host's thread spends on a picture the
// size of the typing case's (636 KiB) in small pieces, sent for each `next`.
// Usage: TlsThroughputBench [messages] (default 2048).
// Build it optimised (the release preset); a debug build measures the debug build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "platform/linux/QtLoop.h"
#include "platform/linux/TlsNetwork.h"
#include "protocol/Channel.h"
#include "protocol/PairingKey.h"

namespace {

using namespace tessline;
using platform::Connection;
using platform::desktop::QtLoop;
using platform::desktop::TlsNetwork;
using protocol::MessageKind;
using Clock = std::chrono::steady_clock;

constexpr std::size_t pictureLength = 1024 * 1024;
constexpr std::size_t warmUp = 32;     // messages before the clock starts
constexpr std::size_t inFlight = 4;    // streaming: writes outstanding at the host
constexpr int runs = 3;

enum class Pacing { streaming, onePerNext, piecesPerNext };

// A picture in pieces of a few hundred bytes to a few KiB, none continuing another in memory:
// the most gathering a picture from the strip encoder can ask for (its pieces are runs of
// blocks, often far longer).
constexpr std::size_t piecedLength = 636 * 1024;

ByteChain piecedPicture() {
  auto storage = std::make_shared<Bytes>(piecedLength * 2);
  std::uint32_t state = 0x9e3779b9;
  for (auto& byte : *storage) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  ByteChain chain;
  std::size_t at = 0, taken = 0;
  while (taken < piecedLength) {
    state = state * 1664525u + 1013904223u;
    const std::size_t size = std::min<std::size_t>(200 + (state >> 8) % 2300, piecedLength - taken);
    chain.append(storage, std::span<const std::uint8_t>(storage->data() + at, size));
    taken += size;
    at += size + 1;  // a gap: the chain must not join them
  }
  return chain;
}

std::size_t payloadLength(Pacing pacing) { return pacing == Pacing::piecesPerNext ? piecedLength : pictureLength; }

Bytes frameMessage(const Bytes& payload) {
  // The channel's own layout: kind, big-endian length, payload, in one buffer.
  Bytes message(5 + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  message[0] = protocol::wireCode(MessageKind::frame);
  for (int i = 0; i < 4; ++i) message[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), message.begin() + 5);
  return message;
}

// The viewer end on its own thread: reads frames through a Channel and, when paced, asks for each.
// CPU time the calling thread has used: unlike wall time, barely moved by other work on the machine.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Figures {
  double mebibytesPerSecond = 0;
  double hostCpuPerMebibyte = 0;    // milliseconds of the host thread's CPU per MiB sent
  double viewerCpuPerMebibyte = 0;  // the same for the viewer's thread
  double hostCpuPerMessage = 0;     // milliseconds of the host thread's CPU per message
};

struct Viewer {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  Clock::time_point started{};
  Clock::time_point finished{};
  std::size_t received = 0;
  double cpuSeconds = 0;
};

void runViewer(Viewer& viewer, std::uint16_t port, const platform::TransportParameters& parameters,
               std::size_t messages, Pacing pacing) {
  const double cpuAtStart = threadCpuSeconds();
  QtLoop loop;
  TlsNetwork network(loop);
  QEventLoop events;
  auto connection = network.makeTlsClient("127.0.0.1", port, parameters);
  std::shared_ptr<protocol::Channel> channel;
  connection->setStateHandler([&](Connection::State state, std::optional<Error> error) {
    if (state == Connection::State::failed) {
      std::fprintf(stderr, "viewer: %s\n", error ? error->description.c_str() : "failed");
      viewer.failed = true;
      events.quit();
    }
    if (state != Connection::State::ready) return;
    channel = protocol::Channel::make(connection, {MessageKind::frame});
    channel->setOnMessage([&](MessageKind, Bytes payload) {
      if (payload.size() != payloadLength(pacing)) viewer.failed = true;
      if (++viewer.received == warmUp) viewer.started = Clock::now();
      if (viewer.received == messages) {
        viewer.finished = Clock::now();
        events.quit();
        return;
      }
      if (pacing != Pacing::streaming) channel->send(MessageKind::next, {});
    });
    channel->setOnEnd([&] {
      viewer.failed = viewer.received != messages;
      events.quit();
    });
    channel->start();
    if (pacing != Pacing::streaming) channel->send(MessageKind::next, {});
  });
  connection->start();
  events.exec();
  if (channel) channel->close();
  viewer.cpuSeconds = threadCpuSeconds() - cpuAtStart;
  viewer.done = true;
}

// MiB/s of payload from the host's listener to the viewer and the CPU it took, or none when the
// run failed.
std::optional<Figures> measure(Pacing pacing, std::size_t messages) {
  const double cpuAtStart = threadCpuSeconds();
  QtLoop loop;
  TlsNetwork network(loop);
  const std::string key = protocol::makePairingKey();
  platform::TransportParameters parameters = protocol::makeTransportParameters(key, false);
  parameters.requiredLocalAddress = "127.0.0.1";
  auto made = network.makeListener(parameters);
  if (!made) {
    std::fprintf(stderr, "listener: %s\n", made.error().description.c_str());
    return std::nullopt;
  }
  std::shared_ptr<platform::Listener> listener = *made;

  const ByteChain pieced = piecedPicture();
  Bytes picture(pictureLength);
  std::uint32_t state = 0x12345678;
  for (auto& byte : picture) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);

  std::shared_ptr<Connection> host;
  std::shared_ptr<protocol::Channel> hostChannel;
  std::size_t sent = 0;
  std::size_t outstanding = 0;
  std::function<void()> stream = [&] {
    while (host && outstanding < inFlight && sent < messages) {
      ++sent;
      ++outstanding;
      host->send(frameMessage(picture), [&](std::optional<Error> error) {
        --outstanding;
        if (!error) stream();
      });
    }
  };

  std::optional<std::uint16_t> port;
  listener->setStateHandler([&](platform::Listener::State state, std::optional<Error> error) {
    if (state == platform::Listener::State::ready) port = listener->port();
    if (error) std::fprintf(stderr, "listener: %s\n", error->description.c_str());
  });
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
    if (host) return connection->cancel();
    host = connection;
    host->setStateHandler([&](Connection::State state, std::optional<Error>) {
      if (state != Connection::State::ready) return;
      if (pacing == Pacing::streaming) return stream();
      // The session's own pacing: one picture for every `next`.
      hostChannel = protocol::Channel::make(host, protocol::sessionKinds);
      hostChannel->setOnMessage([&](MessageKind kind, Bytes) {
        if (kind != MessageKind::next) return;
        if (pacing == Pacing::piecesPerNext)
          hostChannel->sendPieces(MessageKind::frame, pieced);
        else
          hostChannel->send(MessageKind::frame, picture);
      });
      hostChannel->start();
    });
    host->start();
  });
  listener->start();
  if (!QtLoop::spinUntil([&] { return port.has_value(); }, platform::seconds(5))) return std::nullopt;

  Viewer viewer;
  std::unique_ptr<QThread> thread(
      QThread::create([&] { runViewer(viewer, *port, parameters, messages, pacing); }));
  thread->start();
  QtLoop::spinUntil([&] { return viewer.done.load(); }, platform::seconds(600));
  thread->wait();
  const double hostCpuSeconds = threadCpuSeconds() - cpuAtStart;
  if (hostChannel) hostChannel->close();
  if (host) host->cancel();
  listener->cancel();
  if (viewer.failed || viewer.received != messages) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(viewer.finished - viewer.started).count();
  const double length = static_cast<double>(payloadLength(pacing));
  const double mebibytes = static_cast<double>(messages - warmUp) * length / (1024.0 * 1024.0);
  const double allMebibytes = static_cast<double>(messages) * length / (1024.0 * 1024.0);
  return Figures{mebibytes / elapsed, 1000.0 * hostCpuSeconds / allMebibytes,
                 1000.0 * viewer.cpuSeconds / allMebibytes, 1000.0 * hostCpuSeconds / static_cast<double>(messages)};
}

// The run with the median throughput of `count`.
std::optional<Figures> median(int count, const std::function<std::optional<Figures>()>& run) {
  std::vector<Figures> figures;
  for (int i = 0; i < count; ++i) {
    const std::optional<Figures> figure = run();
    if (!figure) return std::nullopt;
    figures.push_back(*figure);
  }
  std::sort(figures.begin(), figures.end(),
            [](const Figures& a, const Figures& b) { return a.mebibytesPerSecond < b.mebibytesPerSecond; });
  return figures[figures.size() / 2];
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// OpenSSL's AES-128-GCM speed on 16 KiB blocks (one TLS record's worth), in MiB/s.
std::optional<double> opensslSpeed() {
  FILE* pipe = ::popen("openssl speed -evp aes-128-gcm -bytes 16384 -seconds 3 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  // The last line reads "AES-128-GCM    3401471.83k": thousands of bytes per second.
  std::istringstream lines(output);
  std::string line;
  std::optional<double> figure;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    std::string value;
    if (!(words >> name >> value) || (name != "AES-128-GCM" && name != "aes-128-gcm")) continue;
    if (value.empty() || value.back() != 'k') continue;
    figure = std::strtod(value.c_str(), nullptr) * 1000.0 / (1024.0 * 1024.0);
  }
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::size_t messages = argc > 1 ? std::max<std::size_t>(warmUp + 1, std::strtoul(argv[1], nullptr, 10)) : 2048;

  // `pieces` as the second argument: only the picture in pieces (for before-and-after rounds).
  const bool piecesOnly = argc > 2 && std::string(argv[2]) == "pieces";
  if (piecesOnly) {
    const std::optional<Figures> pieced = median(runs, [&] { return measure(Pacing::piecesPerNext, messages); });
    if (!pieced) return 1;
    std::printf("host thread CPU per 636 KiB picture in pieces: %.3f ms, viewer %.3f ms (load average %s)\n",
                pieced->hostCpuPerMessage, pieced->viewerCpuPerMebibyte * piecedLength / (1024.0 * 1024.0),
                loadAverage().c_str());
    return 0;
  }
  // Each figure is the median of a few runs: these machines are shared, single runs wander.
  const std::optional<Figures> streaming = median(runs, [&] { return measure(Pacing::streaming, messages); });
  const std::optional<Figures> paced = median(runs, [&] { return measure(Pacing::onePerNext, messages / 2); });
  const std::optional<Figures> pieced = median(runs, [&] { return measure(Pacing::piecesPerNext, messages / 2); });
  const std::optional<double> cipher = opensslSpeed();

  std::printf("TLS 1.2 PSK-AES128-GCM-SHA256 over loopback, 1 MiB frame messages, host to viewer\n");
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  std::printf("  %-45s %d\n", "cores (nproc):", usable);
  std::printf("  %-45s %zu, %d\n", "messages per run, runs (median shown):", messages, runs);
  const auto show = [](const char* name, const std::optional<Figures>& figures) {
    if (!figures) {
      std::printf("  %-45s failed\n", name);
      return;
    }
    std::printf("  %-45s %.1f MiB/s (CPU per MiB: host %.2f ms, viewer %.2f ms)\n", name,
                figures->mebibytesPerSecond, figures->hostCpuPerMebibyte, figures->viewerCpuPerMebibyte);
  };
  show("streaming, 4 writes in flight:", streaming);
  show("one picture per next (the session's pacing):", paced);
  show("636 KiB in small pieces per next:", pieced);
  if (pieced)
    std::printf("  %-45s %.3f ms (load average %s)\n", "host thread CPU per 636 KiB picture:", pieced->hostCpuPerMessage,
                loadAverage().c_str());
  if (cipher) std::printf("  %-45s %.1f MiB/s (%.2f ms per MiB)\n", "openssl speed -evp aes-128-gcm -bytes 16384:",
                          *cipher, 1000.0 / *cipher);
  else std::printf("  openssl speed:                                unavailable\n");
  if (streaming && cipher)
    std::printf("  %-45s %.2f (goal >= 0.30)\n", "ratio streaming / openssl speed:",
                streaming->mebibytesPerSecond / *cipher);
  return streaming && paced && pieced ? 0 : 1;
}
