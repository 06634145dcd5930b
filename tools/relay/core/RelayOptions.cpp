/*
 * Turns the relay's command line into a checked RelayOptions, or into an Error whose text can be
 * shown to the user as it stands. parseRelayOptions walks the arguments once, checks the form of a
 * value as it stores it, and after the loop applies the rules that span several options. The small
 * readers before it only report failure; their caller picks the message. Nothing here opens a file
 * or a socket, so a file name is accepted without a look at the file.
 */
#include "core/RelayOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace tessline::relay {
namespace {

// Reads a whole decimal port, 0 to 65535. from_chars takes no sign for an unsigned value, so "-1"
// fails, and "8x" fails because reading stops before the end of the text.
std::optional<std::uint16_t> readPort(std::string_view text) {
  unsigned value = 0;
  // Five digits hold the largest port, so a longer text is refused before it is read, leading
  // zeros or not.
  if (text.empty() || text.size() > 5) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// inet_pton reads literals and looks up no names, so "localhost" is refused here. It returns 1
// only for a text it could read in full; 0 and -1 both count as no.
bool isAddressLiteral(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

// "ADDR:PORT" or "[ADDR6]:PORT".
bool readListen(std::string_view text, RelayOptions& options) {
  std::string_view host, port;
  if (text.starts_with("[")) {
    // The bracket and colon are looked for as a pair, so "[::1]80" fails at once.
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    // For "[::1]:8443" the pair is found at 4: the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return false;
  } else {
    // The last colon splits the text, so "::1:80" gives the host "::1", which the check for a
    // colon in the host then refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs its brackets
  }
  const std::optional<std::uint16_t> number = readPort(port);
  // Both parts are checked before either is stored, so a refused text leaves the options as they
  // were.
  if (!number || !isAddressLiteral(std::string(host))) return false;
  options.address = host;
  options.port = *number;
  return true;
}

// One line that says what is wrong, and where the options are, as Debian's commands say it.
Error usageError(const std::string& message) {
  return Error{"tessline-relay: " + message + "\nTry 'tessline-relay --help' for more information.\n"};
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The figures in this text are typed in by hand: 10 and 32 seconds repeat the initial values in
// RelayOptions, and the exit statuses repeat what main returns. Change them together.
std::string relayUsage() {
  return "Usage: tessline-relay --listen ADDRESS:PORT --enrolled FILE [--cert FILE --key FILE]\n"
         "\n"
         "Joins each Tessline host that keeps a connection open here with its paired viewer, and\n"
         "forwards their (encrypted) bytes both ways. It serves the path /api/relay.\n"
         "\n"
         "  --listen ADDRESS:PORT   the address and port to listen on: 127.0.0.1:8443, [::1]:8443,\n"
         "                          0.0.0.0:443; port 0 takes any free one\n"
         "  --enrolled FILE         the computers served: one identifier a line, as\n"
         "                          `tessline-host --private-beta-id` prints it (64 lower-case\n"
         "                          hexadecimal characters); blank lines and lines starting with #\n"
         "                          are skipped\n"
         "  --cert FILE             TLS (wss://) with this PEM certificate chain, the server's first\n"
         "  --key FILE              and its PEM private key (RSA or EC)\n"
         "                          Without them the relay speaks plain ws://, and only on a\n"
         "                          loopback address (127.0.0.0/8, ::1).\n"
         "  --opening-timeout SECONDS  how long a connection may take to open its WebSocket\n"
         "                          (TLS included); 10 unless given\n"
         "  --heartbeat-deadline SECONDS  how long a host waiting for its viewer may stay silent\n"
         "                          (the relay pings it meanwhile) before it is let go; 32 unless\n"
         "                          given\n"
         "  --help                  this text\n"
         "  --version               the version\n"
         "\n"
         "Once listening it prints \"listening on URL\" (the port it got included) on standard\n"
         "output, then one line for each join and each refusal; those lines name a connection by a\n"
         "short tag and its address, never by a token or an enrolment value. SIGINT and SIGTERM stop\n"
         "it. Exit status: 0 after a stop, 1 when it cannot listen or read its files, 64 for a wrong\n"
         "command line.\n";
}

std::string relayVersionLine() { return std::string("tessline-relay ") + TESSLINE_VERSION + "\n"; }

Result<RelayOptions> parseRelayOptions(int argc, char** argv) {
  RelayOptions options;
  // Port 0 is a valid request, so the port cannot tell whether --listen was given; this flag does.
  bool listenGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Takes the next argument, whatever it looks like, and moves i past it, so a branch must call
    // this only once. At the end of the command line it gives none and leaves i alone.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (option == "--listen") {
      const auto text = value();
      if (!text || !readListen(*text, options))
        return usageError("--listen needs ADDRESS:PORT with an IP address literal ([ADDRESS]:PORT for IPv6)");
      listenGiven = true;
    } else if (option == "--enrolled") {
      const auto text = value();
      if (!text || text->empty()) return usageError("--enrolled needs a FILE");
      options.enrolledFile = *text;
    } else if (option == "--cert") {
      const auto text = value();
      if (!text || text->empty()) return usageError("--cert needs a FILE");
      options.certificateFile = *text;
    } else if (option == "--key") {
      const auto text = value();
      if (!text || text->empty()) return usageError("--key needs a FILE");
      options.keyFile = *text;
    } else if (option == "--opening-timeout") {
      const auto text = value();
      unsigned seconds = 0;
      if (!text) return usageError("--opening-timeout needs SECONDS");
      // Reading must use up the text: "1.5" stops at the point and is refused, an empty text and a
      // number too large for unsigned come back as errors, and 0 falls to the lower limit.
      const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
      if (error != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > 600)
        return usageError("--opening-timeout needs a whole number of SECONDS from 1 to 600");
      options.openingTimeout = std::chrono::seconds(seconds);
    } else if (option == "--heartbeat-deadline") {
      const auto text = value();
      unsigned seconds = 0;
      if (!text) return usageError("--heartbeat-deadline needs SECONDS");
      const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
      if (error != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > 3600)
        return usageError("--heartbeat-deadline needs a whole number of SECONDS from 1 to 3600");
      // The seconds widen to the milliseconds of the field without loss: 5 becomes 5000.
      options.heartbeatDeadline = std::chrono::seconds(seconds);
    } else {
      return usageError("unknown option '" + std::string(option) + "'");
    }
  }
  // These checks wait until the loop is done, so the options may come in any order. When one is
  // repeated, the last value stands.
  if (!listenGiven) return usageError("--listen ADDRESS:PORT is required");
  if (options.enrolledFile.empty()) return usageError("--enrolled FILE is required");
  // The two sides differ exactly when one file is given without the other. secure() looks at the
  // certificate alone, so this has to come before it is asked.
  if (options.certificateFile.empty() != options.keyFile.empty())
    return usageError("--cert and --key go together");
  if (!options.secure() && !isLoopbackAddress(options.address))
    return Error{"tessline-relay: plain ws:// would carry enrolment values and tokens in the clear, so it is "
                 "served only on a loopback address (127.0.0.0/8, ::1). Give --cert FILE --key FILE to listen "
                 "on " + options.address + ".\n"};
  return options;
}

}  // namespace tessline::relay
