#include "core/RelayOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessline::relay {
namespace {

Result<RelayOptions> parse(std::vector<std::string> arguments) {
  // The parser starts at index 1, so a program name has to fill index 0. It goes in before the
  // pointers are taken, because inserting moves the strings and would leave earlier pointers
  // dangling.
  arguments.insert(arguments.begin(), "tessline-relay");
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which lives until parseRelayOptions has returned; the
  // options it returns hold their own strings.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return parseRelayOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(RelayOptionsTest, ListenAddressesAndPorts) {
  const struct {
    const char* listen;
    const char* address;
    int port;
  } good[] = {
      {"127.0.0.1:8443", "127.0.0.1", 8443},
      {"127.3.4.5:0", "127.3.4.5", 0},
      {"[::1]:65535", "::1", 65535},
  };
  for (const auto& c : good) {
    auto options = parse({"--listen", c.listen, "--enrolled", "list"});
    // ASSERT ends the test here on a failure, so the lines below never read options that are not
    // there.
    ASSERT_TRUE(options) << c.listen << ": " << options.error().description;
    EXPECT_EQ(options->address, c.address);
    EXPECT_EQ(options->port, c.port);
    EXPECT_FALSE(options->secure());
  }
  // In order: no port, an empty port, one above the range, a sign, a name in place of a literal,
  // IPv6 without brackets, no colon after the bracket, IPv4 in brackets, and a stray character
  // after the digits.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "localhost:80", "::1:80",
                          "[::1]80", "[127.0.0.1]:80", "127.0.0.1:8x"})
    EXPECT_FALSE(parse({"--listen", bad, "--enrolled", "list"})) << bad;
}

TEST(RelayOptionsTest, PlainWebSocketsOnlyOnLoopback) {
  // The last of these is an IPv4-mapped form of a loopback address; it counts as IPv6 other than
  // ::1 and is refused too.
  for (const char* open : {"0.0.0.0:8443", "192.0.2.1:80", "[::]:8443", "[::ffff:127.0.0.1]:80"}) {
    auto refused = parse({"--listen", open, "--enrolled", "list"});
    ASSERT_FALSE(refused) << open;
    EXPECT_NE(refused.error().description.find("only on a loopback address"), std::string::npos);
    // The same address passes once both files are named, which shows that the refusal came from
    // the missing TLS and not from the address.
    auto secure = parse({"--listen", open, "--enrolled", "list", "--cert", "c.pem", "--key", "k.pem"});
    ASSERT_TRUE(secure) << open;
    EXPECT_TRUE(secure->secure());
  }
}

TEST(RelayOptionsTest, MissingAndUnknownOptionsAreRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> bad = {
      {"--enrolled", "list"},
      {"--listen", "127.0.0.1:1"},
      {"--listen", "127.0.0.1:1", "--enrolled"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--cert", "c.pem"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--key", "k.pem"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--opening-timeout", "0"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--opening-timeout", "1.5"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--heartbeat-deadline", "0"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--heartbeat-deadline", "3601"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--heartbeat-deadline"},
      {"--listen", "127.0.0.1:1", "--enrolled", "list", "--verbose"},
  };
  for (const auto& arguments : bad) {
    auto refused = parse(arguments);
    ASSERT_FALSE(refused) << arguments.back();
    const std::string& said = refused.error().description;
    EXPECT_EQ(said.rfind("tessline-relay: ", 0), 0u) << said;
    const std::string pointer = "\nTry 'tessline-relay --help' for more information.\n";
    EXPECT_TRUE(said.ends_with(pointer)) << said;
    // The pointer itself begins with a line feed, so the first line feed in the text must be the
    // pointer's own; an earlier one would mean a message of several lines.
    EXPECT_EQ(said.find('\n'), said.size() - pointer.size()) << "one line before the pointer: " << said;
  }
  auto timed = parse({"--listen", "127.0.0.1:1", "--enrolled", "list", "--opening-timeout", "2"});
  ASSERT_TRUE(timed);
  // The field counts milliseconds; chrono compares across units, so 2 s equals 2000 ms.
  EXPECT_EQ(timed->openingTimeout, std::chrono::seconds(2));
  EXPECT_EQ(timed->heartbeatDeadline, std::chrono::seconds(32)) << "a host pings every 22 s and waits 10 s";
  auto deadline = parse({"--listen", "127.0.0.1:1", "--enrolled", "list", "--heartbeat-deadline", "5"});
  ASSERT_TRUE(deadline);
  EXPECT_EQ(deadline->heartbeatDeadline, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tessline::relay
