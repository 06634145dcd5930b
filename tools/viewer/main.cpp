// tessline-viewer: a reference viewer for the Tessline host. Connects with a pairing code, pulls
// pictures and sound the way the phone does, sends input, and prints what it measured.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "DeviceIdentifierFile.h"
#include "DeviceKeyFile.h"
#include "ServiceResolver.h"
#include "ViewerOptions.h"
#include "ViewerSession.h"
#include "pairing/RelayBridge.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/TlsNetwork.h"
#include "platform/linux/TlsTrust.h"
#include "platform/linux/VerboseNetwork.h"

using namespace tessline;

namespace {
// The DNS-SD type to search under; the instance name comes from the Nearby code in
// `options->service`.
constexpr char kServiceType[] = "_corvidale._tcp";
// Limits the name lookup alone, at 5 seconds; `--timeout` does not change it.
constexpr std::chrono::milliseconds kResolveTimeout{5000};
}  // namespace

// Three routes end in `startSession`: directly when host and port are known, after a DNS-SD lookup
// for a Nearby code, or after the relay has joined both sides for a remote code. Callbacks run
// inside the Qt event loop, store their result in `status` and call `exit`, which lets `exec`
// return so the figures can be printed. The process returns 0 on success, 64 for a bad command
// line and 1 for other failures.
int main(int argc, char** argv) {
  // Runs before the parser, so help and version are answered even when the other arguments would
  // be rejected.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(viewer::viewerUsage().c_str(), stdout);
      return 0;
    }
    if (std::string_view(argv[i]) == "--version") {
      std::fputs(viewer::versionLine().c_str(), stdout);
      return 0;
    }
  }
  auto options = viewer::parseViewerOptions(argc, argv);
  if (!options) {
    std::fputs(options.error().description.c_str(), stderr);
    return 64;
  }
  // Qt's event loop needs the application object, so it is built before the loop and everything
  // that posts to it.
  QCoreApplication app(argc, argv);
  platform::desktop::QtLoop loop;
  std::shared_ptr<platform::Network> tls = std::make_shared<platform::desktop::TlsNetwork>(loop);
  // --verbose: each connection made, its handshake and its end, on standard error.
  if (options->verbose)
    tls = platform::desktop::verboseNetwork(std::move(tls), [](const std::string& line) {
      std::fprintf(stderr, "tessline-viewer: %s\n", line.c_str());
    });
  // Bound after the optional wrapping, so that with --verbose it refers to the logging network.
  // `tls` owns the object and, being declared before `session` and `bridge`, outlives both of
  // them.
  platform::Network& network = *tls;
  // Copied now because the direct route moves `*options` away before the figures are printed.
  const bool json = options->json;
  int status = 0;
  // The device key proves this device on the Apple Account route.
  std::shared_ptr<const pairing::DeviceKey> deviceKey, signer;
  if (options->account) {
    // Without a file, a key for this run only.
    auto key = options->deviceKeyFile.empty() ? viewer::makeDeviceKey() : viewer::loadOrMakeDeviceKey(options->deviceKeyFile);
    if (!key) {
      std::fprintf(stderr, "tessline-viewer: %s\n", key.error().description.c_str());
      return 1;
    }
    deviceKey = std::make_shared<pairing::DeviceKey>(std::move(*key));
    // The signer is loaded in addition to the device key, not in place of it, and stays null when
    // no file is named.
    if (!options->proofSignerFile.empty()) {
      auto other = viewer::loadOrMakeDeviceKey(options->proofSignerFile);
      if (!other) {
        std::fprintf(stderr, "tessline-viewer: %s\n", other.error().description.c_str());
        return 1;
      }
      signer = std::make_shared<pairing::DeviceKey>(std::move(*other));
    }
  }
  // Null until a route has reached the host's address. The relay handlers and the final report
  // test it to tell whether a session was ever started.
  std::shared_ptr<viewer::ViewerSession> session;
  // Captures locals of `main` by reference, which holds because its callbacks run while `main` is
  // still inside `exec`.
  auto startSession = [&](viewer::ViewerOptions chosen) {
    session = viewer::ViewerSession::make(loop, network, std::move(chosen), [&](bool ok, std::string message) {
      status = ok ? 0 : 1;
      if (!ok) std::fprintf(stderr, "tessline-viewer: %s\n", message.c_str());
      QCoreApplication::exit(status);
    }, deviceKey, signer);
    session->start();
  };

  // A remote code: the relay joins this viewer with the host, and the bridge's loopback listener
  // carries the viewer's own TLS connection to it.
  std::unique_ptr<platform::desktop::BeastWebSocketClient> webSockets;
  // Declared after `webSockets`, so it is destroyed first and the client it was given is still
  // there at that point.
  std::shared_ptr<pairing::RelayBridge> bridge;
  platform::TaskHandle joinDeadline;
  // Returns an exit code instead of calling `exit`, since the event loop is not running yet; 0
  // means the handlers are set and the join is awaited.
  const auto openRelay = [&]() -> int {
    auto identifier = viewer::loadOrMakeDeviceIdentifier(options->deviceFile);
    if (!identifier) {
      std::fprintf(stderr, "tessline-viewer: %s\n", identifier.error().description.c_str());
      return 1;
    }
    // Has to precede the copy of `*options` taken for the port handler below, or the session would
    // start without an identifier.
    options->deviceIdentifier = std::move(*identifier);
    auto trust = options->caFile.empty() ? Result<platform::desktop::TlsTrust>(platform::desktop::TlsTrust())
                                         : platform::desktop::TlsTrust::withExtraAuthorities(options->caFile);
    if (!trust) {
      std::fprintf(stderr, "tessline-viewer: %s\n", trust.error().description.c_str());
      return 1;
    }
    webSockets = std::make_unique<platform::desktop::BeastWebSocketClient>(loop, *trust);
    bridge = pairing::RelayBridge::make({loop, *webSockets, network}, {options->key, options->beta},
                                        pairing::RelayBridge::Role::viewer, options->relayEndpoint, std::nullopt);
    // The session connects to the bridge's local listener, not to the relay: for port 40123 it
    // gets the loopback address and 40123, and the rest of the options unchanged.
    bridge->setOnViewerPort([&, chosen = *options](std::uint16_t port) mutable {
      if (chosen.verbose) std::printf("relay paired, bridging on port %u\n", static_cast<unsigned>(port));
      chosen.host = std::string(pairing::RelayBridge::loopbackAddress);
      chosen.port = port;
      joinDeadline.cancel();
      startSession(std::move(chosen));
    });
    bridge->setOnClose([&] {
      joinDeadline.cancel();
      if (session) return;  // the session ends with its connection and says why
      std::fprintf(stderr, "tessline-viewer: The relay closed the connection before the host joined: the code "
                           "is from an earlier pairing, or the host is not connected to this relay.\n");
      status = 1;
      QCoreApplication::exit(status);
    });
    bridge->start();
    // Covers the wait for the host to join, 30 seconds by default; the port and close handlers
    // both cancel it.
    joinDeadline = loop.after(platform::seconds(options->timeout), [&] {
      if (session) return;
      std::fprintf(stderr, "tessline-viewer: Timed out before the relay joined this viewer with the host.\n");
      status = 1;
      QCoreApplication::exit(status);
    });
    return 0;
  };

  // A Nearby code names the host's service; find where it listens first, as the phone does.
  viewer::ServiceResolver resolver(loop);
  // The remote route is tested first, so it wins if a service name is set as well.
  if (options->remote) {
    if (const int failed = openRelay(); failed != 0) return failed;
  } else if (!options->service.empty()) {
    // The callback owns a copy of the options and fills in the host and port found before handing
    // it on.
    resolver.resolve(kServiceType, options->service, kResolveTimeout,
                     [&, chosen = *options](Result<viewer::ServiceEndpoint> found) mutable {
                       if (!found) {
                         std::fprintf(stderr, "tessline-viewer: Could not find %s on the local network: %s\n",
                                      chosen.service.c_str(), found.error().description.c_str());
                         status = 1;
                         QCoreApplication::exit(status);
                         return;
                       }
                       if (chosen.verbose)
                         std::printf("found %s at %s port %u\n", chosen.service.c_str(), found->host.c_str(),
                                     static_cast<unsigned>(found->port));
                       chosen.host = found->host;
                       chosen.port = found->port;
                       startSession(std::move(chosen));
                     });
  } else {
    startSession(std::move(*options));
  }
  // The return value can be ignored because `status` already holds the same code.
  QCoreApplication::exec();
  if (bridge) {
    // Dropped before `stop` so that a close during shutdown cannot run it. After a join timeout
    // there is no session, and the handler would print a second, misleading error.
    bridge->setOnClose(nullptr);
    bridge->stop();
  }
  // A viewer turned away measured nothing: its figures would read as an empty session.
  if (!session || !session->admitted()) return status;

  const auto& f = session->figures();
  // Also printed when an admitted run failed, so figures can come with exit status 1.
  std::printf("pictures: %d in %.2f s (%.1f/s), next→picture p50 %.1f ms p99 %.1f ms, %.0f bytes/s; "
              "sound chunks: %d; desk replies: %d\n",
              f.pictures, f.seconds, f.picturesPerSecond, f.latencyP50, f.latencyP99, f.bytesPerSecond,
              f.soundChunks, f.deskReplies);
  // Follows the readable line as a line of its own, with finer rounding: a p50 of 12.34 ms appears
  // as 12.3 above and 12.34 here.
  if (json)
    std::printf("{\"figures\":{\"pictures\":%d,\"seconds\":%.3f,\"picturesPerSecond\":%.2f,\"latencyP50\":%.2f,"
                "\"latencyP99\":%.2f,\"bytesPerSecond\":%.0f,\"soundChunks\":%d,\"deskReplies\":%d,\"statuses\":%d}}\n",
                f.pictures, f.seconds, f.picturesPerSecond, f.latencyP50, f.latencyP99, f.bytesPerSecond,
                f.soundChunks, f.deskReplies, f.statuses);
  return status;
}
