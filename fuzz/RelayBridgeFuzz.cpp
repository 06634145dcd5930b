// The host's relay bridge driven by an arbitrary script of relay messages (text, binary of any
// size up to 64 KiB), relay failures, pongs, time passing, loopback connection states, bytes and
// ends from our listener, and held sends. Nothing may crash or misuse a socket; the bridge stops
// at most once and closes with 1001 when it does; "ready" is reported at most once; what reaches
// our listener is the relay's binary messages whole and in order, and what goes to the relay is
// our listener's bytes in order, in messages of 1 to 32768 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pairing/RelayBridge.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeNetwork.h"
#include "platform/fake/FakeWebSocket.h"

using namespace tessline;
using platform::Connection;
using platform::fake::FakeConnection;
using platform::fake::FakeLoop;
using platform::fake::FakeNetwork;
using platform::fake::FakeWebSocketClient;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t length() { return static_cast<std::size_t>(byte()) << 8 | byte(); }
  // `count` bytes: the script's own while they last, then a counting pattern, so that a message
  // of 32769 bytes costs the fuzzer three bytes.
  Bytes bytes(std::size_t count) {
    Bytes made;
    made.reserve(count);
    while (made.size() < count && at_ < size_) made.push_back(data_[at_++]);
    for (std::size_t i = made.size(); i < count; ++i) made.push_back(static_cast<std::uint8_t>(i * 13));
    return made;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Bytes joined(const std::vector<Bytes>& messages) {
  Bytes all;
  for (const Bytes& message : messages) all.insert(all.end(), message.begin(), message.end());
  return all;
}

bool startsWith(const Bytes& whole, const Bytes& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeLoop loop;
  FakeNetwork network{loop};
  FakeWebSocketClient webSockets{loop};
  const pairing::RemotePair pair{"0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210FEDCBA9876543210"};
  auto bridge = pairing::RelayBridge::make({loop, webSockets, network}, pair, pairing::RelayBridge::Role::host,
                                           "wss://relay.example/api/relay", 49300);
  int readyCount = 0, closeCount = 0;
  bridge->setOnReady([&] { ++readyCount; });
  bridge->setOnClose([&] { ++closeCount; });
  bridge->start();
  auto web = webSockets.last();
  check(web != nullptr);

  std::vector<Bytes> relayMessages;  // binary messages delivered while the bridge lived
  Bytes localBytes;                  // what our listener sent while the bridge lived
  bool holding = false, stalled = false;
  Script script(data, size);
  for (int step = 0; step < 256 && !script.done(); ++step) {
    std::shared_ptr<FakeConnection> local = network.clients().empty() ? nullptr : network.clients().back().connection;
    const bool alive = !bridge->stopped();
    switch (script.byte() % 10) {
      case 0: {
        const Bytes text = script.bytes(script.byte() % 16);
        web->deliverText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        break;
      }
      case 1: {
        Bytes message = script.bytes(script.length());
        if (alive) relayMessages.push_back(message);
        web->deliverBinary(std::move(message));
        break;
      }
      case 2: web->fail(); break;
      case 3: web->answerPing(); break;
      case 4: loop.advance(0.5 * script.byte()); break;
      case 5: {
        static constexpr Connection::State states[] = {Connection::State::ready, Connection::State::failed,
                                                       Connection::State::cancelled, Connection::State::waiting};
        if (local) local->changeState(states[script.byte() % 4]);
        break;
      }
      case 6: {
        const Bytes bytes = script.bytes(script.length() % 40000 + 1);
        if (local) {
          if (alive) localBytes.insert(localBytes.end(), bytes.begin(), bytes.end());
          local->deliver(bytes);
        }
        break;
      }
      case 7:
        if (local) local->endStream();
        break;
      case 8:
        holding = !holding;
        holding ? web->holdSends() : web->releaseSends();
        break;
      case 9:
        if (local) {
          stalled = !stalled;
          stalled ? local->stopTaking() : local->resumeTaking();
        }
        break;
    }
    loop.runUntilIdle();

    check(readyCount <= 1);
    check(closeCount <= 1);
    if (bridge->stopped()) check(closeCount == 1 && web->closeCode() == 1001);
    check(web->misuses().empty());
    for (const Bytes& message : web->sent()) check(!message.empty() && message.size() <= 32768);
    check(startsWith(localBytes, joined(web->sent())));
    if (local) {
      check(local->misuses().empty());
      const std::vector<Bytes>& writes = local->writes();
      check(writes.size() <= relayMessages.size());
      for (std::size_t i = 0; i < writes.size(); ++i) check(writes[i] == relayMessages[i]);
    }
  }
  bridge->stop();
  loop.runUntilIdle();
  check(closeCount == 1);
  return 0;
}
