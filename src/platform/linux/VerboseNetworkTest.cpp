/*
 * Runs the verbose wrappers over fake networks and sockets and compares the lines they give, word
 * for word and in order. The tests act on both ends: through the wrapper as the owner would, and
 * on the fake underneath as the peer or the system would. `loop.runUntilIdle()` in between lets
 * the posted reports arrive before anything is checked. Besides the lines, the tests check that
 * states, errors and messages still reach the owner.
 */
#include "platform/linux/VerboseNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeNetwork.h"
#include "platform/fake/FakeWebSocket.h"

namespace tessline::platform::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using State = Connection::State;

class VerboseNetworkTest : public ::testing::Test {
 protected:
  // The closure writes to the fixture's `lines`, so it must not be called once the fixture is
  // gone.
  VerboseLine log() {
    return [this](const std::string& line) { lines.push_back(line); };
  }

  // A listener of the verbose network, ready on port 7000, whose connections the test keeps.
  std::shared_ptr<Listener> readyListener() {
    TransportParameters parameters;
    parameters.requiredLocalAddress = "10.0.0.5";
    auto made = network->makeListener(parameters);
    EXPECT_TRUE(made);
    if (!made) return nullptr;
    std::shared_ptr<Listener> listener = *made;
    // Stands in for an owner: it notes the states that come through the wrapper and keeps the
    // connections, which are then at hand for `cancel`.
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
      connection->setStateHandler([this](State state, std::optional<Error>) { seen.push_back(state); });
      connections.push_back(std::move(connection));
    });
    listener->start();
    // The fake becomes ready only when told to; port 7000 is what the "listening on" line then
    // shows.
    inner.lastListener()->becomeReady(7000);
    loop.runUntilIdle();
    return listener;
  }

  fake::FakeLoop loop;
  fake::FakeNetwork inner{loop};
  std::vector<std::string> lines;
  // The deleter does nothing because `inner` is a member of the fixture. Members go in reverse
  // order, so `connections` and `network` are gone before the `lines`, `inner` and `loop` they
  // use.
  std::shared_ptr<Network> network = verboseNetwork(std::shared_ptr<Network>(&inner, [](Network*) {}), log());
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<State> seen;
};

TEST_F(VerboseNetworkTest, EachIncomingConnectionIsToldFromAcceptToItsEnd) {
  auto listener = readyListener();
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->port(), 7000);

  // Through the handshake and closed by us; failed in the handshake; closed by us before it ended.
  auto through = inner.lastListener()->accept("192.0.2.1");
  // The three variables are the fakes' ends; the wrapped ends land in `connections` in the order
  // of acceptance, so index 0 is `through` and index 2 is `refused`.
  auto failing = inner.lastListener()->accept("192.0.2.2");
  auto refused = inner.lastListener()->accept("192.0.2.3");
  loop.runUntilIdle();
  ASSERT_EQ(connections.size(), 3u);
  through->changeState(State::ready);
  failing->changeState(State::failed, Error{"decryption failed or bad record mac"});
  loop.runUntilIdle();
  // The same call on both, with different words expected: the first has been `ready` and is
  // "closed", the third has not and is "refused".
  connections[0]->cancel();
  connections[2]->cancel();
  loop.runUntilIdle();

  // An exact list, so a second line for an end already told, such as a `cancelled` report after
  // our own cancel, would fail here.
  EXPECT_THAT(lines, ElementsAre("TLS listener listening on 10.0.0.5:7000",
                                 "connection from 192.0.2.1 accepted", "connection from 192.0.2.2 accepted",
                                 "connection from 192.0.2.3 accepted", "connection from 192.0.2.1: handshake done",
                                 "connection from 192.0.2.2: handshake failed: decryption failed or bad record mac",
                                 "connection from 192.0.2.1 closed", "connection from 192.0.2.3 refused"));
  // The owner still hears every state, and the connections are the real ones underneath.
  EXPECT_THAT(seen, ::testing::IsSupersetOf({State::ready, State::failed}));
  // Our cancels must reach the fakes underneath. The connection that failed by itself was never
  // cancelled by the test, and the wrapper must not do so on its own.
  EXPECT_TRUE(through->cancelled());
  EXPECT_TRUE(refused->cancelled());
  EXPECT_FALSE(failing->cancelled());
}

TEST_F(VerboseNetworkTest, AListenerThatCannotListenSaysWhy) {
  TransportParameters parameters;
  parameters.requiredLocalAddress = "10.0.0.5";
  auto made = network->makeListener(parameters);
  ASSERT_TRUE(made);
  std::optional<Error> heard;
  (*made)->setStateHandler([&](Listener::State, std::optional<Error> error) { heard = error; });
  (*made)->start();
  // Fails after `start`, so the reason arrives as a state report; further down the making itself
  // fails and the reason comes back in the result.
  inner.lastListener()->fail(Error{"Port 7000 is already in use by another program."});
  loop.runUntilIdle();
  // The only line so far: making a listener without error tells nothing.
  EXPECT_THAT(lines, ElementsAre("TLS listener could not listen on 10.0.0.5: Port 7000 is already in use by "
                                 "another program."));
  ASSERT_TRUE(heard);  // passed on unchanged
  EXPECT_EQ(heard->description, "Port 7000 is already in use by another program.");

  // From here the fake refuses to make a listener at all, and the wrapper must return that failure
  // as well as tell it.
  inner.setListenerFailure(Error{"no key"});
  EXPECT_FALSE(network->makeListener(parameters));
  EXPECT_EQ(lines.back(), "TLS listener could not be made: no key");
}

// Checks the wording for an outgoing connection cancelled before `ready`, and the brackets around
// an IPv6 host.
TEST_F(VerboseNetworkTest, AClientWeGiveUpOnIsNotCalledRefused) {
  auto client = network->makeTlsClient("::1", 7000, TransportParameters{});
  client->setStateHandler([](State, std::optional<Error>) {});
  client->start();
  client->cancel();
  loop.runUntilIdle();
  EXPECT_THAT(lines, ElementsAre("TLS connection to [::1]:7000",
                                 "TLS connection to [::1]:7000 closed before its handshake ended"));
}

TEST(VerboseWebSocketsTest, TheLinesNameTheRelayButNeverItsPathQueryOrUser) {
  fake::FakeLoop loop;
  fake::FakeWebSocketClient inner(loop);
  std::vector<std::string> lines;
  auto client = verboseWebSockets(std::shared_ptr<WebSocketClient>(&inner, [](WebSocketClient*) {}),
                                  [&](const std::string& line) { lines.push_back(line); });
  // Covers a path, a port with a query, a user and password with a fragment, and a bare origin
  // that must come out unchanged.
  const struct {
    std::string url, shown;
  } cases[] = {
      {"wss://relay.example.net/api/relay", "wss://relay.example.net"},
      {"wss://relay.example.net:8443/api/relay?token=0123abcd", "wss://relay.example.net:8443"},
      {"ws://someone:hunter2@127.0.0.1:9000/#fragment", "ws://127.0.0.1:9000"},
      {"wss://relay.example.net", "wss://relay.example.net"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.url);
    // The lines are compared as a whole list for each address, so those of the case before must
    // go.
    lines.clear();
    auto socket = client->make(WebSocketRequest{each.url});
    socket->resume();
    std::vector<bool> received;
    socket->receive([&](Result<WebSocket::Message> message) { received.push_back(bool(message)); });
    // The first message is what makes the wrapper say "open"; the error given to the second
    // receive then reads as "ended" and not as "failed to open".
    inner.last()->deliverText("ready");
    loop.runUntilIdle();
    socket->receive([&](Result<WebSocket::Message> message) { received.push_back(bool(message)); });
    inner.last()->fail(Error{"The relay closed the connection."});
    loop.runUntilIdle();
    EXPECT_THAT(received, ElementsAre(true, false));  // the owner hears everything
    EXPECT_THAT(lines, ElementsAre("WebSocket to " + each.shown + " opening", "WebSocket to " + each.shown + " open",
                                   "WebSocket to " + each.shown + " ended: The relay closed the connection."));
    for (const std::string& line : lines)
      for (const char* secret : {"token", "hunter2", "someone", "/api", "fragment"})
        EXPECT_THAT(line, Not(HasSubstr(secret)));
  }

  // Refused in the opening handshake.
  lines.clear();
  // Here the very first receive brings an error, with no message before it, so the other wording
  // is expected.
  auto refused = client->make(WebSocketRequest{"wss://relay.example.net/api/relay"});
  refused->resume();
  refused->receive([](Result<WebSocket::Message>) {});
  inner.last()->fail(Error{"401 Unauthorized"});
  loop.runUntilIdle();
  EXPECT_EQ(lines.back(), "WebSocket to wss://relay.example.net failed to open: 401 Unauthorized");
}

}  // namespace
}  // namespace tessline::platform::desktop
