// The WebSocket client against a real QWebSocketServer on loopback, plain and TLS: the request's
// headers arrive, messages cross both ways, the largest message size holds, pings are answered,
// the close code reaches the server, a run of messages longer than the client reads ahead keeps
// its order both ways, and an untrusted certificate (without a word on standard error) or a
// silent server fails the opening handshake.
#include "platform/linux/BeastWebSocketClient.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/QtLoop.h"
#include "platform/linux/TestApplication.h"
#include "support/TestCertificates.h"

namespace tessline::platform::desktop {
namespace {

using Message = WebSocket::Message;

bool spinUntil(const std::function<bool()>& done, double limit = 10) { return QtLoop::spinUntil(done, seconds(limit)); }

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureTestApplication(); }
  // QWebSocketServer hands each connection over to its taker: the test's go with the test.
  void TearDown() override {
    for (QWebSocket* peer : peers) {
      QObject::disconnect(peer, nullptr, nullptr, nullptr);  // nothing of the test hears its end
      delete peer;
    }
    peers.clear();
  }

  // A server that keeps every connection and what it heard.
  void serve(QWebSocketServer& server) {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
      QWebSocket* peer = server.nextPendingConnection();
      peers.push_back(peer);
      headers = peer->request();
      QObject::connect(peer, &QWebSocket::binaryMessageReceived, [this](const QByteArray& data) {
        heard.push_back(Bytes(data.begin(), data.end()));
      });
      QObject::connect(peer, &QWebSocket::disconnected,
                       [this, peer] { closeCodes.push_back(static_cast<int>(peer->closeCode())); });
    });
  }

  // `client`'s socket to `server`, served plainly here, once the server has taken it; none when
  // it never arrives.
  std::shared_ptr<WebSocket> openPlain(QWebSocketServer& server, BeastWebSocketClient& client) {
    serve(server);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    auto socket = client.make(request("ws", server.serverPort()));
    socket->resume();
    if (!spinUntil([&] { return !peers.empty(); })) return nullptr;
    return socket;
  }

  WebSocketRequest request(const QString& scheme, quint16 port) {
    WebSocketRequest made;
    made.url = QString("%1://127.0.0.1:%2/api/relay").arg(scheme).arg(port).toStdString();
    made.headers = {{"X-Corvidale-Role", "host"}, {"Authorization", "Bearer token"}};
    made.maximumMessageSize = 32768;
    return made;
  }

  std::optional<Result<Message>> receive(WebSocket& socket) {
    std::optional<Result<Message>> got;
    socket.receive([&](Result<Message> message) { got = std::move(message); });
    spinUntil([&] { return got.has_value(); });
    return got;
  }

  QtLoop loop;
  std::vector<QWebSocket*> peers;
  QNetworkRequest headers;
  std::vector<Bytes> heard;
  std::vector<int> closeCodes;
};

TEST_F(WebSocketClientTest, MessagesPingsAndTheCloseCodeCrossAPlainConnection) {
  QWebSocketServer server("relay", QWebSocketServer::NonSecureMode);
  BeastWebSocketClient client(loop, TlsTrust());
  const auto socket = openPlain(server, client);
  ASSERT_TRUE(socket);
  EXPECT_EQ(headers.rawHeader("X-Corvidale-Role"), "host");
  EXPECT_EQ(headers.rawHeader("Authorization"), "Bearer token");
  EXPECT_EQ(headers.url().path(), "/api/relay");

  peers[0]->sendTextMessage("ready");
  peers[0]->sendBinaryMessage(QByteArray(32768, 'x'));
  auto ready = receive(*socket);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ((**ready), (Message{Message::Type::text, toBytes("ready")}));
  auto full = receive(*socket);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->data.size(), 32768u);

  bool sent = false;
  socket->send(toBytes("hello"), [&](std::optional<Error> error) { sent = !error; });
  ASSERT_TRUE(spinUntil([&] { return sent && heard.size() == 1; }));
  EXPECT_EQ(toString(heard[0]), "hello");

  bool ponged = false;
  socket->sendPing([&](std::optional<Error> error) { ponged = !error; });
  EXPECT_TRUE(spinUntil([&] { return ponged; })) << "QWebSocketServer answers pings itself";

  socket->cancel(WebSocket::goingAway);
  ASSERT_TRUE(spinUntil([&] { return !closeCodes.empty(); }));
  EXPECT_EQ(closeCodes[0], 1001);
  auto after = receive(*socket);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after) << "a receive after the close fails";
}

TEST_F(WebSocketClientTest, ARunOfMessagesKeepsItsOrderBothWays) {
  QWebSocketServer server("relay", QWebSocketServer::NonSecureMode);
  BeastWebSocketClient client(loop, TlsTrust());
  const auto socket = openPlain(server, client);
  ASSERT_TRUE(socket);

  // Far more than are read ahead of the receiver, each of the largest size and its own filling.
  constexpr int kCount = 24;
  for (int i = 0; i < kCount; ++i) peers[0]->sendBinaryMessage(QByteArray(32768, static_cast<char>('a' + i)));
  for (int i = 0; i < kCount; ++i) {
    auto got = receive(*socket);
    ASSERT_TRUE(got && *got) << "message " << i;
    ASSERT_EQ((*got)->data, Bytes(32768, static_cast<std::uint8_t>('a' + i))) << "message " << i;
  }

  // Each send waits for the one before, as the bridge's pump does.
  int sent = 0;
  std::function<void()> next = [&] {
    socket->send(Bytes(32768, static_cast<std::uint8_t>('A' + sent)), [&](std::optional<Error> error) {
      if (error || ++sent == kCount) return;
      next();
    });
  };
  next();
  ASSERT_TRUE(spinUntil([&] { return heard.size() == static_cast<std::size_t>(kCount); }));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(heard[i], Bytes(32768, static_cast<std::uint8_t>('A' + i))) << i;
}

TEST_F(WebSocketClientTest, AMessageOverTheLargestSizeFailsTheConnection) {
  QWebSocketServer server("relay", QWebSocketServer::NonSecureMode);
  BeastWebSocketClient client(loop, TlsTrust());
  const auto socket = openPlain(server, client);
  ASSERT_TRUE(socket);
  peers[0]->sendBinaryMessage(QByteArray(32769, 'x'));
  auto got = receive(*socket);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(WebSocketClientTest, ASilentServerFailsTheOpeningWithinTheTimeOut) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  BeastWebSocketClient client(loop, TlsTrust());
  WebSocketRequest made = request("ws", silent.serverPort());
  made.openingTimeout = std::chrono::seconds(1);
  auto socket = client.make(made);
  const auto started = std::chrono::steady_clock::now();
  socket->resume();
  auto got = receive(*socket);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(WebSocketClientTest, ASecureServerIsVerifiedAgainstTheTrustedAuthorities) {
  testing::TestCertificates certificates;
  if (auto failure = certificates.make()) GTEST_SKIP() << *failure;
  QWebSocketServer server("relay", QWebSocketServer::SecureMode);
  const std::optional<QSslConfiguration> tls = certificates.serverConfiguration();
  ASSERT_TRUE(tls);
  server.setSslConfiguration(*tls);
  serve(server);

  BeastWebSocketClient untrusting(loop, TlsTrust());
  auto refused = untrusting.make(request("wss", server.serverPort()));
  ::testing::internal::CaptureStderr();
  refused->resume();
  auto failed = receive(*refused);
  spinUntil([] { return false; }, 0.5);  // anything printed after the failure, too
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_NE(failed->error().description.find("certificate"), std::string::npos) << failed->error().description;
  EXPECT_EQ(printed, "") << "a refused certificate is the connection's failure, nothing to print";

  Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(certificates.authority());
  ASSERT_TRUE(trust);
  BeastWebSocketClient trusting(loop, *trust);
  auto socket = trusting.make(request("wss", server.serverPort()));
  socket->resume();
  ASSERT_TRUE(spinUntil([&] { return !peers.empty(); }));
  peers.back()->sendTextMessage("ready");
  auto ready = receive(*socket);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(toString((*ready)->data), "ready");
}

}  // namespace
}  // namespace tessline::platform::desktop
