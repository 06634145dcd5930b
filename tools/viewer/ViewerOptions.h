#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Result.h"

namespace tessline::viewer {

// What the reference viewer was asked to do, from its command line.
struct ViewerOptions {
  std::string host;
  std::uint16_t port = 0;
  // The DNS-SD instance a Nearby code names, to resolve to `host` and `port` first; empty when
  // they are known already (a USB code, or --connect).
  std::string service;
  std::string key;               // the pairing key, 32 upper-case hexadecimal characters
  int pictures = 50;             // pictures to pull
  int soundChunks = 0;           // sound chunks to pull with audioNext
  std::optional<int> captureSize;
  bool viewerPointer = false;    // ask for pointer positions (pointer 01) after each one
  std::vector<Bytes> inputs;     // InputEvent payloads, sent after the first picture
  std::vector<Bytes> deskRequests;  // DeskRequest payloads, sent after the first picture
  int deskRepliesExpected = 0;      // those of them the host answers with a deskReply
  // A desktop size to switch the shared display to once the session info offers it: WIDTH x
  // HEIGHT in points, or the smallest offered (both 0).
  struct DesktopSize {
    std::int64_t width = 0, height = 0;
  };
  std::optional<DesktopSize> desktopMode;
  double linger = 0;                // seconds to stay connected once everything asked for arrived
  double inputInterval = 0.05;   // seconds between two queued inputs
  std::string saveDirectory;     // empty: keep nothing
  double timeout = 30;           // seconds for the whole run
  bool stopReading = false;      // a stalled viewer: asks on and reads nothing once `pictures` came
  // An Apple Account invitation: answer the host's challenge with a device proof, and pull
  // nothing before the session begins.
  bool account = false;
  std::string deviceKeyFile;     // the device's P-256 key (PEM, mode 0600), made when missing
  std::string deviceName = "Tessline viewer";
  std::string proofSignerFile;   // sign with this key instead (a proof the host must refuse)
  // A remote code: reach the host through its relay as the viewer role, send the `device`
  // message first, and pull nothing before the session begins.
  bool remote = false;
  std::string beta;              // the host's enrolment value, from the remote code
  std::string relayEndpoint;     // the relay's WebSocket endpoint, checked
  std::string caFile;            // extra certificate authorities for a wss:// relay
  std::string deviceFile;        // this device's identifier (mode 0600), made when missing
  std::string deviceIdentifier;  // the identifier the `device` message sends, from `deviceFile`
  bool verbose = false;
  bool json = false;             // the closing figures as one JSON line too
};

// Parses argv; the Error's description is the message for the user (usage included).
Result<ViewerOptions> parseViewerOptions(int argc, char** argv);

std::string viewerUsage();
// "tessline-viewer VERSION\n".
std::string versionLine();

}  // namespace tessline::viewer
