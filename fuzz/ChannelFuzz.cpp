// Arbitrary bytes from the viewer through a Channel on the in-memory network. The first two bytes
// choose the allowed kinds, the third how the stream is cut into deliveries; the rest is the
// stream. The channel must never crash, deliver a kind it does not allow or a payload over its
// kind's limit, read more than one thing at a time, or call onEnd more than once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/fake/FakeNetwork.h"
#include "protocol/Channel.h"

using namespace tessline;
using namespace tessline::protocol;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned allowedBits = data[0] | (data[1] << 8);
  const std::size_t chunk = 1 + data[2] % 16;
  data += 3;
  size -= 3;

  MessageKindSet allowed;
  for (std::uint8_t code = 1; code <= 11; ++code)
    if (allowedBits & (1u << code)) allowed.insert(*kindFromCode(code));

  platform::fake::FakeLoop loop;
  auto connection = platform::fake::FakeConnection::make(loop);
  auto channel = Channel::make(connection, allowed);
  int ends = 0, messages = 0;
  channel->setOnMessage([&](MessageKind kind, Bytes payload) {
    check(channel->allowed().contains(kind));
    check(payload.size() <= maximumPayloadLength(kind));
    check(!payload.empty() || kind == MessageKind::next);
    ++messages;
    // Exercise the owner's moves: answer, narrow or widen the allowed kinds, and sometimes close.
    channel->send(MessageKind::status, payload);
    if (!payload.empty() && payload[0] == 0xC1) channel->setAllowed(sessionKinds);
    if (!payload.empty() && payload[0] == 0xC2) channel->setAllowed({MessageKind::proof});
    if (!payload.empty() && payload[0] == 0xCC) channel->close();
  });
  channel->setOnEnd([&] { ++ends; });
  channel->start();
  loop.runUntilIdle();

  for (std::size_t offset = 0; offset < size && !channel->closed(); offset += chunk) {
    const std::size_t length = std::min(chunk, size - offset);
    connection->deliver(Bytes(data + offset, data + offset + length));
    loop.runUntilIdle();
  }
  connection->endStream();
  loop.runUntilIdle();

  check(channel->closed());  // the stream ended, so the channel must have
  check(ends == 1);
  check(connection->cancelled());
  check(connection->misuses().empty());
  for (const Bytes& write : connection->writes()) check(write.size() >= 5 && write[0] == wireCode(MessageKind::status));
  channel->close();
  check(ends == 1);
  return 0;
}
