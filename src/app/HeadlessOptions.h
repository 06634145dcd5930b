#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/Access.h"
#include "platform/Geometry.h"
#include "platform/Result.h"
#include "platform/linux/backends/BackendKind.h"

namespace tessline::app {

// The command line of `tessline-host --headless`.
struct HeadlessOptions {
  host::Access route = host::Access::nearby;
  std::optional<std::string> display;  // an ID or a display name; none: the main display
  std::optional<WindowID> window;      // share this window instead of a display
  bool balanced = false;               // "Balanced" picture quality instead of "Sharp"
  bool sound = false;
  bool viewOnly = false;
  bool allowResize = false;            // "Let iPhone resize this display" for the run
  bool privateSession = false;         // cover the local screens while a viewer is connected
  bool lockAfter = false;              // lock the screen when such a covered session ends
  bool json = false;                   // one JSON object a line
  bool repeat = false;                 // after a viewer leaves, share again with a fresh code
  bool list = false;                   // print what can be shared, then exit
  bool approveUnknown = false;         // Apple Account: approve every device that asks
  std::uint16_t port = 0;              // the listener's port; 0: the system's choice
  std::optional<std::string> qrFile;   // keep the pairing code's QR picture in this PNG file
  std::string backend;                 // the desktop backend in use, as --list prints it
};

// What every start may be given, with the window as well as without it.
struct ServiceOptions {
  std::optional<std::string> relay;    // the relay's address for this run, instead of "relay.url"
  std::optional<std::string> caFile;   // extra certificate authorities, instead of "tls.caFile"
  // The desktop backend to use; none: the one that fits the session (the probing factory).
  std::optional<platform::desktop::BackendKind> backend;
};

// `run` opens the sharing window, or with `headless` drives the host from the command line;
// `autostart` writes or removes the desktop session's autostart entry and exits;
// `forgetRemoteDevice` revokes the paired remote viewer device in a host of its own and exits.
enum class Command { run, help, version, autostart, forgetRemoteDevice };

struct ParsedCommandLine {
  Command command = Command::run;
  bool headless = false;
  bool autostartOn = false;  // with Command::autostart: on or off
  bool verbose = false;      // connections, handshakes and route events on standard error
  HeadlessOptions options;
  ServiceOptions services;
};

// The Error's description is the message for the user.
Result<ParsedCommandLine> parseCommandLine(int argc, char** argv);
std::string usage();

}  // namespace tessline::app
