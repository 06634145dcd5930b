// The host's relay bridge driven by an arbitrary script of relay messages (text, binary of any
// size up to 64 KiB), relay failures, pongs, time passing, loopback connection states, bytes and
// ends from our listener, and held sends. Nothing may crash or misuse a socket; the bridge stops
// at most once and closes with 1001 when it does; "ready" is reported at most once; what reaches
// our listener is the relay's binary messages whole and in order, and what goes to the relay is
// our listener's bytes in order, in messages of 1 to 32768 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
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

// The counting pattern: byte i is i * 13, for any message the script can ask for.
const Bytes& pattern() {
  static const Bytes made = [] {
    Bytes bytes(1 << 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
  }();
  return made;
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t length() { return static_cast<std::size_t>(byte()) << 8 | byte(); }
  // `count` bytes: the script's own while they last, then a counting pattern, so that a message
  // of 32769 bytes costs the fuzzer three bytes. Copied in two ranges rather than a byte at a
  // time: this target is instrumented too, and a per-byte loop over 64 KiB dominated each input.
  Bytes bytes(std::size_t count) {
    const std::size_t own = std::min(count, size_ - std::min(at_, size_));
    Bytes made(data_ + at_, data_ + at_ + own);
    at_ += own;
    made.insert(made.end(), pattern().begin() + own, pattern().begin() + count);
    return made;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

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
  std::size_t sentChecked = 0, sentLength = 0, writesChecked = 0;
  std::shared_ptr<FakeConnection> checkedLocal;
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
    // What went to the relay is a prefix of our listener's bytes; what reached the listener is the
    // relay's messages from the first. Both lists only grow, so each step checks what is new.
    const std::vector<Bytes>& sent = web->sent();
    for (; sentChecked < sent.size(); ++sentChecked) {
      const Bytes& message = sent[sentChecked];
      check(!message.empty() && message.size() <= 32768);
      check(sentLength + message.size() <= localBytes.size());
      check(std::equal(message.begin(), message.end(), localBytes.begin() + sentLength));
      sentLength += message.size();
    }
    if (local) {
      check(local->misuses().empty());
      if (local != checkedLocal) {
        checkedLocal = local;
        writesChecked = 0;
      }
      const std::vector<Bytes>& writes = local->writes();
      check(writes.size() <= relayMessages.size());
      for (; writesChecked < writes.size(); ++writesChecked) check(writes[writesChecked] == relayMessages[writesChecked]);
    }
  }
  bridge->stop();
  loop.runUntilIdle();
  check(closeCount == 1);
  return 0;
}
