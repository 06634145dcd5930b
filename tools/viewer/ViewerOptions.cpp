/*
 * Turns the viewer's command line and its pairing code into a ViewerOptions, or into an Error that
 * holds the text for the user. The loop checks option values as they come and turns input and desk
 * specs into ready message payloads, but only stores the code and --connect. After the loop the
 * code is read, if need be from standard input, and tried against one form after another; the form
 * that fits sets the key and the way to the host. --connect comes last, because it replaces the
 * address that a code may have given.
 */
#include "ViewerOptions.h"

#include <algorithm>
#include <iterator>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pairing/AccountInvite.h"
#include "pairing/AwayInvite.h"
#include "pairing/PairingCode.h"
#include "pairing/RelayBridge.h"
#include "pairing/RemoteRoute.h"
#include "protocol/DeskRequest.h"
#include "protocol/InputEvent.h"
#include "protocol/PairingKey.h"

namespace tessline::viewer {
namespace {

// Reads the whole text as a finite number; a minus sign is fine, as in scroll:0:-120. from_chars
// also accepts "inf" and "nan", which would slip past range checks such as `*s < 0`, so they are
// refused here.
std::optional<double> number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Accepts negative values; a caller that needs a range checks it. An empty text, trailing
// characters and a value too large for int give none.
std::optional<int> integer(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ACTION[:X:Y[:TEXT]] — e.g. click:0.25:0.75, text:0:0:héllo, escape.
std::optional<Bytes> inputPayload(std::string_view spec) {
  protocol::InputEvent event;
  const auto first = spec.find(':');
  // Without a colon `first` is npos, and substr(0, npos) is the whole spec, so "escape" needs no
  // case of its own.
  const auto action = protocol::InputEvent::actionNamed(spec.substr(0, first));
  if (!action) return std::nullopt;
  event.action = *action;
  if (first != std::string_view::npos) {
    std::string_view rest = spec.substr(first + 1);
    const auto second = rest.find(':');
    // A position needs both numbers: "click:0.25" is refused here.
    if (second == std::string_view::npos) return std::nullopt;
    const auto x = number(rest.substr(0, second));
    rest = rest.substr(second + 1);
    const auto third = rest.find(':');
    // With no third colon this takes the rest of the spec as Y, by the same npos rule.
    const auto y = number(rest.substr(0, third));
    if (!x || !y) return std::nullopt;
    event.x = *x;
    event.y = *y;
    // Only the first three colons split, so the text may hold more of them: text:0:0:a:b sends
    // "a:b". It is set only when the third colon is there.
    if (third != std::string_view::npos) event.text = std::string(rest.substr(third + 1));
  }
  return event.write();
}

// ACTION[:VALUE] — apps, readClipboard, writeClipboard:TEXT, activate:PID, key:NAME[+MOD…],
// setDesktopMode:ID, wake, audioOff.
std::optional<Bytes> deskPayload(std::string_view spec) {
  // Splits at the first colon only and lets the action decide how the value is read. An unknown
  // action, or a number that cannot be read, gives none, and the caller then names the spec in its
  // message.
  protocol::DeskRequest request;
  const auto colon = spec.find(':');
  const auto action = protocol::DeskRequest::actionNamed(spec.substr(0, colon));
  if (!action) return std::nullopt;
  request.action = *action;
  // Empty both for "activate" and for "activate:"; integer() refuses an empty text, so both fail
  // below.
  const std::string_view value = colon == std::string_view::npos ? std::string_view() : spec.substr(colon + 1);
  using Action = protocol::DeskRequest::Action;
  switch (request.action) {
    case Action::activate:
      if (auto pid = integer(value)) request.process = *pid; else return std::nullopt;
      break;
    case Action::setDesktopMode:
      if (auto id = integer(value)) request.displayModeID = *id; else return std::nullopt;
      break;
    case Action::writeClipboard:
      // The value is taken as it is, further colons included; an empty one is passed on too.
      request.text = std::string(value);
      break;
    case Action::key: {
      std::vector<std::string> parts;
      std::string_view rest = value;
      // The loop has no condition because the last part has no plus after it: that part is stored
      // first and the break follows. `parts` therefore has at least one entry, which front() below
      // relies on.
      for (auto plus = rest.find('+'); ; plus = rest.find('+')) {
        parts.emplace_back(rest.substr(0, plus));
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
      }
      // F5+cmd+shift gives the parts F5, cmd and shift: the first becomes the text, the other two
      // the modifiers. Plain F5 leaves the modifiers unset.
      request.text = parts.front();
      if (parts.size() > 1) request.modifiers = std::vector<std::string>(parts.begin() + 1, parts.end());
      break;
    }
    // The remaining actions take nothing from the value.
    default:
      break;
  }
  return request.write();
}

// The host answers every desk request with a deskReply except those that steer the sound stream
// or the desktop size (the session info tells the outcome of that).
bool answered(std::string_view spec) {
  // Cuts the action's name out just as deskPayload does; the two must agree, since the caller
  // counts a reply for a payload built there. A name that is not known gives false.
  const auto action = protocol::DeskRequest::actionNamed(spec.substr(0, spec.find(':')));
  using Action = protocol::DeskRequest::Action;
  return action && *action != Action::setDesktopMode && *action != Action::audioNext && *action != Action::audioOff;
}

// WIDTHxHEIGHT, or `smallest`.
std::optional<ViewerOptions::DesktopSize> desktopSize(std::string_view spec) {
  // A size with its initial values stands for `smallest`; one typed as numbers must have both
  // above zero.
  if (spec == "smallest") return ViewerOptions::DesktopSize{};
  const auto x = spec.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // For "1280x800" the x is at 4, giving 1280 and 800. In "1280x800x2" the second part is "800x2",
  // which integer() refuses.
  const auto width = integer(spec.substr(0, x)), height = integer(spec.substr(x + 1));
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return ViewerOptions::DesktopSize{*width, *height};
}

// An Apple Account invitation as the host publishes it, alone or inside its
// {"invitation":{…}} event line.
std::optional<pairing::AccountInvite> invitation(std::string_view text) {
  // Leaves at once for a text that cannot be a JSON object, such as a code in one of the URL
  // forms.
  if (text.empty() || text.front() != '{') return std::nullopt;
  // The bare invitation is tried first; only when that fails is the text opened as an event line.
  if (auto invite = pairing::AccountInvite::read(toBytes(text))) return invite;
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // object and so ends in none below.
  const auto event = nlohmann::json::parse(text, nullptr, false);
  // The key must be known to be there, because operator[] on a const object does not add a missing
  // one and may not be used for it.
  if (!event.is_object() || !event.contains("invitation")) return std::nullopt;
  // The inner object is written out again as text, so both forms go through the same reader and
  // its checks.
  return pairing::AccountInvite::read(toBytes(event["invitation"].dump()));
}

}  // namespace

// The defaults named here are typed in by hand and the parser does not take them from this text,
// so a changed default or a new option needs an edit here as well.
std::string viewerUsage() {
  return "Usage: tessline-viewer CODE [options]\n"
         "  CODE                 corvidale://usb?… or corvidale://away?… (connects to its host and\n"
         "                       port), corvidale://pair?… (finds its service through Avahi), or an\n"
         "                       Apple Account invitation {\"invitation\":{…}} (finds its service, then\n"
         "                       proves this device), or corvidale://remote#… (through --relay);\n"
         "                       - reads the code from standard input, so that its key stays out of\n"
         "                       the process list\n"
         "  --relay URL          the relay of a remote code: wss://…, or ws:// to a loopback address\n"
         "  --ca-file FILE       also trust the certificate authorities in this PEM file for the relay\n"
         "  --device-file FILE   this device's identifier for remote access (made, mode 0600, when\n"
         "                       missing; without it an identifier for this run only)\n"
         "  --device-key FILE    this device's P-256 key for the account proof (made, mode 0600,\n"
         "                       when missing; without it a key for this run only)\n"
         "  --name NAME          this device's name in the host's approval request\n"
         "  --proof-signer FILE  sign the proof with another key (the host must refuse it)\n"
         "  --connect HOST:PORT  connect here instead of where the code leads\n"
         "  --pictures N         pictures to pull, one `next` each (default 50)\n"
         "  --sound N            sound chunks to pull with audioNext (default 0)\n"
         "  --capture-size EDGE  ask for pictures of this largest edge\n"
         "  --pointer            draw the pointer ourselves: ask for pointer positions\n"
         "  --input SPEC         send an input event after the first picture, e.g. click:0.25:0.75,\n"
         "                       text:0:0:hello, scroll:0:-120 (repeatable, in order)\n"
         "  --input-interval S   seconds between queued inputs (default 0.05)\n"
         "  --desk SPEC          send a desk request after the first picture, e.g. apps,\n"
         "                       readClipboard, writeClipboard:TEXT, key:F5+cmd+shift,\n"
         "                       setDesktopMode:ID (repeatable)\n"
         "  --desktop-mode WxH   once the session info offers the desktop size W×H (points), or\n"
         "                       `smallest`, switch the shared display to it and wait until it is active\n"
         "  --linger S           stay connected S seconds once everything asked for arrived (default 0)\n"
         "  --save DIR           keep every picture as DIR/picture-NNNN.jpg and the sound as DIR/sound.s16le\n"
         "  --timeout S          give up after S seconds (default 30)\n"
         "  --stop-reading       once the pictures asked for came, read nothing more and ask for a\n"
         "                       picture every 50 ms until the connection ends (a stalled viewer)\n"
         "  --verbose            print every message, not only the session info and replies, the\n"
         "                       TLS detail of a refused connection, and (on standard error) each\n"
         "                       connection made, its handshake and its end\n"
         "  --json               print the closing figures as one JSON line too\n"
         "  --help, --version\n";
}

// The options that take a value, each handled below.
constexpr std::string_view valueOptions[] = {
    "--connect", "--pictures", "--sound", "--capture-size", "--input", "--input-interval", "--desk",
    "--desktop-mode", "--linger", "--save", "--device-key", "--name", "--proof-signer", "--relay",
    "--ca-file", "--device-file", "--timeout"};

// A new option with a value needs two entries: its name in valueOptions and a branch in the chain
// below. Without the first it is called unknown; without the second its value is taken and dropped
// with no message. Of a repeated option the last value counts, except for --input and --desk,
// which add to their lists in the order given.
Result<ViewerOptions> parseViewerOptions(int argc, char** argv) {
  ViewerOptions options;
  // Kept aside until the loop is over, because what --connect means depends on the kind of code,
  // and either may come first.
  std::optional<std::string> code, connect;
  // One line that says what is wrong, and where the options are, as the host and the relay say it.
  auto fail = [](std::string message) {
    return Error{"tessline-viewer: " + message + "\nTry 'tessline-viewer --help' for more information.\n"};
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      // Gives none at the end of the command line. Otherwise the next argument is taken as the
      // value even when it begins with dashes, and i moves past it.
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    // The help travels as an Error too, with the bare usage text and without the prefix that
    // fail() adds. It takes effect when the loop gets here, so a mistake earlier on the line is
    // reported instead.
    if (arg == "--help" || arg == "-h") return Error{viewerUsage()};
    if (arg == "--verbose") { options.verbose = true; continue; }
    if (arg == "--json") { options.json = true; continue; }
    if (arg == "--pointer") { options.viewerPointer = true; continue; }
    if (arg == "--stop-reading") { options.stopReading = true; continue; }
    // Whatever does not begin with two dashes is the code, the lone "-" for standard input
    // included. There can be only one.
    if (!arg.starts_with("--") || arg == "-") {
      if (code) return fail("more than one pairing code given");
      code = std::string(arg);
      continue;
    }
    // Named before its value is looked for: a wrong option is called wrong even when last.
    if (std::ranges::find(valueOptions, arg) == std::end(valueOptions))
      return fail("unknown option '" + std::string(arg) + "'");
    // Read once for the whole chain below, so its branches use `v` and must not call value()
    // again.
    const auto v = value();
    if (!v) return fail("missing value after " + std::string(arg));
    if (arg == "--connect") connect = std::string(*v);
    else if (arg == "--pictures") { auto n = integer(*v); if (!n || *n < 0) return fail("bad --pictures"); options.pictures = *n; }
    else if (arg == "--sound") { auto n = integer(*v); if (!n || *n < 0) return fail("bad --sound"); options.soundChunks = *n; }
    else if (arg == "--capture-size") { auto n = integer(*v); if (!n) return fail("bad --capture-size"); options.captureSize = *n; }
    else if (arg == "--input") { auto p = inputPayload(*v); if (!p) return fail("bad --input " + std::string(*v)); options.inputs.push_back(*p); }
    else if (arg == "--input-interval") { auto s = number(*v); if (!s || *s < 0) return fail("bad --input-interval"); options.inputInterval = *s; }
    else if (arg == "--desk") {
      auto p = deskPayload(*v);
      if (!p) return fail("bad --desk " + std::string(*v));
      options.deskRequests.push_back(*p);
      // Counts only the requests that the host answers, so that the number matches the replies
      // that can come: apps with setDesktopMode:3 queues two requests and expects one reply.
      if (answered(*v)) ++options.deskRepliesExpected;
    }
    else if (arg == "--desktop-mode") { auto size = desktopSize(*v); if (!size) return fail("bad --desktop-mode " + std::string(*v)); options.desktopMode = *size; }
    else if (arg == "--linger") { auto s = number(*v); if (!s || *s < 0) return fail("bad --linger"); options.linger = *s; }
    else if (arg == "--save") options.saveDirectory = std::string(*v);
    else if (arg == "--device-key") options.deviceKeyFile = std::string(*v);
    else if (arg == "--name") options.deviceName = std::string(*v);
    else if (arg == "--proof-signer") options.proofSignerFile = std::string(*v);
    else if (arg == "--relay") {
      // The reader itself tells which addresses will do, so an unsuitable one is refused before
      // the code is looked at.
      const auto endpoint = pairing::relayEndpoint(*v);
      if (!endpoint) return fail("--relay takes a wss:// address, or a ws:// one to a loopback address");
      options.relayEndpoint = *endpoint;
    }
    else if (arg == "--ca-file") options.caFile = std::string(*v);
    else if (arg == "--device-file") options.deviceFile = std::string(*v);
    else if (arg == "--timeout") { auto s = number(*v); if (!s || *s <= 0) return fail("bad --timeout"); options.timeout = *s; }
  }
  if (!code) return fail("no pairing code given");
  // Standard input is read only after the loop, so a wrong option is reported without waiting for
  // a line to be typed.
  if (*code == "-") {
    std::string line;
    // Takes a single line; the end of the input and an empty line are both refused.
    if (!std::getline(std::cin, line) || line.empty()) return fail("no pairing code on standard input");
    // getline drops the line feed but keeps the carriage return of a CR LF ending, which would
    // otherwise become part of the code.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    code = std::move(line);
  }

  // The forms are tried in turn and the first that fits wins. The `if` declarations keep each
  // result within the chain, and a text that fits none reaches the two refusals at the end.
  if (auto remote = pairing::parseRemoteCode(*code)) {
    // Both checks belong to remote codes alone: such a code sets no host, port or service here, so
    // the relay is the only way to its host. Refusing --connect also keeps the override below from
    // running for it.
    if (options.relayEndpoint.empty()) return fail("a remote code needs --relay URL");
    if (connect) return fail("a remote code goes through its relay, not --connect");
    options.remote = true;
    options.key = remote->key;
    options.beta = remote->beta;
  } else if (auto usb = pairing::parseUSBCode(*code)) {
    // The code's own address is stored even when --connect was given; the block at the end then
    // writes over both fields.
    options.host = usb->host;
    options.port = usb->port;
    options.key = usb->key;
  } else if (auto away = pairing::parseAwayCode(*code)) {
    options.host = away->host;
    options.port = away->port;
    options.key = away->key;
  } else if (auto nearby = pairing::parseNearbyCode(*code)) {
    options.key = nearby->key;
    // A nearby code names a service and no address. With --connect the address is known already,
    // so the service is left unset, as it is for an invitation below.
    if (!connect) options.service = nearby->service;
  } else if (auto invite = invitation(*code); invite && pairing::isWellFormedKey(invite->key) && !invite->service.empty()) {
    // Gets here only with a well-formed key and a service name. An invitation that lacks either
    // fails the condition and, since it starts with a brace, ends as "not an invitation".
    options.key = invite->key;
    options.account = true;
    if (!connect) options.service = invite->service;
  } else if (code->starts_with("{")) {
    return fail("not an invitation");
  } else {
    return fail("not a pairing code");  // the text may hold a key: not repeated
  }
  if (connect) {
    // The last colon splits off the port, because an IPv6 host has colons of its own: "[::1]:9000"
    // splits at 5.
    const auto colon = connect->rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt : integer(std::string_view(*connect).substr(colon + 1));
    // Port 0 is refused, as this is a port to connect to. The limits also make the later cast to
    // 16 bits exact.
    if (!port || *port < 1 || *port > 65535) return fail("bad --connect " + *connect);
    options.host = connect->substr(0, colon);
    // Takes the brackets off, so "[::1]" becomes "::1". The size check leaves a bare "[]" as it
    // is.
    if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
      options.host = options.host.substr(1, options.host.size() - 2);
    options.port = static_cast<std::uint16_t>(*port);
  }
  return options;
}

// Starting from a std::string makes the plus signs join text, where two plain literals could not
// be added.
std::string versionLine() { return std::string("tessline-viewer ") + TESSLINE_VERSION + "\n"; }

}  // namespace tessline::viewer
