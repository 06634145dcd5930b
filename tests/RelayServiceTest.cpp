// The real tessline-relay on loopback, reached by the host's own WebSocket client and by raw
// sockets: refusals in the opening handshake with their status codes, a host that waits, a
// viewer joined to it, messages of exactly the largest size crossing both ways, one byte more
// closing both ends, a second viewer refused, a host's new connection replacing its old one, a
// waiting host that falls silent let go while a live one stays, TLS with the relay's own
// certificate and a bound on handshakes under way, and a log that names no secret.
#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include "pairing/RelayBridge.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/TestApplication.h"
#include "support/ChildProcess.h"
#include "support/TestCertificates.h"

namespace tessline {
namespace {

using pairing::RelayBridge;
using pairing::RemotePair;
using platform::WebSocket;
using platform::desktop::QtLoop;
using platform::desktop::BeastWebSocketClient;
using platform::desktop::TlsTrust;
using testing::ChildProcess;
using Message = WebSocket::Message;

// Set by the build; the relay under test is started from this directory.
const std::string kBin = TESSLINE_BIN_DIR;
// The key comes first, then the enrolment identifier, beta. The tokens are derived from the key,
// while the relay's enrolled file holds only a fingerprint of beta.
const RemotePair kPair{"00112233445566778899AABBCCDDEEFF", "0123456789ABCDEF0123456789ABCDEF"};
// Well formed but not in the enrolled file, so a refusal is down to the enrolment alone.
const RemotePair kStranger{"FFEEDDCCBBAA99887766554433221100", "FEDCBA9876543210FEDCBA9876543210"};

// The environment handed to the relay processes, limited to these four names. Unset variables are
// left out, since getenv returns null for them and a string cannot be built from that.
std::vector<std::string> sanitizerEnvironment() {
  std::vector<std::string> environment;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PATH"})
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  return environment;
}

// Each test starts its own relay with startRelay(), which fills in port and url; open(), answer()
// and the raw sockets depend on them. The helpers block the test by spinning the Qt loop or
// waiting on a socket, so a test reads as a plain sequence of steps.
class RelayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::desktop::ensureTestApplication();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tessline-relay-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    // The file lists fingerprints, not the identifiers themselves, and may hold comment lines. The
    // temporary stream is closed at the end of the statement, so the relay finds the file
    // complete.
    std::ofstream(folder / "enrolled") << "# the test computer\n" << pairing::textFingerprint(kPair.beta) << "\n";
  }
  void TearDown() override {
    // The relay goes first, because its error output is written into the folder removed below.
    relay.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Starts the relay; its URL from the line it prints.
  void startRelay(std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free one, so the real port is known only from the relay's
    // output.
    std::vector<std::string> arguments = {kBin + "/tessline-relay", "--listen", "127.0.0.1:0", "--enrolled",
                                          (folder / "enrolled").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    relay = std::make_unique<ChildProcess>(
        ChildProcess::Options{arguments, sanitizerEnvironment(), "", folder / "relay.err", ""});
    // Group 1 is the scheme, ws or wss, and group 2 the port the system chose.
    const std::regex listening(R"(listening on (wss?)://127\.0\.0\.1:(\d+)/api/relay)");
    const auto line = relay->waitForLine([&](const std::string& text) { return std::regex_search(text, listening); },
                                         std::chrono::seconds(20));
    // A failed assertion only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(line) << relay->transcript();
    std::smatch match;
    // The match keeps iterators into the string it searched, so the line is copied into a local
    // that outlives it.
    const std::string text = relay->lines()[*line].text;
    std::regex_search(text, match, listening);
    port = static_cast<quint16>(std::stoi(match[2]));
    url = match[1].str() + "://127.0.0.1:" + match[2].str() + "/api/relay";
  }

  // Returns without waiting for the handshake. A refusal therefore shows only when the test first
  // receives on the socket.
  std::shared_ptr<WebSocket> open(BeastWebSocketClient& client, const RemotePair& pair, RelayBridge::Role role) {
    auto socket = client.make(RelayBridge::openingRequest(pair, role, url));
    socket->resume();
    return socket;
  }

  // Spins the loop until the socket's callback has run. A closed connection comes back as an
  // error, and so do 20 seconds without a message.
  Result<Message> receive(WebSocket& socket) {
    std::optional<Result<Message>> got;
    socket.receive([&](Result<Message> message) { got = std::move(message); });
    if (!QtLoop::spinUntil([&] { return got.has_value(); }, platform::seconds(20))) return Error{"nothing came"};
    return std::move(*got);
  }

  // An empty optional means the send is still under way, so the wait has to succeed before the
  // value is read. False covers both a failed send and a time-out.
  bool send(WebSocket& socket, Bytes data) {
    std::optional<bool> sent;
    socket.send(std::move(data), [&](std::optional<Error> error) { sent = !error; });
    return QtLoop::spinUntil([&] { return sent.has_value(); }, platform::seconds(20)) && *sent;
  }

  // Puts the type in front of the content, so one comparison such as "text ready" checks both, and
  // a failure prints its reason instead.
  static std::string text(const Result<Message>& message) {
    if (!message) return "failure: " + message.error().description;
    return (message->type == Message::Type::text ? "text " : "binary ") + toString(message->data);
  }

  // The status code the relay answers `request` with over a raw connection, and whether it
  // closed the connection after it.
  struct Answer {
    // Stays 0 when the connection fails or the reply does not start with an HTTP/1.1 status line.
    int status = 0;
    bool closed = false;
  };
  Answer answer(const std::string& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) return {};
    socket.write(request.data(), static_cast<qint64>(request.size()));
    // Reading ends at the blank line that closes the header, or when the connection closes or
    // stays quiet for ten seconds.
    QByteArray received;
    while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(10000)) received += socket.readAll();
    Answer got;
    // "HTTP/1.1 " is nine characters long, so the three after it are the code: "HTTP/1.1 403"
    // gives 403.
    if (received.startsWith("HTTP/1.1 ")) got.status = received.mid(9, 3).toInt();
    // The state is checked first because waitForDisconnected returns false on a socket that has
    // already disconnected while the reply was read.
    got.closed = socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(10000);
    return got;
  }

  // A complete viewer request for kPair unless told otherwise. An entry in changes replaces a
  // field or adds a new one, and an empty value leaves the field out: {"Authorization", ""} sends
  // a request without a token.
  static std::string opening(const std::map<std::string, std::string>& changes = {},
                             const std::string& target = "/api/relay") {
    std::map<std::string, std::string> fields = {
        {"Host", "127.0.0.1"},
        {"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Sec-WebSocket-Version", "13"},
        {"X-Corvidale-Beta", kPair.beta},
        {"X-Corvidale-Role", "viewer"},
        {"Authorization", "Bearer " + RelayBridge::viewerToken(kPair.key)},
    };
    for (const auto& [name, value] : changes) fields[name] = value;
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : fields)
      if (!value.empty()) request += name + ": " + value + "\r\n";
    // The blank line that ends the header; without it the relay would go on waiting for more
    // fields.
    return request + "\r\n";
  }

  std::filesystem::path folder;
  std::unique_ptr<ChildProcess> relay;
  quint16 port = 0;
  std::string url;
  QtLoop loop;
};

TEST_F(RelayServiceTest, RefusalsComeInTheOpeningHandshakeWithTheirStatus) {
  ASSERT_NO_FATAL_FAILURE(startRelay());
  // The unchanged request is well formed and still gets 401, since no host is waiting. The
  // lower-case row spells kPair's own identifier, so its 403 shows that letter case counts. The
  // filler alone is 9000 bytes, which is what takes that request over the size limit.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"an enrolment the relay does not serve", opening({{"X-Corvidale-Beta", kStranger.beta}}), 403},
      {"the enrolment in lower case", opening({{"X-Corvidale-Beta", "0123456789abcdef0123456789abcdef"}}), 403},
      {"no token", opening({{"Authorization", ""}}), 401},
      {"a host with a malformed token", opening({{"X-Corvidale-Role", "host"}, {"Authorization", "Bearer xyz"}}), 401},
      {"a viewer while no host waits", opening(), 401},
      {"another path", opening({}, "/"), 404},
      {"no role", opening({{"X-Corvidale-Role", ""}}), 400},
      {"no upgrade", opening({{"Upgrade", ""}}), 400},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"a request over the size limit", opening({{"X-Filler", std::string(9000, 'a')}}), 431},
  };
  // All requests go to the same relay one after another, so a refusal that brought it down would
  // fail the rows after it.
  for (const auto& c : cases) {
    const Answer got = answer(c.request);
    EXPECT_EQ(got.status, c.status) << c.name << "\n" << relay->transcript();
    EXPECT_TRUE(got.closed) << c.name;
  }
  // Each refusal is logged with its reason and status, and the relay is still there.
  EXPECT_TRUE(relay->waitForLine([](const std::string& line) { return line.find("not enrolled (403)") != std::string::npos; },
                                 std::chrono::seconds(5)));
  // A wait of zero only asks whether the process has ended; no status means that it is still
  // running.
  EXPECT_FALSE(relay->waitExit(std::chrono::milliseconds(0)));
}

TEST_F(RelayServiceTest, AViewerJoinsItsWaitingHostAndWholeMessagesCrossUntilOneIsTooLarge) {
  ASSERT_NO_FATAL_FAILURE(startRelay());
  BeastWebSocketClient client(loop, TlsTrust());
  auto host = open(client, kPair, RelayBridge::Role::host);
  // The viewer must not open before this arrives: without a waiting host it would be refused with
  // 401, as in the test above.
  EXPECT_EQ(text(receive(*host)), "text ready");

  auto viewer = open(client, kPair, RelayBridge::Role::viewer);
  EXPECT_EQ(text(receive(*host)), "text paired");
  EXPECT_EQ(text(receive(*viewer)), "text paired");
  // The same request that gets 401 with no host waiting. Here the host is known but taken, hence
  // the different code.
  EXPECT_EQ(answer(opening()).status, 409) << "a second viewer for a joined host";

  Bytes largest(RelayBridge::maximumMessageSize);
  // The multiple of 7 repeats every 256 bytes and i / 256 shifts each block by one: byte 0 is 0,
  // byte 256 is 1793, cut to 1. The 128 blocks of a full message all differ, so a lost, doubled or
  // swapped piece shows up in the comparison.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  // Everything is sent in both directions before anything is read. The short messages before and
  // after the large ones show that order and message boundaries are kept.
  ASSERT_TRUE(send(*viewer, toBytes("client hello")));
  ASSERT_TRUE(send(*viewer, largest));
  ASSERT_TRUE(send(*host, largest));
  ASSERT_TRUE(send(*host, toBytes("x")));
  EXPECT_EQ(text(receive(*host)), "binary client hello");
  auto whole = receive(*host);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, largest) << "32768 bytes arrive as one message";
  auto back = receive(*viewer);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, largest);
  EXPECT_EQ(text(receive(*viewer)), "binary x");

  Bytes over(RelayBridge::maximumMessageSize + 1, 0x55);
  // The result is left unchecked, because the relay may close the connection before or after the
  // client has finished writing.
  send(*viewer, over);
  EXPECT_FALSE(receive(*host)) << "one byte over the limit closes the host's side";
  EXPECT_FALSE(receive(*viewer)) << "and the viewer's";

  // The host's place is free again: it reconnects and waits for the next session.
  auto again = open(client, kPair, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*again)), "text ready");

  // Waiting for the join to be logged makes sure the transcript covers a whole session; otherwise
  // the search for secrets could pass on a log that has not got that far.
  ASSERT_TRUE(relay->waitForLine([](const std::string& line) { return line.find("joined with a viewer") != std::string::npos; },
                                 std::chrono::seconds(5)))
      << relay->transcript();
  const std::string log = relay->transcript();
  // The derived tokens and the fingerprint are looked for as well as the pair itself, since the
  // relay handles those forms too.
  for (const std::string& secret : {kPair.key, kPair.beta, RelayBridge::hostToken(kPair.key),
                                    RelayBridge::viewerToken(kPair.key), pairing::textFingerprint(kPair.beta)})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log names " << secret << ":\n" << log;

  // A stop with connections open is a clean exit (under the leak check, one without leaks).
  relay->signal(SIGTERM);
  const auto status = relay->waitExit(std::chrono::seconds(20));
  ASSERT_TRUE(status);
  // The exit code means something only after a normal exit, so death by a signal is ruled out
  // first.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << relay->transcript();
}

TEST_F(RelayServiceTest, AHostsNewConnectionReplacesItsOldOneAndTheViewerJoinsTheNewOne) {
  ASSERT_NO_FATAL_FAILURE(startRelay());
  BeastWebSocketClient client(loop, TlsTrust());
  auto old = open(client, kPair, RelayBridge::Role::host);
  ASSERT_EQ(text(receive(*old)), "text ready");
  auto fresh = open(client, kPair, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*fresh)), "text ready");
  // Read only after the new connection has its "ready", so the new host is in place by the time
  // the old one is seen to be gone.
  EXPECT_FALSE(receive(*old)) << "the relay let the old connection go";

  auto viewer = open(client, kPair, RelayBridge::Role::viewer);
  EXPECT_EQ(text(receive(*viewer)), "text paired");
  EXPECT_EQ(text(receive(*fresh)), "text paired");
  ASSERT_TRUE(send(*viewer, toBytes("to the new one")));
  // Being paired is not enough: the message shows that the viewer's traffic reaches the new
  // connection and not the one it replaced.
  EXPECT_EQ(text(receive(*fresh)), "binary to the new one");

  // Its next connection replaces a joined one too, and the viewer of the old session goes with it.
  auto third = open(client, kPair, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*third)), "text ready");
  // This connection was joined, not waiting, so the whole session ends with it. The viewer is not
  // handed over to the third connection and would have to join again.
  EXPECT_FALSE(receive(*fresh));
  EXPECT_FALSE(receive(*viewer));
}

TEST_F(RelayServiceTest, TextAndEmptyMessagesAfterTheJoinCloseBothEnds) {
  ASSERT_NO_FATAL_FAILURE(startRelay());
  // Each block below ends its session, so the second one opens a new host connection and waits for
  // "ready" again.
  BeastWebSocketClient client(loop, TlsTrust());
  {
    auto host = open(client, kPair, RelayBridge::Role::host);
    ASSERT_EQ(text(receive(*host)), "text ready");
    auto viewer = open(client, kPair, RelayBridge::Role::viewer);
    ASSERT_EQ(text(receive(*viewer)), "text paired");
    ASSERT_EQ(text(receive(*host)), "text paired");
    // Sent by the host here and by the viewer in the second block, so both directions are covered.
    send(*host, Bytes{});
    EXPECT_FALSE(receive(*viewer)) << "an empty message closes the other side";
    EXPECT_FALSE(receive(*host)) << "and the sender's";
  }
  {
    auto host = open(client, kPair, RelayBridge::Role::host);
    ASSERT_EQ(text(receive(*host)), "text ready");
    // Our client sends binary messages only: the viewer's text goes out on a QWebSocket of its own.
    const platform::WebSocketRequest made = RelayBridge::openingRequest(kPair, RelayBridge::Role::viewer, url);
    QNetworkRequest request(QUrl(QString::fromStdString(made.url)));
    for (const auto& [name, value] : made.headers)
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    QWebSocket viewer;
    bool paired = false, closed = false;
    QObject::connect(&viewer, &QWebSocket::textMessageReceived, [&](const QString& message) { paired = message == "paired"; });
    QObject::connect(&viewer, &QWebSocket::disconnected, [&] { closed = true; });
    viewer.open(request);
    // The text may go out only after the join, since the test is about messages within a session.
    ASSERT_TRUE(QtLoop::spinUntil([&] { return paired; }, platform::seconds(20)));
    ASSERT_EQ(text(receive(*host)), "text paired");
    viewer.sendTextMessage("hello");
    EXPECT_FALSE(receive(*host)) << "a text message closes the other side";
    EXPECT_TRUE(QtLoop::spinUntil([&] { return closed; }, platform::seconds(20))) << "and the sender's";
  }
}

TEST_F(RelayServiceTest, AConnectionThatSendsNoRequestIsDroppedAfterTheOpeningTimeOut) {
  ASSERT_NO_FATAL_FAILURE(startRelay({"--opening-timeout", "1"}));
  QTcpSocket silent;
  silent.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(silent.waitForConnected(10000));
  // A proper request line without the blank line that ends the header: the relay has received
  // something but can neither answer nor refuse it.
  silent.write("GET /api/relay HTTP/1.1\r\n");  // and never the rest
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.waitForDisconnected(15000));
  // A little less than the full second, because the relay's clock may have started at the
  // connection, before this one did.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST_F(RelayServiceTest, AWaitingHostThatFallsSilentIsLetGoWhileALiveOneStays) {
  ASSERT_NO_FATAL_FAILURE(startRelay({"--heartbeat-deadline", "2"}));
  // Another key of the same enrolment, so that neither host replaces the other.
  const RemotePair live{"AABBCCDDEEFF00112233445566778899", kPair.beta};
  BeastWebSocketClient client(loop, TlsTrust());
  auto host = open(client, live, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*host)), "text ready");

  // A host that upgrades and then never answers a ping.
  QTcpSocket silent;
  silent.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(silent.waitForConnected(10000));
  // The raw socket speaks no WebSocket beyond this request, so the relay's pings are left
  // unanswered.
  const std::string request = opening({{"X-Corvidale-Role", "host"},
                                       {"Authorization", "Bearer " + RelayBridge::hostToken(kPair.key)}});
  silent.write(request.data(), static_cast<qint64>(request.size()));
  ASSERT_TRUE(silent.waitForReadyRead(10000));
  // 101 shows that the upgrade went through, so what ends the connection later is the heartbeat
  // and not the opening time-out.
  EXPECT_TRUE(silent.readAll().startsWith("HTTP/1.1 101"));
  const auto started = std::chrono::steady_clock::now();
  // Spinning the loop instead of blocking on the silent socket keeps events flowing for the live
  // host's client, which has to outlast the same deadline.
  EXPECT_TRUE(QtLoop::spinUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; },
                                platform::seconds(30)));
  // Half a second under the deadline of two, since the relay may have begun counting before the
  // test did.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "not before the deadline";
  EXPECT_TRUE(relay->waitForLine(
      [](const std::string& line) { return line.find("silent for the heartbeat deadline") != std::string::npos; },
      std::chrono::seconds(5)))
      << relay->transcript();

  // The live host answered every ping (its client does so while it reads): its viewer joins it.
  auto viewer = open(client, live, RelayBridge::Role::viewer);
  EXPECT_EQ(text(receive(*viewer)), "text paired");
  // The live host is still joined after a wait longer than its own deadline would have allowed had
  // it been silent.
  EXPECT_EQ(text(receive(*host)), "text paired");
}

TEST_F(RelayServiceTest, StalledTlsHandshakesAreBoundedInNumberAndTime) {
  testing::TestCertificates certificates;
  // make() returns a reason when the certificates could not be created; the test is then skipped,
  // as it says nothing about the relay.
  if (auto failure = certificates.make()) GTEST_SKIP() << *failure;
  // Eight seconds outlast the half second of settling and the three seconds allowed for the extra
  // connection, so none of the stalled ones should time out before they are counted.
  ASSERT_NO_FATAL_FAILURE(startRelay({"--cert", certificates.serverCertificate(), "--key", certificates.serverKey(),
                                      "--opening-timeout", "8"}));
  // The relay's bound: connections that start TLS and never send a ClientHello.
  constexpr int kBound = 32;
  std::vector<std::unique_ptr<QTcpSocket>> stalled;
  for (int i = 0; i < kBound; ++i) {
    // Held by pointer because a QTcpSocket can be neither copied nor moved into the vector.
    stalled.push_back(std::make_unique<QTcpSocket>());
    stalled.back()->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(stalled.back()->waitForConnected(10000)) << i;
  }
  // The condition is never true, so this simply runs the loop for the full half second.
  QtLoop::spinUntil([] { return false; }, platform::seconds(0.5));  // the relay takes them all up
  QTcpSocket over;
  over.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(over.waitForConnected(10000));
  const auto dropped = [&] {
    int count = 0;
    // Each comparison adds 0 or 1, so the sum is the number of closed sockets.
    for (const auto& socket : stalled) count += socket->state() == QAbstractSocket::UnconnectedState;
    return count;
  };
  // Three seconds are well short of the opening time-out of eight, so a drop within them must come
  // from the bound.
  EXPECT_TRUE(QtLoop::spinUntil([&] { return over.state() == QAbstractSocket::UnconnectedState; },
                                platform::seconds(3)))
      << "one handshake more than the bound is dropped at once";
  EXPECT_EQ(dropped(), 0) << "the ones under way stay until their time-out";
  EXPECT_TRUE(QtLoop::spinUntil([&] { return dropped() == kBound; }, platform::seconds(30)))
      << "and go at the opening time-out: " << dropped();
  EXPECT_TRUE(relay->waitForLine(
      [](const std::string& line) { return line.find("too many TLS handshakes under way") != std::string::npos; },
      std::chrono::seconds(5)))
      << relay->transcript();

  // Their places are free again.
  Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(certificates.authority());
  ASSERT_TRUE(trust);
  BeastWebSocketClient trusting(loop, *trust);
  // A real TLS handshake, which could not get through if the timed-out ones still held their
  // places.
  auto host = open(trusting, kPair, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*host)), "text ready");
}

TEST_F(RelayServiceTest, TlsServesTheHostThroughTheRelaysOwnAuthority) {
  testing::TestCertificates certificates;
  if (auto failure = certificates.make()) GTEST_SKIP() << *failure;
  ASSERT_NO_FATAL_FAILURE(startRelay({"--cert", certificates.serverCertificate(), "--key", certificates.serverKey()}));
  // The scheme comes from the line the relay printed, so this shows that the certificate options
  // switched it to TLS.
  ASSERT_TRUE(url.starts_with("wss://")) << url;

  BeastWebSocketClient untrusting(loop, TlsTrust());
  // Default trust does not include the test authority, so the handshake fails on the client's
  // side. The temporary socket lives until the end of the full expression and so throughout the
  // wait.
  EXPECT_FALSE(receive(*open(untrusting, kPair, RelayBridge::Role::host)));

  Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(certificates.authority());
  ASSERT_TRUE(trust);
  BeastWebSocketClient trusting(loop, *trust);
  auto host = open(trusting, kPair, RelayBridge::Role::host);
  EXPECT_EQ(text(receive(*host)), "text ready");
  // Uses the client that accepts the certificate, so the failure comes from the enrolment and not
  // from TLS.
  auto stranger = open(trusting, kStranger, RelayBridge::Role::host);
  EXPECT_FALSE(receive(*stranger)) << "refused over TLS as well";
}

TEST_F(RelayServiceTest, PlainWebSocketsAreRefusedOffLoopbackAndTheUsageIsThere) {
  // Runs the relay to its end and returns the exit code with the process, whose output is still
  // needed. A time-out or death by a signal gives -1, which none of the expected codes equals.
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kBin + "/tessline-relay");
    auto process = std::make_unique<ChildProcess>(
        ChildProcess::Options{arguments, sanitizerEnvironment(), "", folder / "run.err", ""});
    const auto status = process->waitExit(std::chrono::seconds(20));
    return std::make_pair(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, std::move(process));
  };
  // The listening address is the fault here, as the enrolled file is a good one and no certificate
  // is given. Such bad arguments exit with 64, while an unusable enrolled file below exits with 1.
  auto [refused, refusedRun] = run({"--listen", "0.0.0.0:0", "--enrolled", (folder / "enrolled").string()});
  EXPECT_EQ(refused, 64);
  EXPECT_NE(refusedRun->errorOutput().find("only on a loopback address"), std::string::npos)
      << refusedRun->errorOutput();

  auto [help, helpRun] = run({"--help"});
  EXPECT_EQ(help, 0);
  ASSERT_GT(helpRun->lineCount(), 0u);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(helpRun->lines()[0].text.rfind("Usage: tessline-relay --listen ADDRESS:PORT --enrolled FILE", 0), 0u);

  // This is kPair's identifier itself, where the file wants its fingerprint. It stands on the
  // first line, the one the message has to name.
  std::ofstream(folder / "bad") << "0123456789ABCDEF0123456789ABCDEF\n";
  auto [bad, badRun] = run({"--listen", "127.0.0.1:0", "--enrolled", (folder / "bad").string()});
  EXPECT_EQ(bad, 1);
  EXPECT_NE(badRun->errorOutput().find("line 1 is not an identifier"), std::string::npos) << badRun->errorOutput();
}

}  // namespace
}  // namespace tessline
