// The real TLS listener on loopback against OpenSSL's own client (openssl s_client) and against
// our own clients: which handshakes succeed, how connections move through their states, that
// framed messages cross exactly, and that nothing is left behind by connections that never get
// ready.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/QtLoop.h"
#include "platform/linux/TestApplication.h"
#include "platform/linux/TlsConnection.h"
#include "platform/linux/TlsListener.h"
#include "platform/linux/TlsNetwork.h"
#include "protocol/Channel.h"
#include "protocol/PairingKey.h"

namespace tessline {
namespace {

using platform::Connection;
using platform::Listener;
using platform::TransportParameters;
using platform::desktop::QtLoop;
using platform::desktop::TlsConnection;
using platform::desktop::TlsNetwork;
using protocol::MessageKind;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Must match the identity that makeTransportParameters gives the listener: the handshakes that
// should succeed pass it unchanged, and the "another identity" case differs from it in the last
// character alone and is refused.
constexpr const char* identity = "nsmqxiwrw-sxkobjm-q9";

// Handlers and completions are run by the Qt loop on this same thread, so a test waits by turning
// the loop; a plain sleep would hold back the very event it waits for. Returns whether the
// condition came true in time, five seconds unless told otherwise.
bool spinUntil(const std::function<bool()>& done, platform::Duration timeout = platform::seconds(5)) {
  return QtLoop::spinUntil(done, timeout);
}
// The condition is false at every check, so the loop turns for the whole duration. The tests use
// it to give a wrong extra event room to show, or to let deferred work run.
void spinFor(platform::Duration duration) { QtLoop::spinUntil([] { return false; }, duration); }

// Two lower-case digits a byte, high half first, the form `openssl s_client -psk` takes: 0x3f
// gives digits[3] and digits[15], "3f".
std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Builds a message by hand, apart from Channel's own writer, so that the tests check the wire form
// itself: one byte of kind, four of payload length with the highest first, then the payload. A
// payload of 200000 bytes (0x00030D40) has the length bytes 00 03 0D 40; an empty one has four
// zeros and ends there.
Bytes framed(MessageKind kind, const Bytes& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  Bytes message{protocol::wireCode(kind), static_cast<std::uint8_t>(length >> 24),
                static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length)};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

// The directory being read is itself an open descriptor and is counted too. That adds the same one
// to each count, so two counts can be compared, but a single count is one too high.
std::size_t openDescriptors() {
  std::size_t count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(directory))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(directory);
  }
  return count;
}

// `openssl s_client` as a child process; killed on the way out.
class OpenSslClient {
 public:
  // Starting returns before the program runs; a test asserts started() before it relies on the
  // client.
  explicit OpenSslClient(const std::vector<std::string>& arguments) {
    QStringList list{"s_client"};
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    process_.setProgram("openssl");
    process_.setArguments(list);
    process_.start();
  }
  // A client that is still connected is killed, then waited for up to three seconds, so that its
  // pipes are gone before a test counts descriptors.
  ~OpenSslClient() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }

  bool started() { return process_.waitForStarted(3000); }
  void write(const Bytes& bytes) {
    process_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  // Takes what has newly arrived and adds it to what came before, so it can be polled as a wait
  // condition and still return the whole output from the start.
  const Bytes& output() {
    const QByteArray more = process_.readAllStandardOutput();
    output_.insert(output_.end(), more.begin(), more.end());
    return output_;
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Unlike output(), this keeps nothing: a second call gives just the text that came after the
  // first.
  std::string errors() { return process_.readAllStandardError().toStdString(); }

 private:
  QProcess process_;
  Bytes output_;
};

// The order matters to callers: the cipher list is at index 2, and one refused case replaces it
// there. With `-quiet` the client prints no session details, so its standard output is the
// received bytes alone, and it does not treat input lines that begin with certain letters as
// commands.
std::vector<std::string> pskClientArguments(std::uint16_t port, const Bytes& key, const std::string& clientIdentity,
                                            const std::string& version = "-tls1_2") {
  return {version, "-cipher", "PSK-AES128-GCM-SHA256", "-psk", hex(key), "-psk_identity", clientIdentity,
          "-connect", "127.0.0.1:" + std::to_string(port), "-quiet"};
}

// What the host's new-connection handler saw of one connection.
struct Observed {
  // A strong reference: the connection lives at least as long as this record, so the tests that
  // look for leftovers must drop the record before they expect the connection to be gone.
  std::shared_ptr<Connection> connection;
  std::vector<Connection::State> states;  // every reported change, in order
  std::optional<Error> error;

  // Searches the whole history, so a state the connection has already left still counts.
  // Connection::state(), by contrast, tells where it is now.
  bool reached(Connection::State state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }
};

// Shared ground for the transport tests: one loop, one network and one fresh pairing key per test,
// and a listener whose reports are gathered in the members below. The usual path is listen(), a
// client connecting to the returned port, waitForAccepted(), then checks on accepted[0] while the
// loop turns.
class TlsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application has to exist before the loop and the sockets that depend on it.
    platform::desktop::ensureTestApplication();
    loop = std::make_unique<QtLoop>();
    network = std::make_unique<TlsNetwork>(*loop);
    key = protocol::makePairingKey();
  }
  void TearDown() override {
    // The order is from user to used: connections and listener go before the network that made
    // them, and the loop goes last because the network was built on a reference to it.
    if (listener) listener->cancel();
    accepted.clear();
    listener.reset();
    network.reset();
    spinFor(10ms);  // lets deferred deletions run before the loop goes
    loop.reset();
  }

  // Each call in a test uses the same `key`, so a listener and a client that both take
  // parameters() agree on the secret. `keepAlive` also decides whether a cellular interface is
  // allowed, as the namespace test below shows.
  TransportParameters parameters(bool keepAlive = false) {
    TransportParameters made = protocol::makeTransportParameters(key, keepAlive);
    made.requiredLocalAddress = "127.0.0.1";
    return made;
  }

  // Starts a listener that records every connection and starts it, as the host does.
  std::uint16_t listen(const TransportParameters& with) {
    // This function returns a value, so it cannot use ASSERT: on failure it records the error and
    // returns 0, and callers stop on ASSERT_NE(port, 0).
    auto made = network->makeListener(with);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().description);
    if (!made.ok()) return 0;
    listener = *made;
    listener->setStateHandler([this](Listener::State state, std::optional<Error> error) {
      listenerStates.push_back(state);
      if (error) listenerError = error;
    });
    // The state handler is set before start(), so no change after the hand-over is missed; the
    // state at that moment is recorded by hand as the first entry.
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
      auto observed = std::make_shared<Observed>();
      observed->connection = connection;
      // As the host does: it learns the state at hand-over, then every change.
      observed->states.push_back(connection->state());
      // The record owns the connection and the connection owns this handler. A strong capture
      // would close a circle, and clearing `accepted` would then release neither, which the
      // expired() checks would report.
      std::weak_ptr<Observed> weak = observed;
      connection->setStateHandler([weak](Connection::State state, std::optional<Error> error) {
        if (auto seen = weak.lock()) {
          seen->states.push_back(state);
          if (error) seen->error = error;
        }
      });
      accepted.push_back(observed);
      connection->start();
    });
    listener->start();
    // The listener reports on the loop, so the first state needs turns to arrive. The exact
    // comparison after it holds only when listenerStates was empty at the start, hence
    // endListener() between two listeners in one test.
    EXPECT_TRUE(spinUntil([&] { return !listenerStates.empty(); }));
    EXPECT_EQ(listenerStates, std::vector<Listener::State>{Listener::State::ready});
    return listener->port().value_or(0);
  }

  // Starts a listener that records its states and last error, and waits for none of them.
  void startListener(const TransportParameters& with) {
    // For listeners that are expected to fail or wait. Each report overwrites listenerError, even
    // with none, whereas listen() keeps the last real error. No new-connection handler is set
    // here.
    auto made = network->makeListener(with);
    ASSERT_TRUE(made.ok());
    listener = *made;
    listener->setStateHandler([this](Listener::State state, std::optional<Error> error) {
      listenerStates.push_back(state);
      listenerError = error;
    });
    listener->start();
  }

  // Counts the connections handed over since `accepted` was last cleared, not those that got
  // ready: hand-over comes before the handshake.
  bool waitForAccepted(std::size_t count = 1) {
    return spinUntil([&] { return accepted.size() >= count; });
  }

  // Ends the listener and forgets what it heard, for the next case of the same test.
  void endListener() {
    // Clearing both lists lets the next listen() find exactly one state, and makes accepted[0] the
    // next case's first connection.
    if (listener) listener->cancel();
    listenerStates.clear();
    accepted.clear();
  }

  std::unique_ptr<QtLoop> loop;
  std::unique_ptr<TlsNetwork> network;
  std::string key;
  std::shared_ptr<Listener> listener;
  std::vector<Listener::State> listenerStates;
  std::optional<Error> listenerError;
  // In order of arrival. The handlers hold these records weakly, so clearing the list releases the
  // connections unless the test itself kept a reference.
  std::vector<std::shared_ptr<Observed>> accepted;
};

// A plain TCP socket that connects and then does whatever the test says (nothing, by default).
class RawClient {
 public:
  // The connect blocks, yet it works on the thread that also runs the listener's loop: the kernel
  // completes a loopback TCP connection from the listen queue before the program accepts it.
  explicit RawClient(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // readSome() blocks without turning the loop, so a peer that does not close must not hang the
    // test: after two seconds it returns -1.
    timeval timeout{2, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }
  // Can be called again without harm: the descriptor becomes -1, so a test may close early and the
  // destructor then does nothing.
  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }
  // 0 once the peer closed; -1 on timeout or error.
  ssize_t readSome() {
    char buffer[256];
    return ::recv(descriptor_, buffer, sizeof buffer, 0);
  }
  ssize_t write(const std::string& text) { return ::send(descriptor_, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  int descriptor_;
  bool connected_ = false;
};

// Follows one good connection from hand-over to traffic both ways. The peer is OpenSSL's client
// and the messages are built by framed(), so an error shared by both of our own ends could not
// hide here.
TEST_F(TlsTransportTest, RightKeyCarriesFramedMessagesBothWaysWithOpenSslsClient) {
  const std::uint16_t port = listen(parameters());
  ASSERT_NE(port, 0);
  OpenSslClient client(pskClientArguments(port, protocol::preSharedKey(key), identity));
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(waitForAccepted());
  ASSERT_TRUE(spinUntil([&] { return accepted[0]->reached(Connection::State::ready); })) << client.errors();
  // The first entry is what the handler in listen() read before it called start().
  EXPECT_EQ(accepted[0]->states.front(), Connection::State::preparing) << "handed over before the handshake";
  EXPECT_EQ(accepted[0]->connection->remoteAddress(), "127.0.0.1");

  auto channel = protocol::Channel::make(accepted[0]->connection, protocol::sessionKinds);
  std::vector<std::pair<MessageKind, Bytes>> received;
  bool ended = false;
  channel->setOnMessage([&](MessageKind kind, Bytes payload) { received.emplace_back(kind, std::move(payload)); });
  channel->setOnEnd([&] { ended = true; });
  channel->start();

  // Viewer to host: an input record, then `next`, in one burst; then a payload split over writes.
  const Bytes input = toBytes(R"({"action":"click","x":10,"y":20,"text":""})");
  // Two messages in one write: the channel has to split them by their lengths and deliver the
  // second, which has no payload, without waiting for more bytes.
  Bytes burst = framed(MessageKind::input, input);
  const Bytes next = framed(MessageKind::next, {});
  burst.insert(burst.end(), next.begin(), next.end());
  client.write(burst);
  ASSERT_TRUE(spinUntil([&] { return received.size() == 2; })) << client.errors();
  EXPECT_EQ(received[0], std::make_pair(MessageKind::input, input));
  EXPECT_EQ(received[1], std::make_pair(MessageKind::next, Bytes{}));

  const Bytes desk = toBytes(R"({"action":"apps"})");
  const Bytes deskMessage = framed(MessageKind::desk, desk);
  // Three bytes end inside the five-byte header, before the length is complete. The pause then
  // lets them arrive on their own, so the channel has to resume a header it has read in part.
  client.write(Bytes(deskMessage.begin(), deskMessage.begin() + 3));
  spinFor(50ms);
  client.write(Bytes(deskMessage.begin() + 3, deskMessage.end()));
  ASSERT_TRUE(spinUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received[2], std::make_pair(MessageKind::desk, desk));

  // Host to viewer: the client's output is exactly the message's bytes.
  const Bytes status = toBytes(R"({"display":"Built-in Display","canControl":true})");
  // At 200000 bytes the picture is longer than twelve full TLS records of 16384 bytes, so the
  // message has to cross in many records and come out joined.
  Bytes picture(200000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + 3);
  channel->send(MessageKind::status, status);
  channel->send(MessageKind::frame, picture);
  Bytes expected = framed(MessageKind::status, status);
  const Bytes pictureMessage = framed(MessageKind::frame, picture);
  expected.insert(expected.end(), pictureMessage.begin(), pictureMessage.end());
  ASSERT_TRUE(spinUntil([&] { return client.output().size() >= expected.size(); })) << client.errors();
  // The wait above ends as soon as enough bytes are there; this pause lets surplus bytes arrive,
  // so that the equality after it can catch them.
  spinFor(50ms);
  EXPECT_EQ(client.output(), expected);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(accepted[0]->reached(Connection::State::failed));
}

// One way to be refused: how to build the client's command line from the port and the right key,
// and a part of the error text the server must give.
struct RefusedClient {
  const char* name;
  std::function<std::vector<std::string>(std::uint16_t port, const std::string& key)> arguments;
  const char* reason;  // what the server's error names
};

// Each case must end in the same way: preparing, then failed, with an error that names the cause,
// a closed socket, and a connection that nothing holds afterwards.
TEST_F(TlsTransportTest, ClientsWithoutTheRightKeySuiteOrVersionFailTheHandshakeAndLeaveNothing) {
  const std::uint16_t port = listen(parameters());
  ASSERT_NE(port, 0);
  const std::vector<RefusedClient> cases = {
      {"another key",
       [](std::uint16_t p, const std::string&) {
         return pskClientArguments(p, protocol::preSharedKey(protocol::makePairingKey()), identity);
       },
       "bad record mac"},
      {"the same key text in lower case",
       [](std::uint16_t p, const std::string& k) {
         // The pre-shared key is derived from the key's text exactly as written, so a change of
         // case alone gives another secret. In TLS 1.2 a wrong secret shows when the client's
         // first encrypted record does not decrypt, hence "bad record mac".
         std::string lower = k;
         for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return pskClientArguments(p, protocol::preSharedKey(lower), identity);
       },
       "bad record mac"},
      {"another identity",
       [](std::uint16_t p, const std::string& k) {
         // One character off at the end: the identity has to be compared whole, and it is refused
         // before any key is used.
         return pskClientArguments(p, protocol::preSharedKey(k), "nsmqxiwrw-sxkobjm-q8");
       },
       "psk identity not found"},
      {"TLS 1.3 only",
       [](std::uint16_t p, const std::string& k) {
         // Key and identity are right here, so the version is the one thing left to refuse.
         return pskClientArguments(p, protocol::preSharedKey(k), identity, "-tls1_3");
       },
       "unsupported protocol"},
      {"another pre-shared-key suite",
       [](std::uint16_t p, const std::string& k) {
         auto arguments = pskClientArguments(p, protocol::preSharedKey(k), identity);
         // Replaces the list after "-cipher". These suites all use a pre-shared key too, which
         // shows that the listener accepts its own suite and not the whole family.
         arguments[2] = "PSK-AES256-GCM-SHA384:PSK-CHACHA20-POLY1305:ECDHE-PSK-AES128-CBC-SHA256";
         return arguments;
       },
       "no shared cipher"},
      {"a certificate suite",
       [](std::uint16_t p, const std::string&) {
         // No key or identity is passed at all: a listener without a certificate must not fall
         // back to a suite that needs one.
         return std::vector<std::string>{"-tls1_2", "-cipher", "AES128-GCM-SHA256", "-connect",
                                         "127.0.0.1:" + std::to_string(p), "-quiet"};
       },
       "no shared cipher"},
  };
  // Taken with the listener already open and no client yet, so its own descriptors are in both
  // counts and a difference at the end can come only from the connections.
  const std::size_t descriptorsBefore = openDescriptors();

  std::vector<std::weak_ptr<Connection>> released;
  for (const RefusedClient& refused : cases) {
    SCOPED_TRACE(refused.name);
    accepted.clear();
    {
      // The inner scope destroys the client, with its process and pipes, before the next case and
      // before the final descriptor count.
      OpenSslClient client(refused.arguments(port, key));
      ASSERT_TRUE(client.started());
      ASSERT_TRUE(waitForAccepted());
      ASSERT_TRUE(spinUntil([&] { return accepted[0]->reached(Connection::State::failed); }));
      // The refusal has to reach the peer: the client ends by itself, not by the kill in its
      // destructor.
      EXPECT_TRUE(spinUntil([&] { return !client.running(); })) << "the client hears the refusal and ends";
      spinFor(30ms);
    }
    const Observed& seen = *accepted[0];
    EXPECT_EQ(seen.states, (std::vector<Connection::State>{Connection::State::preparing,
                                                            Connection::State::failed}));
    ASSERT_TRUE(seen.error.has_value());
    EXPECT_THAT(seen.error->description, HasSubstr(refused.reason));
    EXPECT_EQ(std::dynamic_pointer_cast<TlsConnection>(seen.connection)->descriptor(), -1)
        << "the socket closes when the handshake fails";
    // Held weakly, so that this list does not itself keep alive the connections it checks.
    released.push_back(seen.connection);
  }
  accepted.clear();
  spinFor(20ms);
  for (const auto& weak : released) EXPECT_TRUE(weak.expired()) << "nothing else holds a failed connection";
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// A peer that opens TCP and sends no TLS bytes. The connection puts no end to this within the two
// seconds watched; whoever accepted it has to cancel it.
TEST_F(TlsTransportTest, SilentClientStaysPreparingUntilCancelledAndThenNothingIsLeft) {
  const std::uint16_t port = listen(parameters());
  ASSERT_NE(port, 0);
  // Counted before the raw client exists, because both ends of the connection are in this process.
  // The client is closed before the second count for the same reason.
  const std::size_t descriptorsBefore = openDescriptors();
  RawClient silent(port);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(waitForAccepted());
  spinFor(2s);
  EXPECT_EQ(accepted[0]->states, std::vector<Connection::State>{Connection::State::preparing});
  EXPECT_EQ(accepted[0]->connection->state(), Connection::State::preparing);

  accepted[0]->connection->cancel();
  // state() changes inside cancel() itself, while the handler hears of it later on the loop; the
  // next line therefore has to wait.
  EXPECT_EQ(accepted[0]->connection->state(), Connection::State::cancelled);
  ASSERT_TRUE(spinUntil([&] { return accepted[0]->reached(Connection::State::cancelled); }));
  // A return of 0 is an orderly close. A socket still open would give -1 after the two-second
  // limit.
  EXPECT_EQ(silent.readSome(), 0) << "the peer sees the socket close";
  std::weak_ptr<Connection> weak = accepted[0]->connection;
  accepted.clear();
  spinFor(10ms);
  EXPECT_TRUE(weak.expired());
  silent.close();
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// The client's destructor closes the socket once the connection has been handed over. An early end
// during the handshake counts as failed, with a description, not as the orderly end of a stream.
TEST_F(TlsTransportTest, ClientThatHangsUpDuringTheHandshakeFails) {
  const std::uint16_t port = listen(parameters());
  ASSERT_NE(port, 0);
  {
    RawClient quitter(port);
    ASSERT_TRUE(quitter.connected());
    ASSERT_TRUE(waitForAccepted());
  }
  ASSERT_TRUE(spinUntil([&] { return accepted[0]->reached(Connection::State::failed); }));
  EXPECT_FALSE(accepted[0]->reached(Connection::State::ready));
  ASSERT_TRUE(accepted[0]->error.has_value());
  EXPECT_FALSE(accepted[0]->error->description.empty());
}

TEST_F(TlsTransportTest, AcceptedSocketsCarryKeepAliveExactlyWhenAsked) {
  for (bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive ? "keep-alive" : "no keep-alive");
    // Ends the previous round's listener and empties its lists; listen() would otherwise find old
    // states beside the new `ready`.
    endListener();
    const std::uint16_t port = listen(parameters(keepAlive));
    ASSERT_NE(port, 0);
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waitForAccepted());
    // The options are read from the accepted socket itself, since that is where they must be in
    // force; a closed connection would give -1 here.
    const int descriptor = std::dynamic_pointer_cast<TlsConnection>(accepted[0]->connection)->descriptor();
    ASSERT_GE(descriptor, 0);
    const auto option = [descriptor](int level, int name) {
      // Starts at -1, a value none of the checks expects, so a failed getsockopt cannot pass for a
      // right answer.
      int value = -1;
      socklen_t length = sizeof value;
      EXPECT_EQ(::getsockopt(descriptor, level, name, &value, &length), 0);
      return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), keepAlive ? 1 : 0);
    if (keepAlive) {
      // Together these give up on a silent peer after about 19 seconds: 10 idle, then three
      // unanswered probes 3 seconds apart.
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 3);
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    }
  }
}

// An address that is well formed but not on this machine. The listener can be made, so the failure
// comes as a state from start(), in contrast to the malformed parameters of the next test.
TEST_F(TlsTransportTest, ListenerOnAnAddressThatIsNotLocalFailsWithTheSystemsDescription) {
  TransportParameters foreign = parameters();
  foreign.requiredLocalAddress = "192.0.2.1";  // TEST-NET-1: never assigned here; nothing is sent
  ASSERT_NO_FATAL_FAILURE(startListener(foreign));
  // Nothing may be reported inside start(): a caller can finish its own setup before the first
  // state arrives.
  EXPECT_TRUE(listenerStates.empty()) << "reported later, on the loop";
  ASSERT_TRUE(spinUntil([&] { return !listenerStates.empty(); }));
  EXPECT_EQ(listenerStates, std::vector<Listener::State>{Listener::State::failed});
  ASSERT_TRUE(listenerError.has_value());
  // The system's own text for the failed bind, passed on unchanged.
  EXPECT_EQ(listenerError->description, "Cannot assign requested address");
  EXPECT_FALSE(listener->port().has_value());
}

// Each of these is wrong whatever the network does, so makeListener itself returns the error and
// there is no listener to start or watch.
TEST_F(TlsTransportTest, ParametersThatCanNeverWorkAreRefusedAtCreation) {
  struct Case {
    const char* name;
    std::function<void(TransportParameters&)> change;
  };
  const std::vector<Case> cases = {
      {"a host name for the address", [](TransportParameters& p) { p.requiredLocalAddress = "localhost"; }},
      {"no key", [](TransportParameters& p) { p.preSharedKey.clear(); }},
      {"no identity", [](TransportParameters& p) { p.preSharedKeyIdentity.clear(); }},
      {"no suite", [](TransportParameters& p) { p.cipherSuites.clear(); }},
      {"an unknown suite", [](TransportParameters& p) { p.cipherSuites = {0xFEFE}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins with parameters that work and spoils one of them, so the refusal can only
    // be due to that change.
    TransportParameters changed = parameters();
    c.change(changed);
    auto made = network->makeListener(changed);
    ASSERT_FALSE(made.ok());
    EXPECT_FALSE(made.error().description.empty());
  }
}

// Our own client (the reference viewer's) against our own listener.
class OwnClientTest : public TlsTransportTest {
 protected:
  // Connects a client and waits until both ends are ready.
  std::shared_ptr<Connection> connectClient(std::uint16_t port, const TransportParameters& with) {
    // Returns as soon as the client is started; callers wait with bothReady() or for a failure.
    // Reports go to the members clientStates and clientError, which are not reset between clients.
    auto client = network->makeTlsClient("127.0.0.1", port, with);
    client->setStateHandler([this](Connection::State state, std::optional<Error> error) {
      clientStates.push_back(state);
      if (error) clientError = error;
    });
    client->start();
    return client;
  }
  // Both ends are needed because they finish the handshake at different moments. The server side
  // is taken to be accepted[0], so the connection asked about must be the first since the list was
  // cleared.
  bool bothReady(const std::shared_ptr<Connection>& client) {
    return spinUntil([&] {
      return client->state() == Connection::State::ready && !accepted.empty() &&
             accepted[0]->reached(Connection::State::ready);
    });
  }

  // Two of our own connections joined over loopback, over TLS or plain TCP; `plain` keeps the
  // plain listener while they live. False when the two ends did not both get ready.
  struct ConnectedPair {
    std::shared_ptr<Connection> client, server;
    std::shared_ptr<Listener> plain;
  };
  // Hides the differences between the two transports, so that one test body can run over both. The
  // TLS server end is also held in `accepted`; the plain one is held by `pair` alone.
  bool connectPair(bool tls, ConnectedPair& pair) {
    if (tls) {
      pair.client = connectClient(listen(parameters()), parameters());
      if (!bothReady(pair.client)) return false;
      pair.server = accepted[0]->connection;
      return true;
    }
    auto made = network->makePlainListener("127.0.0.1");
    if (!made) return false;
    pair.plain = *made;
    // Captures `pair` by reference, so the caller's pair must outlive the listener. The first
    // client to connect becomes the server end.
    pair.plain->setNewConnectionHandler([&pair](std::shared_ptr<Connection> connection) {
      pair.server = std::move(connection);
      pair.server->start();
    });
    pair.plain->start();
    // The port is known only once the started listener has bound on the loop, so the client cannot
    // be made earlier.
    if (!spinUntil([&] { return pair.plain->port().has_value(); })) return false;
    pair.client = network->makePlainClient("127.0.0.1", *pair.plain->port());
    pair.client->start();
    return spinUntil([&] {
      return pair.server && pair.server->state() == Connection::State::ready &&
             pair.client->state() == Connection::State::ready;
    });
  }
  // Ends both connections and what listened for them, for the next case of the same test.
  void endPair(ConnectedPair& pair) {
    // The listener's state lists must be emptied as well, because the next round may call listen()
    // again. The pair's own references last until it goes out of scope.
    pair.client->cancel();
    pair.server->cancel();
    if (pair.plain) pair.plain->cancel();
    endListener();
  }

  std::vector<Connection::State> clientStates;
  std::optional<Error> clientError;
};

// Checks receive() with an exact length: however the sender cut its writes into records, each read
// gives precisely the bytes asked for, in order.
TEST_F(OwnClientTest, ExactLengthReadsArriveWholeWhateverTheWriteBoundaries) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client)) << (clientError ? clientError->description : "");
  EXPECT_EQ(clientStates, (std::vector<Connection::State>{Connection::State::preparing, Connection::State::ready}));
  auto host = accepted[0]->connection;

  // One large message in one write, read back as header then payload (several TLS records).
  Bytes payload(3 * 1024 * 1024 + 17);
  // The shifted part changes the pattern every 512 bytes: byte 0 is 0, byte 512 is 1. Blocks that
  // were swapped or repeated would therefore show, which a plain counter repeating every 256 bytes
  // would hide.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  const Bytes message = framed(MessageKind::frame, payload);
  int sendsDone = 0;
  // Both sends are queued before anyone reads. The counter proves the order: the second completion
  // has to find the first already counted.
  host->send(message, [&](std::optional<Error> error) {
    EXPECT_FALSE(error);
    ++sendsDone;
  });
  host->send(framed(MessageKind::next, {}), [&](std::optional<Error> error) {
    EXPECT_FALSE(error);
    EXPECT_EQ(sendsDone, 1) << "writes complete in order";
    ++sendsDone;
  });
  std::vector<Bytes> reads;
  bool inside = false;
  // `inside` is true just for the length of the call, so a completion that ran straight from
  // receive() would be caught. Callers may therefore change their own state after receive()
  // returns and before the result comes.
  const auto read = [&](std::size_t length) {
    inside = true;
    client->receive(length, [&](Bytes data, std::optional<Error> error) {
      EXPECT_FALSE(inside) << "completions never run inside the call";
      EXPECT_FALSE(error);
      reads.push_back(std::move(data));
    });
    inside = false;
  };
  // Reads as a message reader does: five bytes of header, then the payload, then the next header.
  // The last read must not have lost the bytes that arrived along with the payload's end.
  read(5);
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 1; }));
  read(payload.size());
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 2; }));
  read(5);
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 3 && sendsDone == 2; }));
  EXPECT_EQ(reads[0], Bytes(message.begin(), message.begin() + 5));
  EXPECT_EQ(reads[1], payload);
  // The code for `next` and a length of zero.
  EXPECT_EQ(reads[2], (Bytes{3, 0, 0, 0, 0}));
}

// A message in pieces of `sizes` bytes, cut from one buffer with a byte left out between them, so
// that no two pieces join; `whole` gets what the peer must read.
ByteChain piecesOf(const std::vector<std::size_t>& sizes, Bytes& whole) {
  // One extra byte per piece makes room for the gaps. Sizes 5 and 1 need 8 bytes: the pieces start
  // at 0 and 6, and the bytes at 5 and 7 are left out, so a sender that ran on past a piece would
  // send a wrong byte.
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size + 1;
  auto source = std::make_shared<Bytes>(total);
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& byte : *source) byte = static_cast<std::uint8_t>(random());
  ByteChain chain;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    const std::span<const std::uint8_t> piece(source->data() + at, size);
    // The shared buffer is handed over with each piece, as the pieces are views into it and the
    // chain leaves this function.
    chain.append(source, piece);
    whole.insert(whole.end(), piece.begin(), piece.end());
    at += size + 1;
  }
  return chain;
}

// Pieces around a record's length (16384), larger than one and far smaller, and so many that
// the ring fills while small ones are gathered into a record; then a plain write behind them.
std::vector<std::size_t> awkwardPieceSizes() {
  // The first three add up to 16385, one byte past a record, so the third piece has to be split.
  // The zero is an empty piece, which must add nothing and stop nothing.
  std::vector<std::size_t> sizes = {5, 1, 16379, 16384, 0, 70000, 3, 2, 16385, 1, 32768, 16383};
  std::mt19937 random(3);
  // Taken straight from the generator, with sizes from 1 to 3000. The seed is fixed, so both ends
  // of a test and later runs see the same list.
  for (int i = 0; i < 1500; ++i) sizes.push_back(1 + random() % 3000);
  sizes.push_back(200000);
  return sizes;
}

TEST_F(OwnClientTest, PiecesOfAWriteArriveInOrderAsOneStreamOverTlsAndPlainTcp) {
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "plain TCP");
    ConnectedPair pair;
    ASSERT_TRUE(connectPair(tls, pair));
    // TLS is tested from server to client and plain TCP from client to server.
    const std::shared_ptr<Connection> from = tls ? pair.server : pair.client, to = tls ? pair.client : pair.server;
    Bytes expected;
    ByteChain chain = piecesOf(awkwardPieceSizes(), expected);
    const Bytes after = toBytes("and a plain write behind it");
    expected.insert(expected.end(), after.begin(), after.end());
    std::vector<int> done;
    // The chain and the plain write after it are queued back to back. The numbers pushed into
    // `done` show that each completes once and in the order they were sent.
    from->send(std::move(chain), [&](std::optional<Error> error) {
      EXPECT_FALSE(error);
      done.push_back(1);
    });
    from->send(after, [&](std::optional<Error> error) {
      EXPECT_FALSE(error);
      done.push_back(2);
    });
    std::optional<Bytes> got;
    to->receive(expected.size(), [&](Bytes data, std::optional<Error>) { got = std::move(data); });
    ASSERT_TRUE(spinUntil([&] { return got && done.size() == 2; }, platform::seconds(20)));
    // Compared inside EXPECT_TRUE so that a mismatch reports two sizes and does not print
    // megabytes of bytes.
    EXPECT_TRUE(*got == expected) << "got " << got->size() << " bytes of " << expected.size();
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
    endPair(pair);
  }
}

// What a viewer sees of the records: a write in small and large pieces goes out as full records
// of 16384 bytes of plaintext, one shorter record at its end, and the next write starts a record
// of its own. Seen by a relay between our client and the listener that keeps what the host sent.
TEST_F(OwnClientTest, PiecesGoOutAsFullRecordsAndEachWriteEndsItsOwn) {
  const std::uint16_t port = listen(parameters());
  QTcpServer relay;
  ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
  // Null until our client has connected to the relay; the handler for the host's bytes checks it
  // before forwarding.
  QTcpSocket* toViewer = nullptr;
  QTcpSocket toHost;
  Bytes fromHost;
  QObject::connect(&relay, &QTcpServer::newConnection, [&] {
    toViewer = relay.nextPendingConnection();
    QObject::connect(toViewer, &QTcpSocket::readyRead, [&] { toHost.write(toViewer->readAll()); });
    // Started in the same handler that accepts the viewer, so when the viewer's first bytes are
    // read this socket is already connecting and Qt queues what is written to it.
    toHost.connectToHost(QHostAddress::LocalHost, port);
  });
  QObject::connect(&toHost, &QTcpSocket::readyRead, [&] {
    const QByteArray bytes = toHost.readAll();
    // Kept before it is passed on, so once the client has received everything, the copy is
    // complete too.
    fromHost.insert(fromHost.end(), bytes.begin(), bytes.end());
    if (toViewer) toViewer->write(bytes);
  });
  auto client = connectClient(relay.serverPort(), parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = accepted[0]->connection;
  // In a full TLS 1.2 handshake the server sends the last flight, so when the client is ready all
  // of the host's handshake bytes have passed the relay. What follows is the test's own data.
  const std::size_t handshakeLength = fromHost.size();

  Bytes expected;
  ByteChain chain = piecesOf(awkwardPieceSizes(), expected);
  const std::size_t firstLength = expected.size();
  const Bytes after = toBytes("and a plain write behind it");
  host->send(std::move(chain), nullptr);
  host->send(after, nullptr);
  std::optional<Bytes> got;
  client->receive(firstLength + after.size(), [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }, platform::seconds(20)));
  ASSERT_EQ(got->size(), firstLength + after.size());

  // Records after the handshake: type 23 (application data), each 8 bytes of nonce, the
  // plaintext and 16 of tag.
  std::vector<std::size_t> plaintexts;
  for (std::size_t at = handshakeLength; at + 5 <= fromHost.size();) {
    // A record begins with five bytes: type, two of version, two of length with the high one
    // first. A full record here holds 8 + 16384 + 16 = 16408 bytes, written as 40 18 in
    // hexadecimal.
    const std::size_t length = std::size_t{fromHost[at + 3]} << 8 | fromHost[at + 4];
    EXPECT_EQ(fromHost[at], 23) << "record at " << at;
    // Has to stop the test: a length under 24 would make the unsigned subtraction on the next line
    // wrap to a huge number.
    ASSERT_GE(length, 24u);
    plaintexts.push_back(length - 24);
    at += 5 + length;
  }
  // For a chain of 40000 bytes this would be two records of 16384 and one of 7232. An exact
  // multiple adds no shorter record, so an empty one would fail the test.
  std::vector<std::size_t> wanted(firstLength / 16384, 16384);
  if (firstLength % 16384 != 0) wanted.push_back(firstLength % 16384);
  // The 27 bytes of the second write must not fill up the record before them, even if it has room:
  // the end of a write is the end of its record.
  wanted.push_back(after.size());
  EXPECT_EQ(plaintexts, wanted);
}

// Both ends send several MiB and read the other's at once, in reads of awkward lengths: each
// end's reads wait on the socket while its writes wait on it too, and neither may starve the
// other (a write turn skips a read that would only find nothing; the socket then says when
// bytes come).
TEST_F(OwnClientTest, BothDirectionsAtOnceEachEndGetsAllOfTheOthers) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = accepted[0]->connection;

  // What one side has to receive, what it has received, and how its own send went. `expected` is
  // filled from the chain of the opposite side.
  struct End {
    std::shared_ptr<Connection> connection;
    Bytes expected, got;
    bool sent = false, failed = false;
  };
  End ends[2] = {{host, {}, {}}, {client, {}, {}}};
  ByteChain outgoing[2];
  for (int side = 0; side < 2; ++side) {
    std::vector<std::size_t> sizes = awkwardPieceSizes();
    // The two sides end with pieces of different size, so their totals differ and a mix-up of
    // directions could not pass.
    sizes.insert(sizes.end(), {1500000, 700000, side == 0 ? std::size_t{3} : std::size_t{40000}});
    outgoing[side] = piecesOf(sizes, ends[1 - side].expected);
  }
  // Reads of 1 byte, a record and a bit, and large ones, until all has come.
  const std::size_t lengths[] = {1, 16385, 5, 300000, 65536, 7};
  // Each completion asks for the next read, so one receive at a time is outstanding per end.
  // Completions run from the loop and not inside receive(), so the chain does not deepen the
  // stack. The function refers to itself and must outlive the reads.
  std::function<void(End&, std::size_t)> readOn = [&](End& end, std::size_t turn) {
    // The rest limits the last read; an exact read for more than will come would not complete
    // while the connection stays open.
    const std::size_t left = end.expected.size() - end.got.size();
    if (left == 0) return;
    end.connection->receive(std::min(left, lengths[turn % std::size(lengths)]),
                            [&end, turn, &readOn](Bytes data, std::optional<Error> error) {
                              // Empty data without an error means the stream ended, which is a
                              // failure here because bytes were still due.
                              if (error || data.empty()) {
                                end.failed = true;
                                return;
                              }
                              end.got.insert(end.got.end(), data.begin(), data.end());
                              readOn(end, turn + 1);
                            });
  };
  for (int side = 0; side < 2; ++side) {
    End& end = ends[side];
    end.connection->send(std::move(outgoing[side]), [&end](std::optional<Error> error) {
      end.sent = !error;
      // Keeps an earlier read failure: a send that succeeds later must not erase it.
      end.failed = end.failed || error.has_value();
    });
    readOn(end, 0);
  }
  // A failure on either side ends the wait at once and not after 30 seconds; the checks below then
  // tell which of the two ended it.
  ASSERT_TRUE(spinUntil(
      [&] {
        return ends[0].failed || ends[1].failed ||
               (ends[0].sent && ends[1].sent && ends[0].got.size() == ends[0].expected.size() &&
                ends[1].got.size() == ends[1].expected.size());
      },
      platform::seconds(30)))
      << "host got " << ends[0].got.size() << " of " << ends[0].expected.size() << ", client got "
      << ends[1].got.size() << " of " << ends[1].expected.size();
  EXPECT_FALSE(ends[0].failed || ends[1].failed);
  EXPECT_TRUE(ends[0].got == ends[0].expected);
  EXPECT_TRUE(ends[1].got == ends[1].expected);
}

// Bytes that nobody has asked for yet wait in the socket without keeping the loop awake: the
// read watch may stay on between one receive and the next, but not once it has reported bytes
// that no receive wants. Over TLS and plain TCP.
TEST_F(OwnClientTest, UnreadBytesWaitWithoutKeepingTheLoopAwake) {
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "plain TCP");
    ConnectedPair pair;
    ASSERT_TRUE(connectPair(tls, pair));
    const std::shared_ptr<Connection> from = pair.client, to = pair.server;
    std::vector<Bytes> reads;
    // Four bytes is the length of each message, so each read takes exactly one of them.
    const auto read = [&] { to->receive(4, [&](Bytes data, std::optional<Error>) { reads.push_back(std::move(data)); }); };
    // The first receive matters: it puts the read watch on, and the test is about what happens to
    // that watch when bytes come after the receive has been served.
    read();
    from->send(toBytes("one."), nullptr);
    ASSERT_TRUE(spinUntil([&] { return reads.size() == 1; }));
    from->send(toBytes("two."), nullptr);  // nobody reads this yet

    // Loop turns over a quarter of a second: a watch left on over unread bytes fires at every
    // turn, thousands of them; a quiet loop wakes a handful of times.
    int turns = 0;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The dispatcher emits `awake` each time it comes back from waiting, so the count tells how
    // often the loop woke.
    const auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++turns; });
    QEventLoop events;
    QTimer::singleShot(250, &events, &QEventLoop::quit);
    events.exec();
    // The handler refers to the local counter, so it has to be removed before this round ends.
    QObject::disconnect(counting);
    EXPECT_LT(turns, 200);

    // Silence alone would not be enough: bytes that waited without a watch must still be delivered
    // to the receive that comes later.
    read();
    ASSERT_TRUE(spinUntil([&] { return reads.size() == 2; }));
    EXPECT_EQ(reads[0], toBytes("one."));
    EXPECT_EQ(reads[1], toBytes("two."));
    endPair(pair);
  }
}

TEST_F(OwnClientTest, StreamEndGivesTheBytesThatCameThenNothing) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = accepted[0]->connection;

  client->send(Bytes{4, 0, 0}, nullptr);
  bool sent = false;
  // An empty write serves as a marker: writes complete in order, so its completion shows that the
  // three bytes before it have been written and cancel() cannot cut them off.
  client->send(Bytes{}, [&](std::optional<Error>) { sent = true; });
  ASSERT_TRUE(spinUntil([&] { return sent; }));
  client->cancel();  // close_notify, then the socket closes

  std::vector<std::pair<Bytes, std::optional<Error>>> reads;
  // Five bytes are asked for and three came before the end. The read completes with those three
  // and no error, so a caller has to check the length it got.
  host->receive(5, [&](Bytes data, std::optional<Error> error) { reads.emplace_back(std::move(data), error); });
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 1; }));
  // The rule for the end of a stream: empty data and no error.
  host->receive(5, [&](Bytes data, std::optional<Error> error) { reads.emplace_back(std::move(data), error); });
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 2; }));
  EXPECT_EQ(reads[0].first, (Bytes{4, 0, 0}));
  EXPECT_FALSE(reads[0].second);
  EXPECT_TRUE(reads[1].first.empty());
  EXPECT_FALSE(reads[1].second);
}

TEST_F(OwnClientTest, CancelEndsOutstandingWorkWithAnErrorAndLaterCallsToo) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = accepted[0]->connection;

  std::optional<Error> receiveError;
  bool received = false;
  // Left waiting on purpose, with nothing sent, so that cancel() finds a receive to end.
  host->receive(5, [&](Bytes data, std::optional<Error> error) {
    EXPECT_TRUE(data.empty());
    receiveError = error;
    received = true;
  });
  host->cancel();
  EXPECT_FALSE(received) << "completions never run inside the call";
  ASSERT_TRUE(spinUntil([&] { return received && accepted[0]->reached(Connection::State::cancelled); }));
  ASSERT_TRUE(receiveError.has_value());

  std::optional<Error> sendError;
  bool sendDone = false;
  // Even after the cancel a completion is owed: it runs on the loop with an error, so a caller
  // that waits for it is not left hanging.
  host->send(Bytes{1, 2, 3}, [&](std::optional<Error> error) {
    sendError = error;
    sendDone = true;
  });
  ASSERT_TRUE(spinUntil([&] { return sendDone; }));
  EXPECT_TRUE(sendError.has_value());
  host->cancel();  // again: nothing more happens
  spinFor(20ms);
  // Cancelling twice must report the state once.
  EXPECT_EQ(std::count(accepted[0]->states.begin(), accepted[0]->states.end(), Connection::State::cancelled), 1);

  // The client sees the end of the stream (close_notify), not an error.
  std::optional<std::pair<Bytes, std::optional<Error>>> atClient;
  // Whether a peer cancelled or lost its connection can be told apart here: the cancel arrives as
  // an orderly end, with no bytes and no error.
  client->receive(5, [&](Bytes data, std::optional<Error> error) { atClient.emplace(std::move(data), error); });
  ASSERT_TRUE(spinUntil([&] { return atClient.has_value(); }));
  EXPECT_TRUE(atClient->first.empty());
  EXPECT_FALSE(atClient->second);
}

// The listener and the connections it handed over have separate lives: ending one must not end the
// others, so a host can stop accepting while a session goes on.
TEST_F(OwnClientTest, CancellingTheListenerLeavesItsConnectionsRunning) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  listener->cancel();
  ASSERT_TRUE(spinUntil([&] { return listenerStates.size() == 2; }));
  EXPECT_EQ(listenerStates.back(), Listener::State::cancelled);

  std::optional<Bytes> atHost;
  accepted[0]->connection->receive(4, [&](Bytes data, std::optional<Error>) { atHost = std::move(data); });
  client->send(toBytes("ping"), nullptr);
  ASSERT_TRUE(spinUntil([&] { return atHost.has_value(); }));
  EXPECT_EQ(*atHost, toBytes("ping"));
  EXPECT_EQ(accepted[0]->connection->state(), Connection::State::ready);
  // The raw connect blocks until the kernel answers, so a refusal is known at once, without
  // turning the loop.
  EXPECT_FALSE(RawClient(port).connected()) << "nobody listens any more";
}

TEST_F(OwnClientTest, ClientWithAnotherKeyFailsOnBothEnds) {
  const std::uint16_t port = listen(parameters());
  TransportParameters wrong = parameters();
  // Everything else stays as the listener has it, so the key alone causes the failure. The server
  // end must not have been ready even for a moment.
  wrong.preSharedKey = protocol::preSharedKey(protocol::makePairingKey());
  auto client = connectClient(port, wrong);
  ASSERT_TRUE(spinUntil([&] {
    return client->state() == Connection::State::failed && !accepted.empty() &&
           accepted[0]->reached(Connection::State::failed);
  }));
  EXPECT_FALSE(accepted[0]->reached(Connection::State::ready));
  EXPECT_EQ(clientStates, (std::vector<Connection::State>{Connection::State::preparing, Connection::State::failed}));
  ASSERT_TRUE(clientError.has_value());
}

TEST_F(OwnClientTest, ClientToAClosedPortFailsWithTheSystemsDescription) {
  const std::uint16_t port = listen(parameters());
  // Using a port that was open a moment ago gives a number at which a refusal can be expected,
  // without guessing a free one.
  listener->cancel();  // the port is free again and nobody listens
  ASSERT_TRUE(spinUntil([&] { return listenerStates.size() == 2; }));
  EXPECT_EQ(listenerStates.back(), Listener::State::cancelled);
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(spinUntil([&] { return client->state() == Connection::State::failed; }));
  ASSERT_TRUE(clientError.has_value());
  EXPECT_EQ(clientError->description, "Connection refused");
}

// A peer that reads nothing holds the writer's memory to the transport's buffers: writes stop
// completing once those are full, and after the stall limit the connection fails as broken. A peer
// that reads slowly but steadily is never cut off, however long the whole transfer takes.
TEST_F(OwnClientTest, PeerThatStopsReadingFailsAfterTheStallLimitAndHoldsOnlyTheBuffers) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = std::dynamic_pointer_cast<TlsConnection>(accepted[0]->connection);
  ASSERT_TRUE(host);
  // Shortened so that the test need not wait for the normal limit; the cast above is there to
  // reach this setter.
  host->setSendStallLimit(1500ms);

  constexpr int messages = 64;  // 64 MiB: far more than any socket and ring buffers hold
  const Bytes message = framed(MessageKind::frame, Bytes(1024 * 1024, 0x5a));
  int completed = 0;
  std::optional<Error> firstError;
  // The stall clock may start with the first send, which writes at once as far as the buffers take.
  const auto started = std::chrono::steady_clock::now();
  // The client makes no receive call in this test, so nothing drains its side and the host's
  // writes come to a standstill.
  for (int i = 0; i < messages; ++i)
    host->send(message, [&](std::optional<Error> error) {
      if (!error) ++completed;
      else if (!firstError) firstError = error;
    });
  ASSERT_TRUE(spinUntil([&] { return accepted[0]->reached(Connection::State::failed); }, platform::seconds(10)));
  const auto took = std::chrono::steady_clock::now() - started;
  // Slightly under the 1500 ms limit to leave room for timer rounding; the upper bound shows that
  // the limit set here was used.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 5s);
  ASSERT_TRUE(accepted[0]->error.has_value());
  EXPECT_EQ(accepted[0]->error->description, "Connection timed out");
  ASSERT_TRUE(spinUntil([&] { return firstError.has_value(); }));
  // Fewer than 16 of the 64 messages, so under 16 MiB, may count as written. Completions thus tell
  // a sender how much the transport has really taken, and it can hold back on them.
  EXPECT_LT(completed, messages / 4) << "writes complete only as far as the buffers take them";
}

// The counterpart to the test above: here too a backlog waits the whole time, but some of it moves
// on. The limit has to run from the last progress and not from the time a write was queued.
TEST_F(OwnClientTest, SlowButSteadyReaderOutlastsTheStallLimit) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = std::dynamic_pointer_cast<TlsConnection>(accepted[0]->connection);
  ASSERT_TRUE(host);
  host->setSendStallLimit(600ms);

  const Bytes chunk(64 * 1024, 0x33);
  constexpr int chunks = 160;  // 10 MiB, taken at 64 KiB every 20 ms: about 3 s in all
  int completed = 0;
  for (int i = 0; i < chunks; ++i)
    host->send(chunk, [&](std::optional<Error> error) { if (!error) ++completed; });
  std::size_t received = 0;
  bool reading = false;
  const auto start = std::chrono::steady_clock::now();
  while (received < chunk.size() * chunks && std::chrono::steady_clock::now() - start < 20s &&
         !accepted[0]->reached(Connection::State::failed)) {
    // One receive at a time, followed by a pause of 20 ms, sets the pace: 160 chunks take about
    // 3.2 seconds, more than five times the limit of 600 ms.
    if (!reading) {
      reading = true;
      client->receive(chunk.size(), [&](Bytes data, std::optional<Error>) {
        received += data.size();
        reading = false;
      });
    }
    spinFor(20ms);
  }
  EXPECT_EQ(received, chunk.size() * chunks);
  // Twice the limit: if the transfer had been quicker, the test would have shown nothing about
  // outlasting it.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1200ms) << "the transfer outlasted the limit";
  EXPECT_FALSE(accepted[0]->reached(Connection::State::failed));
  EXPECT_TRUE(spinUntil([&] { return completed == chunks; }));
}

// The peer is Qt's own socket and knows nothing of TLS, so an echo that matches shows that the
// bytes went out and came back without a handshake or records.
TEST_F(OwnClientTest, PlainClientCarriesBytesBothWays) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpSocket* peer = nullptr;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    peer = server.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->write(peer->readAll()); });  // echo
  });
  auto client = network->makePlainClient("127.0.0.1", server.serverPort());
  client->start();
  ASSERT_TRUE(spinUntil([&] { return client->state() == Connection::State::ready; }));
  const Bytes sent = toBytes("relayed bytes, not TLS");
  client->send(sent, nullptr);
  std::optional<Bytes> echoed;
  client->receive(sent.size(), [&](Bytes data, std::optional<Error>) { echoed = std::move(data); });
  ASSERT_TRUE(spinUntil([&] { return echoed.has_value(); }));
  EXPECT_EQ(*echoed, sent);
  client->cancel();
}

// receiveSome() differs from receive() in that it completes with whatever is there, up to its
// limit, and does not wait for the limit to be filled.
TEST_F(OwnClientTest, ReadSomeGivesWhatHasArrivedUpToItsLimitThenTheEnd) {
  const std::uint16_t port = listen(parameters());
  auto client = connectClient(port, parameters());
  ASSERT_TRUE(bothReady(client));
  auto host = accepted[0]->connection;

  std::vector<std::pair<Bytes, std::optional<Error>>> reads;
  const auto readSome = [&](std::size_t limit) {
    host->receiveSome(limit, [&](Bytes data, std::optional<Error> error) { reads.emplace_back(std::move(data), error); });
  };
  // Asked for up to 32768 bytes, five that arrive complete the read at once.
  readSome(32768);
  spinFor(platform::seconds(0.05));
  EXPECT_TRUE(reads.empty()) << "nothing has arrived yet";
  client->send(toBytes("hello"), nullptr);
  ASSERT_TRUE(spinUntil([&] { return reads.size() == 1; }));
  EXPECT_EQ(toString(reads[0].first), "hello");

  // More than the limit comes in pieces of at most the limit, in order.
  Bytes big(100000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  client->send(big, nullptr);
  Bytes gathered;
  // 100000 bytes need at least four reads of 32768. The number may be higher, since each read
  // gives what has arrived, so the loop counts bytes and not reads.
  while (gathered.size() < big.size()) {
    const std::size_t before = reads.size();
    readSome(32768);
    ASSERT_TRUE(spinUntil([&] { return reads.size() == before + 1; }));
    ASSERT_FALSE(reads.back().second);
    // An empty result would mean the end of the stream, and the loop would make no progress on it.
    ASSERT_GE(reads.back().first.size(), 1u);
    ASSERT_LE(reads.back().first.size(), 32768u);
    gathered.insert(gathered.end(), reads.back().first.begin(), reads.back().first.end());
  }
  EXPECT_EQ(gathered, big);

  client->cancel();
  readSome(32768);
  ASSERT_TRUE(spinUntil([&] { return reads.back().first.empty(); }));
  EXPECT_FALSE(reads.back().second) << "the peer's orderly close is the end of the stream, not an error";
}

TEST_F(OwnClientTest, PlainReadSomeGivesWhatHasArrived) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpSocket* peer = nullptr;
  QObject::connect(&server, &QTcpServer::newConnection, [&] { peer = server.nextPendingConnection(); });
  auto client = network->makePlainClient("127.0.0.1", server.serverPort());
  client->start();
  // The client can be ready before the server's handler has run, and `peer` is used just below, so
  // both are waited for.
  ASSERT_TRUE(spinUntil([&] { return client->state() == Connection::State::ready && peer; }));
  std::optional<Bytes> got;
  client->receiveSome(32768, [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  peer->write("abc");
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(toString(*got), "abc");

  got.reset();
  // The limit is smaller than what arrives: "de" completes the read and "fg" must stay for a later
  // one.
  client->receiveSome(2, [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  peer->write("defg");
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(toString(*got), "de");
  got.reset();
  // The peer closes while two bytes are still unread. They must be delivered first, and the read
  // after them gives the empty result that marks the end.
  peer->disconnectFromHost();
  client->receiveSome(32768, [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(toString(*got), "fg");
  got.reset();
  client->receiveSome(32768, [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(got->empty());
  client->cancel();
}

TEST_F(OwnClientTest, PlainListenerHandsOverPlainConnectionsThatCarryBytes) {
  auto made = network->makePlainListener("127.0.0.1");
  ASSERT_TRUE(made);
  auto plain = *made;
  std::shared_ptr<Connection> server;
  plain->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
    // A plain connection has no handshake, yet it is handed over in the same state as a TLS one,
    // so that a handler can treat both alike and call start().
    EXPECT_EQ(connection->state(), Connection::State::preparing);
    server = std::move(connection);
    server->start();
  });
  plain->start();
  ASSERT_TRUE(spinUntil([&] { return plain->port().has_value(); }));
  auto client = network->makePlainClient("127.0.0.1", *plain->port());
  client->start();
  ASSERT_TRUE(spinUntil([&] {
    return server && server->state() == Connection::State::ready && client->state() == Connection::State::ready;
  }));
  client->send(toBytes("through the loopback"), nullptr);
  std::optional<Bytes> got;
  server->receive(20, [&](Bytes data, std::optional<Error>) { got = std::move(data); });
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(toString(*got), "through the loopback");
  client->cancel();
  server->cancel();
  plain->cancel();

  // Refused at creation, as for the TLS listener, so no name lookup is ever made for it.
  EXPECT_FALSE(network->makePlainListener("localhost")) << "only numeric addresses";
}

// Runs inside a network namespace of its own (`unshare -n`), so it may make interfaces there.
class NamespaceTest : public TlsTransportTest {
 protected:
  // Set on the command line of the re-run, this tells the child copy that it may change
  // interfaces.
  static bool inNamespace() { return std::getenv("TESSLINE_TLS_NAMESPACE") != nullptr; }
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  // Re-runs this one test inside a fresh namespace and reports its outcome here.
  void runInNamespace() {
    // Making a namespace needs rights that not every machine gives, so a harmless command is tried
    // first and the test is skipped when it fails.
    if (!run("unshare -n true")) GTEST_SKIP() << "cannot make a network namespace here";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Narrows the child to this one test; without the filter it would run the whole program inside
    // the namespace.
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    // readlink writes no terminating zero; the cleared buffer and the size less one supply it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = "TESSLINE_TLS_NAMESPACE=1 timeout 60 unshare -n '" + std::string(self) +
                                "' --gtest_filter=" + filter + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    // A skipped test exits with 0, as a passed one does, so the text has to be searched before the
    // status is trusted. A run stopped by `timeout` has a non-zero status and fails below.
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
  }
};

TEST_F(NamespaceTest, ListenerWaitsWhileItsInterfaceIsDownThenBecomesReady) {
  // The outer run ends here with the child's result; the body below is executed by the child
  // alone.
  if (!inNamespace()) return runInNamespace();
  // New interfaces start out down, so the address exists but cannot be used yet: the situation the
  // listener has to wait out.
  if (!run("ip link add tl0 type veth peer name tl1") || !run("ip addr add 10.77.0.1/24 dev tl0"))
    GTEST_SKIP() << "no veth interfaces here";
  TransportParameters onVeth = parameters();
  onVeth.requiredLocalAddress = "10.77.0.1";
  startListener(onVeth);
  ASSERT_TRUE(spinUntil([&] { return !listenerStates.empty(); }));
  // An interface that is down is a state to wait in, with the reason given, unlike the address
  // that is not local, which fails for good.
  EXPECT_EQ(listenerStates, std::vector<Listener::State>{Listener::State::waiting});
  ASSERT_TRUE(listenerError.has_value());
  EXPECT_EQ(listenerError->description, "Network is down");

  // Both ends of the pair are needed: a veth interface has a carrier only while its peer is up
  // too.
  ASSERT_TRUE(run("ip link set tl1 up") && run("ip link set tl0 up"));
  // The listener is not started again: it has to notice the change and go from waiting to ready by
  // itself.
  ASSERT_TRUE(spinUntil([&] { return listenerStates.size() == 2; }, platform::seconds(5)));
  EXPECT_EQ(listenerStates.back(), Listener::State::ready);
  EXPECT_TRUE(listener->port().has_value());
}

TEST_F(NamespaceTest, CellularInterfaceIsRefusedUnlessAllowed) {
  if (!inNamespace()) return runInNamespace();
  // An ordinary veth pair, with nothing but its name to mark it as a modem's interface. Both ends
  // are brought up so that a refusal cannot come from a missing link.
  if (!run("ip link add wwan0 type veth peer name tlpeer") || !run("ip addr add 10.78.0.1/24 dev wwan0") ||
      !run("ip link set tlpeer up") || !run("ip link set wwan0 up"))
    GTEST_SKIP() << "no veth interfaces here";
  for (bool keepAlive : {false, true}) {  // keep-alive (the Tailscale route) allows cellular
    SCOPED_TRACE(keepAlive ? "cellular allowed" : "cellular prohibited");
    // The cancel at the end of the first round may have left its report here, and the wait below
    // has to see the new listener's first state.
    listenerStates.clear();
    TransportParameters onModem = parameters(keepAlive);
    onModem.requiredLocalAddress = "10.78.0.1";
    startListener(onModem);
    ASSERT_TRUE(spinUntil([&] { return !listenerStates.empty(); }));
    // The same interface and address in both rounds, so the difference comes from the parameters
    // alone.
    EXPECT_EQ(listenerStates.front(), keepAlive ? Listener::State::ready : Listener::State::failed);
    if (!keepAlive) {
      ASSERT_TRUE(listenerError.has_value());
      EXPECT_THAT(listenerError->description, HasSubstr("cellular"));
    }
    listener->cancel();
  }
}

}  // namespace
}  // namespace tessline
