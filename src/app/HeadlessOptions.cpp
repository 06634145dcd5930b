#include "app/HeadlessOptions.h"

#include <charconv>
#include <string_view>

#include "pairing/RelayBridge.h"

namespace tessline::app {

std::string usage() {
  return "Usage: tessline-host [--headless [options]]\n"
         "Shares this computer's screen with the Tessline viewer. Without --headless it opens the\n"
         "sharing window (or brings the open one forward); with it, it shares without a window.\n"
         "  --headless            share without a window, driven from this command line\n"
         "  --autostart on|off    start (or stop starting) with the desktop session, then exit\n"
         "  --forget-remote-device\n"
         "                        revoke the paired remote device (a new key for the next pairing),\n"
         "                        then exit; refused while another host of yours runs\n"
         "  --route ROUTE         how the viewer connects: nearby (default: the local network),\n"
         "                        usb, account (own devices; a new device is approved once),\n"
         "                        tailscale (an eight-hour pass over the Tailscale network) or\n"
         "                        remote (the paired remote device, through your relay)\n"
         "  --relay URL           the relay of the remote route (default: the setting relay.url):\n"
         "                        wss://HOST[:PORT][/PATH], or ws:// to a loopback address\n"
         "  --backend x11|mutter|wlroots\n"
         "                        the kind of desktop to share (default: the one this session is,\n"
         "                        tried in the order mutter, wlroots, x11)\n"
         "  --ca-file FILE        also trust the certificate authorities in this PEM file for the\n"
         "                        relay and the update check (default: the setting tls.caFile)\n"
         "  --approve-unknown     on the account route, approve every device that asks (otherwise\n"
         "                        asked on the terminal, y or n)\n"
         "  --display ID|NAME     the display to share (default: the main display)\n"
         "  --window ID           share one window instead of a display\n"
         "  --balanced            Balanced picture quality (default: Sharp)\n"
         "  --sound               share the computer's sound\n"
         "  --view-only           the viewer watches but does not control\n"
         "  --allow-resize        let the viewer change the shared display's desktop size (it is\n"
         "                        put back when the viewer leaves)\n"
         "  --private             cover this computer's screens while the viewer is connected\n"
         "                        (the viewer still sees the desktop)\n"
         "  --lock-after          with --private, lock the screen when the viewer leaves\n"
         "  --repeat              after a viewer leaves, share again with a fresh pairing code\n"
         "  --port N              listen on port N (1-65535; default: a port the system chooses)\n"
         "  --qr FILE.png         keep the pairing code's QR code in FILE.png, written again when\n"
         "                        the code changes\n"
         "  --events json         print one JSON object a line instead of text\n"
         "  --verbose             report connections, handshakes and route events on standard error\n"
         "  --list                print the displays and windows that can be shared, then exit\n"
         "  --check-updates [--updates-url URL] [--ca-file FILE]\n"
         "                        check once whether a newer build is published, then exit\n"
         "  --private-beta-id     print this computer's identifier for a relay's enrolment list,\n"
         "                        then exit\n"
         "  --help, --version\n"
         "Ctrl-C stops sharing.\n";
}

Result<ParsedCommandLine> parseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  auto& options = parsed.options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "--name=VALUE" as well as "--name VALUE".
    std::optional<std::string_view> inlineValue;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    bool valueTaken = false;
    auto value = [&]() -> std::optional<std::string_view> {
      valueTaken = true;
      if (inlineValue) return inlineValue;
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") parsed.command = Command::help;
    else if (arg == "--version") parsed.command = Command::version;
    else if (arg == "--headless") parsed.headless = true;
    else if (arg == "--autostart") {
      const auto v = value();
      if (v != "on" && v != "off") return Error{"--autostart takes on or off\n" + usage()};
      parsed.command = Command::autostart;
      parsed.autostartOn = v == "on";
    }
    else if (arg == "--balanced") options.balanced = true;
    else if (arg == "--sound") options.sound = true;
    else if (arg == "--view-only") options.viewOnly = true;
    else if (arg == "--allow-resize") options.allowResize = true;
    else if (arg == "--repeat") options.repeat = true;
    else if (arg == "--private") options.privateSession = true;
    else if (arg == "--lock-after") options.lockAfter = true;
    else if (arg == "--list") options.list = true;
    else if (arg == "--approve-unknown") options.approveUnknown = true;
    else if (arg == "--verbose") parsed.verbose = true;
    else if (arg == "--port") {
      const auto v = value();
      unsigned port = 0;
      const auto [end, error] = v ? std::from_chars(v->data(), v->data() + v->size(), port)
                                  : std::from_chars_result{nullptr, std::errc::invalid_argument};
      if (!v || error != std::errc() || end != v->data() + v->size() || port < 1 || port > 65535)
        return Error{"--port takes a port number from 1 to 65535\n" + usage()};
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--qr") {
      const auto v = value();
      if (!v || v->empty()) return Error{"--qr takes the name of a PNG file to write\n" + usage()};
      options.qrFile = std::string(*v);
    } else if (arg == "--forget-remote-device") parsed.command = Command::forgetRemoteDevice;
    else if (arg == "--relay") {
      const auto v = value();
      // Refused here rather than at the start of sharing: the address is the user's own typing.
      if (!v || !pairing::relayEndpoint(*v))
        return Error{"--relay takes a wss:// address, or a ws:// one to a loopback address (127.0.0.1, [::1])\n" +
                     usage()};
      parsed.services.relay = std::string(*v);
    } else if (arg == "--ca-file") {
      const auto v = value();
      if (!v || v->empty()) return Error{"--ca-file takes a PEM file of certificate authorities\n" + usage()};
      parsed.services.caFile = std::string(*v);
    }
    else if (arg == "--backend") {
      const auto v = value();
      const auto kind = v ? platform::desktop::backendNamed(*v) : std::nullopt;
      if (!kind) return Error{"--backend takes x11, mutter or wlroots\n" + usage()};
      parsed.services.backend = kind;
    }
    else if (arg == "--route") {
      const auto v = value();
      if (v == "nearby") options.route = host::Access::nearby;
      else if (v == "usb") options.route = host::Access::usb;
      else if (v == "account") options.route = host::Access::account;
      else if (v == "tailscale") options.route = host::Access::tailscale;
      else if (v == "remote") options.route = host::Access::remote;
      else return Error{"--route takes nearby, usb, account, tailscale or remote\n" + usage()};
    } else if (arg == "--display") {
      const auto v = value();
      if (!v || v->empty()) return Error{"--display takes a display ID or name\n" + usage()};
      options.display = std::string(*v);
    } else if (arg == "--window") {
      const auto v = value();
      WindowID id = 0;
      const int base = v && v->starts_with("0x") ? 16 : 10;
      const std::string_view digits = v ? v->substr(base == 16 ? 2 : 0) : std::string_view();
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, base);
      if (!v || digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return Error{"--window takes a window ID (decimal or 0x…)\n" + usage()};
      options.window = id;
    } else if (arg == "--events") {
      const auto v = value();
      if (v != "json") return Error{"--events takes json\n" + usage()};
      options.json = true;
    } else {
      return Error{"unknown option " + std::string(arg) + "\n" + usage()};
    }
    if (inlineValue && !valueTaken) return Error{std::string(arg) + " takes no value\n" + usage()};
  }
  return parsed;
}

}  // namespace tessline::app
