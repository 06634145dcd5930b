/*
 * Turns the program's arguments into a ParsedCommandLine in one pass from left to right, and stops
 * at the first mistake with an Error that carries the text for the user. Each argument is split
 * from an inline value, matched against the known options, and then checked for a value it had no
 * use for. Repeated options overwrite, so the last --port or the last command wins. Even after
 * --help the rest of the line must still parse.
 */
#include "app/HeadlessOptions.h"

#include <charconv>
#include <string_view>

#include "pairing/RelayBridge.h"
#include "texts/Texts.h"

namespace tessline::app {

std::string usage() { return std::string(texts::hostUsage); }

namespace {

Error wrong(std::string_view what) { return Error{texts::wrongCommandLine(what)}; }

}  // namespace

Result<ParsedCommandLine> parseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  auto& options = parsed.options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "--name=VALUE" as well as "--name VALUE".
    std::optional<std::string_view> inlineValue;
    // The split is at the first '=' only, so a value may hold more of them: "--qr=a=b.png" gives
    // "--qr" and "a=b.png". A single-dash argument is never split, so "-h=1" ends up as an unknown
    // option.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    bool valueTaken = false;
    // Call at most once per argument: without an inline value it moves `i` on, and a second call
    // would swallow another argument. The next argument is taken whatever it looks like, so "--qr
    // --list" names a file "--list". An empty inline value, as in "--qr=", counts as given and
    // leaves the next argument alone.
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
      // A missing value compares unequal to both words, so it is refused here too.
      if (v != "on" && v != "off") return wrong(texts::autostartTakes);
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
      // The whole text must be digits: "80x" stops early at the x and is refused. 70000 parses but
      // is out of range, and 0 is refused because in the options it means the system's choice.
      if (!v || error != std::errc() || end != v->data() + v->size() || port < 1 || port > 65535)
        return wrong(texts::portTakes);
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--qr") {
      const auto v = value();
      if (!v || v->empty()) return wrong(texts::qrTakes);
      options.qrFile = std::string(*v);
    } else if (arg == "--forget-remote-device") parsed.command = Command::forgetRemoteDevice;
    else if (arg == "--relay") {
      const auto v = value();
      // Refused here rather than at the start of sharing: the address is the user's own typing.
      if (!v || !pairing::relayEndpoint(*v))
        return wrong(texts::relayTakes);
      parsed.services.relay = std::string(*v);
    } else if (arg == "--ca-file") {
      const auto v = value();
      if (!v || v->empty()) return wrong(texts::caFileTakes);
      parsed.services.caFile = std::string(*v);
    }
    else if (arg == "--backend") {
      const auto v = value();
      const auto kind = v ? platform::desktop::backendNamed(*v) : std::nullopt;
      if (!kind) return wrong(texts::backendTakes);
      parsed.services.backend = kind;
    }
    else if (arg == "--route") {
      const auto v = value();
      if (v == "nearby") options.route = host::Access::nearby;
      else if (v == "usb") options.route = host::Access::usb;
      else if (v == "account") options.route = host::Access::account;
      else if (v == "tailscale") options.route = host::Access::tailscale;
      else if (v == "remote") options.route = host::Access::remote;
      else return wrong(texts::routeTakes);
    } else if (arg == "--display") {
      const auto v = value();
      if (!v || v->empty()) return wrong(texts::displayTakes);
      options.display = std::string(*v);
    } else if (arg == "--window") {
      const auto v = value();
      WindowID id = 0;
      // from_chars does not accept a "0x" prefix itself, so it is cut off first: "0x1f" is read as
      // "1f" in base 16 and gives 31. A bare "0x" leaves no digits and is refused.
      const int base = v && v->starts_with("0x") ? 16 : 10;
      const std::string_view digits = v ? v->substr(base == 16 ? 2 : 0) : std::string_view();
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, base);
      if (!v || digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return wrong(texts::windowTakes);
      options.window = id;
    } else if (arg == "--events") {
      const auto v = value();
      if (v != "json") return wrong(texts::eventsTakes);
      options.json = true;
    } else {
      // As typed, value and all: that is what the user looks for on the line.
      const std::string_view typed = argv[i];
      return wrong(typed.starts_with('-') ? texts::unknownOption(typed) : texts::unexpectedArgument(typed));
    }
    // Checked after the chain, since only the matched branch shows whether a value was wanted:
    // "--sound=on" has set the flag by now, but the error discards `parsed`.
    if (inlineValue && !valueTaken) return wrong(texts::optionTakesNoValue(arg));
  }
  return parsed;
}

}  // namespace tessline::app
