#include "pairing/RelayBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeNetwork.h"
#include "platform/fake/FakeWebSocket.h"

namespace tessline::pairing {
namespace {

using platform::Connection;
using platform::fake::FakeConnection;
using platform::fake::FakeLoop;
using platform::fake::FakeNetwork;
using platform::fake::FakeWebSocket;
using platform::fake::FakeWebSocketClient;

const RemotePair kPair{"0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210FEDCBA9876543210"};
constexpr std::uint16_t kPort = 49300;

Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return bytes;
}

class RelayBridgeTest : public ::testing::Test {
 protected:
  FakeLoop loop;
  FakeNetwork network{loop};
  FakeWebSocketClient webSockets{loop};
  std::shared_ptr<RelayBridge> bridge;
  int readyCount = 0;
  int closeCount = 0;
  std::vector<std::uint16_t> viewerPorts;

  void makeBridge(RelayBridge::Role role = RelayBridge::Role::host) {
    const std::optional<std::uint16_t> port = role == RelayBridge::Role::host ? std::optional(kPort) : std::nullopt;
    bridge = RelayBridge::make({loop, webSockets, network}, kPair, role, "wss://relay.example/api/relay", port);
    bridge->setOnReady([this] { ++readyCount; });
    bridge->setOnClose([this] { ++closeCount; });
    bridge->setOnViewerPort([this](std::uint16_t port) { viewerPorts.push_back(port); });
  }
  FakeWebSocket& web() { return *webSockets.last(); }
  void settle() { loop.runUntilIdle(); }

  // Started, "ready" and "paired" read, the loopback connection ready: bytes flow.
  std::shared_ptr<FakeConnection> bridging() {
    makeBridge();
    bridge->start();
    web().deliverText("ready");
    web().deliverText("paired");
    settle();
    if (network.clients().empty()) {
      ADD_FAILURE() << "no loopback connection";
      return nullptr;
    }
    auto local = network.clients().back().connection;
    local->changeState(Connection::State::ready);
    settle();
    return local;
  }

  void expectStoppedOnce() {
    EXPECT_TRUE(bridge->stopped());
    EXPECT_EQ(closeCount, 1);
    EXPECT_EQ(web().closeCode(), 1001);
  }
};

TEST_F(RelayBridgeTest, TheOpeningRequestCarriesTheBetaTheRoleAndTheRolesToken) {
  makeBridge();
  bridge->start();
  ASSERT_EQ(webSockets.made().size(), 1u);
  const platform::WebSocketRequest& request = web().request();
  EXPECT_EQ(request.url, "wss://relay.example/api/relay");
  EXPECT_EQ(request.openingTimeout, std::chrono::seconds(60));
  EXPECT_EQ(request.maximumMessageSize, 32768u);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(request.headers,
            (Headers{{"X-Corvidale-Beta", kPair.beta},
                     {"X-Corvidale-Role", "host"},
                     {"Authorization", "Bearer 7025cae10ea81b57452afe33c0d90099b72bcf671831b315ad79dbc7f462f8d8"}}));
  EXPECT_EQ(web().resumeCount(), 1);

  const platform::WebSocketRequest viewer =
      RelayBridge::openingRequest(kPair, RelayBridge::Role::viewer, "wss://relay.example/api/relay");
  EXPECT_EQ(viewer.headers[1].second, "viewer");
  EXPECT_EQ(viewer.headers[2].second, "Bearer c70028ad58407761467e0321e43fe581776bbfbc48558a9d52b011ef5121a0bd");

  // Started twice, or after a stop, it opens nothing more.
  bridge->start();
  bridge->stop();
  bridge->start();
  EXPECT_EQ(webSockets.made().size(), 1u);
}

TEST_F(RelayBridgeTest, TheTwoTokensDifferAndTheViewersIsTheFingerprintOfTheHosts) {
  const std::string host = RelayBridge::hostToken(kPair.key);
  const std::string viewer = RelayBridge::viewerToken(kPair.key);
  EXPECT_EQ(host, textFingerprint("tessline-relay-token-v1:" + kPair.key));
  EXPECT_EQ(viewer, textFingerprint(host));
  EXPECT_NE(host, viewer);
  EXPECT_EQ(host.size(), 64u);
  EXPECT_NE(RelayBridge::hostToken("FEDCBA9876543210FEDCBA9876543210"), host);
  EXPECT_EQ(host.find(kPair.key), std::string::npos) << "a token never shows the key";
}

TEST_F(RelayBridgeTest, ReadyThenPairedOpensThePlainLoopbackConnectionToOurListener) {
  makeBridge();
  bridge->start();
  web().deliverText("ready");
  settle();
  EXPECT_EQ(readyCount, 1);
  EXPECT_TRUE(network.clients().empty()) << "nothing opens before a viewer joins";
  web().deliverText("paired");
  settle();
  ASSERT_EQ(network.clients().size(), 1u);
  const FakeNetwork::Client& client = network.clients()[0];
  EXPECT_EQ(client.host, "127.0.0.1");
  EXPECT_EQ(client.port, kPort);
  EXPECT_FALSE(client.parameters) << "plain TCP: the TLS runs inside";
  EXPECT_TRUE(client.connection->started());
  EXPECT_FALSE(bridge->receiving());
  client.connection->changeState(Connection::State::ready);
  settle();
  EXPECT_TRUE(bridge->receiving());
  EXPECT_FALSE(bridge->stopped());
  EXPECT_EQ(closeCount, 0);
}

TEST_F(RelayBridgeTest, AnyOtherControlMessageStopsTheBridge) {
  struct Case {
    const char* name;
    std::vector<std::pair<FakeWebSocket::Message::Type, std::string>> messages;
    int ready;
  };
  using Type = FakeWebSocket::Message::Type;
  const Case cases[] = {
      {"paired before ready", {{Type::text, "paired"}}, 0},
      {"ready twice", {{Type::text, "ready"}, {Type::text, "ready"}}, 1},
      {"binary before ready", {{Type::binary, "ready"}}, 0},
      {"binary before paired", {{Type::text, "ready"}, {Type::binary, "\x16\x03\x01"}}, 1},
      {"another text", {{Type::text, "READY"}}, 0},
      {"ready with a blank", {{Type::text, "ready "}}, 0},
      {"an empty text", {{Type::text, ""}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readyCount = closeCount = 0;
    makeBridge();
    bridge->start();
    for (const auto& [type, text] : c.messages) web().deliver({type, toBytes(text)});
    settle();
    EXPECT_EQ(readyCount, c.ready);
    expectStoppedOnce();
    EXPECT_TRUE(network.clients().empty());
  }
}

TEST_F(RelayBridgeTest, AFailedReceiveOrALoopbackThatFailsStopsTheBridge) {
  makeBridge();
  bridge->start();
  web().fail(Error{"HTTP 401"});
  settle();
  expectStoppedOnce();

  closeCount = 0;
  makeBridge();
  bridge->start();
  web().deliverText("ready");
  web().deliverText("paired");
  settle();
  network.clients().back().connection->changeState(Connection::State::failed, Error{"Connection refused"});
  settle();
  expectStoppedOnce();
  EXPECT_FALSE(bridge->receiving());
}

TEST_F(RelayBridgeTest, LocalBytesGoOutAsMessagesOfAtMost32768WithOneInFlight) {
  auto local = bridging();
  ASSERT_TRUE(local);
  ASSERT_EQ(local->pendingReceiveLength(), 32768u);
  local->deliver("hello");
  settle();
  ASSERT_EQ(web().sent().size(), 1u);
  EXPECT_EQ(toString(web().sent()[0]), "hello");

  // A slow relay holds the next read back until the send completed.
  web().holdSends();
  const Bytes big = pattern(100000);
  local->deliver(big);
  settle();
  EXPECT_EQ(web().heldSends(), 1u);
  EXPECT_FALSE(local->pendingReceiveLength()) << "no second read while a send is in flight";
  web().releaseSends();
  settle();
  Bytes gathered;
  for (std::size_t i = 1; i < web().sent().size(); ++i) {
    EXPECT_GE(web().sent()[i].size(), 1u);
    EXPECT_LE(web().sent()[i].size(), 32768u);
    gathered.insert(gathered.end(), web().sent()[i].begin(), web().sent()[i].end());
  }
  EXPECT_EQ(gathered, big);
  EXPECT_EQ(web().sent().size(), 5u) << "three full chunks and the rest";
  EXPECT_TRUE(local->misuses().empty());
  EXPECT_FALSE(bridge->stopped());
}

TEST_F(RelayBridgeTest, RelayMessagesReachTheLoopbackInOrderWithOneInFlight) {
  auto local = bridging();
  ASSERT_TRUE(local);
  const Bytes full = pattern(32768, 1);
  web().deliverBinary(full);
  settle();
  ASSERT_EQ(local->writes().size(), 1u);
  EXPECT_EQ(local->writes()[0], full) << "exactly 32768 bytes are forwarded whole";

  local->stopTaking();
  web().deliverBinary(pattern(10, 2));
  web().deliverBinary(pattern(20, 3));
  settle();
  EXPECT_EQ(local->heldWrites(), 1u);
  EXPECT_EQ(web().queued(), 1u) << "the next message waits until the write completed";
  local->resumeTaking();
  settle();
  ASSERT_EQ(local->writes().size(), 3u);
  EXPECT_EQ(local->writes()[1], pattern(10, 2));
  EXPECT_EQ(local->writes()[2], pattern(20, 3));
  EXPECT_FALSE(bridge->stopped());
}

TEST_F(RelayBridgeTest, AnOversizedEmptyOrTextDataMessageStopsTheBridge) {
  struct Case {
    const char* name;
    FakeWebSocket::Message message;
  };
  using Type = FakeWebSocket::Message::Type;
  const Case cases[] = {
      {"32769 bytes", {Type::binary, pattern(32769)}},
      {"an empty binary message", {Type::binary, {}}},
      {"a text message", {Type::text, toBytes("paired")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeCount = 0;
    auto local = bridging();
    ASSERT_TRUE(local);
    web().deliver(c.message);
    settle();
    expectStoppedOnce();
    EXPECT_TRUE(local->writes().empty());
    EXPECT_TRUE(local->cancelled());
  }
}

TEST_F(RelayBridgeTest, TheLocalStreamsEndOrFailureStopsTheBridge) {
  auto local = bridging();
  ASSERT_TRUE(local);
  local->deliver("last bytes");
  local->endStream();
  settle();
  ASSERT_EQ(web().sent().size(), 1u) << "what came before the end still goes out";
  expectStoppedOnce();

  closeCount = 0;
  local = bridging();
  local->failReads(Error{"reset"});
  settle();
  expectStoppedOnce();

  closeCount = 0;
  local = bridging();
  local->failWrites(Error{"broken pipe"});
  web().deliverBinary(pattern(5));
  settle();
  expectStoppedOnce();
}

TEST_F(RelayBridgeTest, APingEvery22SecondsAndAPongThatDoesNotComeWithin10StopsTheBridge) {
  makeBridge();
  bridge->start();
  web().deliverText("ready");
  loop.advance(21.9);
  EXPECT_EQ(web().pingCount(), 0);
  loop.advance(0.1);
  EXPECT_EQ(web().pingCount(), 1);
  loop.advance(5);
  EXPECT_TRUE(web().answerPing());
  loop.advance(21.9);
  EXPECT_EQ(web().pingCount(), 1) << "the next sleep starts at the pong";
  loop.advance(0.1);
  EXPECT_EQ(web().pingCount(), 2);
  loop.advance(9.9);
  EXPECT_FALSE(bridge->stopped());
  loop.advance(0.1);
  expectStoppedOnce();
  loop.advance(100);
  EXPECT_EQ(web().pingCount(), 2) << "no pings after the stop";
}

TEST_F(RelayBridgeTest, APingThatFailsStopsTheBridge) {
  makeBridge();
  bridge->start();
  loop.advance(22);
  ASSERT_EQ(web().pingsWaiting(), 1u);
  web().fail();
  settle();
  expectStoppedOnce();
}

TEST_F(RelayBridgeTest, StopTearsEverythingDownOnceAndAClearedCloseHandlerHearsNothing) {
  auto local = bridging();
  ASSERT_TRUE(local);
  bridge->stop();
  bridge->stop();
  settle();
  expectStoppedOnce();
  EXPECT_TRUE(local->cancelled());
  EXPECT_EQ(loop.pendingCount(), 0u) << "no heartbeat left";

  // The owner that stops sharing clears the close handler first.
  closeCount = 0;
  makeBridge();
  bridge->start();
  bridge->setOnClose(nullptr);
  bridge->stop();
  settle();
  EXPECT_EQ(closeCount, 0);
  EXPECT_EQ(web().closeCode(), 1001);

  // A close handler that lets the bridge go is safe.
  makeBridge();
  bridge->setOnClose([this] { bridge.reset(); });
  bridge->start();
  web().fail();
  settle();
  EXPECT_FALSE(bridge);
}

TEST_F(RelayBridgeTest, TheViewerRoleListensOnTheLoopbackForOneConnectionAfterPaired) {
  makeBridge(RelayBridge::Role::viewer);
  bridge->start();
  EXPECT_EQ(web().request().headers[1].second, "viewer");
  web().deliverText("paired");
  settle();
  auto listener = network.lastListener();
  ASSERT_TRUE(listener);
  EXPECT_TRUE(listener->plain());
  EXPECT_EQ(listener->parameters().requiredLocalAddress, "127.0.0.1");
  listener->becomeReady(50123);
  settle();
  EXPECT_EQ(viewerPorts, (std::vector<std::uint16_t>{50123}));

  auto first = listener->accept();
  settle();
  first->changeState(Connection::State::ready);
  settle();
  EXPECT_TRUE(bridge->receiving());
  auto second = listener->accept();
  settle();
  EXPECT_TRUE(second->cancelled()) << "one viewer connection per bridge";

  first->deliver("client hello");
  web().deliverBinary(toBytes("server hello"));
  settle();
  ASSERT_EQ(web().sent().size(), 1u);
  EXPECT_EQ(toString(web().sent()[0]), "client hello");
  EXPECT_EQ(toString(first->written()), "server hello");
  bridge->stop();
  settle();
  EXPECT_TRUE(listener->cancelled());
}

TEST(RelayEndpoint, SecureAnywhereAndPlainOnlyToThisComputer) {
  struct Case {
    std::string url;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"wss://relay.example.net", "wss://relay.example.net/api/relay"},
      {"wss://relay.example.net/", "wss://relay.example.net/api/relay"},
      {"WSS://relay.example.net:8443", "wss://relay.example.net:8443/api/relay"},
      {"wss://relay.example.net/custom/path", "wss://relay.example.net/custom/path"},
      {"wss://[2001:db8::1]:443", "wss://[2001:db8::1]:443/api/relay"},
      {"ws://127.0.0.1:8080", "ws://127.0.0.1:8080/api/relay"},
      {"ws://127.45.6.7:8080/api/relay", "ws://127.45.6.7:8080/api/relay"},
      {"ws://[::1]:8080", "ws://[::1]:8080/api/relay"},
      {"ws://relay.example.net", std::nullopt},
      {"ws://localhost:8080", std::nullopt},
      {"ws://192.168.1.10:8080", std::nullopt},
      {"ws://128.0.0.1", std::nullopt},
      {"https://relay.example.net", std::nullopt},
      {"relay.example.net", std::nullopt},
      {"wss://", std::nullopt},
      {"wss://user:secret@relay.example.net", std::nullopt},
      {"wss://relay.example.net/?beta=1", std::nullopt},
      {"wss://relay.example.net/#x", std::nullopt},
      {"wss://relay.example.net:", std::nullopt},
      {"wss://relay.example.net:0", std::nullopt},
      {"wss://relay.example.net:65536", std::nullopt},
      {"wss://relay.example.net:08443", std::nullopt},
      {"wss://relay example.net", std::nullopt},
      {"wss://relay.example.net/a b", std::nullopt},
      {"wss://[::1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(relayEndpoint(c.url), c.endpoint);
  }
}

}  // namespace
}  // namespace tessline::pairing
