/*
 * Drives a channel over a fake connection on a fake loop, where a test decides when bytes arrive,
 * when writes are taken and when time passes. The fixture records delivered messages and counts
 * endings; tests then compare these with what the connection was asked to read and what was
 * written to it. Completions run only when the loop is run, so a test can place a close or a
 * dropped reference between an event and its completion. Cases that need a fresh channel for each
 * input build their own loop and connection.
 */
#include "protocol/Channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/FakeNetwork.h"

namespace tessline::protocol {
namespace {

using platform::fake::FakeConnection;
using platform::fake::FakeLoop;

// Allowing every kind leaves the code and length checks as the only grounds for refusal.
constexpr MessageKindSet everyKind{MessageKind::frame,   MessageKind::status,  MessageKind::next,
                                   MessageKind::input,   MessageKind::device,  MessageKind::captureSize,
                                   MessageKind::desk,    MessageKind::deskReply, MessageKind::sound,
                                   MessageKind::proof,   MessageKind::pointer};

// Takes any length without a payload to match, so that tests can announce sizes they never send.
Bytes header(std::uint8_t code, std::uint32_t length) {
  return {code, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Builds the expected framing separately from `Channel::send()`, so an error there is not repeated
// in the expectation.
Bytes message(MessageKind kind, const Bytes& payload) {
  Bytes bytes = header(wireCode(kind), static_cast<std::uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

class ChannelTest : public ::testing::Test {
 protected:
  // Sets both handlers before `start()`, as the channel requires, and returns with the first
  // header read outstanding.
  void open(MessageKindSet allowed = sessionKinds) {
    channel = Channel::make(connection, allowed);
    channel->setOnMessage([this](MessageKind kind, Bytes payload) {
      messages.emplace_back(kind, std::move(payload));
      // Runs after the message is recorded, so a hook that closes or drops the channel still
      // leaves the message counted.
      if (onEachMessage) onEachMessage(kind);
    });
    channel->setOnEnd([this] { ++ends; });
    channel->start();
    loop.runUntilIdle();
  }

  // Delivers and lets the completions run. Tests that need a completion still pending call
  // `connection->deliver()` themselves.
  void deliver(const Bytes& bytes) {
    connection->deliver(bytes);
    loop.runUntilIdle();
  }

  // Checks after each test of this fixture that the fake connection recorded no wrong use by the
  // channel.
  void TearDown() override { EXPECT_EQ(connection->misuses(), std::vector<std::string>{}); }

  // Declared before the connection that is made from it, and therefore destroyed after it.
  FakeLoop loop;
  std::shared_ptr<FakeConnection> connection = FakeConnection::make(loop);
  std::shared_ptr<Channel> channel;
  std::vector<std::pair<MessageKind, Bytes>> messages;
  std::function<void(MessageKind)> onEachMessage;
  int ends = 0;
};

TEST_F(ChannelTest, HeaderAndPayloadSplitAcrossReadsArriveAsOneMessage) {
  open();
  const Bytes wire = message(MessageKind::desk, toBytes(R"({"action":"apps"})"));
  // Feeds all bytes but the last one by one; no prefix of the message may cause a delivery.
  for (std::size_t index = 0; index + 1 < wire.size(); ++index) {
    deliver({wire[index]});
    EXPECT_TRUE(messages.empty()) << "after byte " << index;
  }
  deliver({wire.back()});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, MessageKind::desk);
  EXPECT_EQ(toString(messages[0].second), R"({"action":"apps"})");
  // One exact read for the header, one for the payload, then the next header.
  EXPECT_EQ(connection->requestedLengths(), (std::vector<std::size_t>{5, 17, 5}));
  EXPECT_FALSE(channel->closed());
}

TEST_F(ChannelTest, EmptyNextIsDeliveredAndTheNextHeaderIsRead) {
  open();
  deliver({0x03, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, MessageKind::next);
  EXPECT_TRUE(messages[0].second.empty());
  // With no payload to fetch, the outstanding request is already the 5 bytes of the next header.
  EXPECT_EQ(connection->pendingReceiveLength(), 5u);

  deliver({0x03, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(ends, 0);
}

TEST_F(ChannelTest, SeveralMessagesInOneChunkAreDeliveredInStreamOrder) {
  open();
  // Mixes empty and nonempty payloads, so a wrong count of consumed bytes would shift the headers
  // that follow.
  Bytes wire = message(MessageKind::pointer, {0x01});
  for (const Bytes& more : {message(MessageKind::next, {}), message(MessageKind::captureSize, toBytes("1920")),
                            message(MessageKind::input, toBytes("{}"))})
    wire.insert(wire.end(), more.begin(), more.end());
  deliver(wire);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], std::make_pair(MessageKind::pointer, Bytes{0x01}));
  EXPECT_EQ(messages[1], std::make_pair(MessageKind::next, Bytes{}));
  EXPECT_EQ(messages[2], std::make_pair(MessageKind::captureSize, toBytes("1920")));
  EXPECT_EQ(messages[3], std::make_pair(MessageKind::input, toBytes("{}")));
}

// One header that must end the channel, together with the kinds allowed when it arrives.
struct EndingHeader {
  const char* name;
  MessageKindSet allowed;
  Bytes header;
  // GoogleTest finds this by argument lookup and prints the name rather than the raw bytes.
  friend void PrintTo(const EndingHeader& value, std::ostream* out) { *out << value.name; }
};

class ChannelEndingHeaderTest : public ChannelTest, public ::testing::WithParamInterface<EndingHeader> {};

// The single 5-byte request proves that the channel refused on the header alone, although more
// bytes were ready. The empty output shows that a violation gets no answer.
TEST_P(ChannelEndingHeaderTest, EndsTheChannelWithoutReadingAPayload) {
  open(GetParam().allowed);
  Bytes wire = GetParam().header;
  wire.resize(wire.size() + 16, 0x01);  // payload bytes that must never be asked for
  deliver(wire);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(channel->closed());
  EXPECT_TRUE(connection->cancelled());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(connection->requestedLengths(), std::vector<std::size_t>{5});
  EXPECT_TRUE(connection->written().empty());
}

// The rows cover three grounds for refusal: codes outside 1 to 11, kinds not in the allowed set,
// and bad lengths. The length rows sit just past a limit where they can: 00 00 C0 01 is 49153 for
// desk, and 00 60 00 01 is 6291457 for frame.
INSTANTIATE_TEST_SUITE_P(
    Violations, ChannelEndingHeaderTest,
    ::testing::Values(
        EndingHeader{"NextWithPayload", sessionKinds, {0x03, 0x00, 0x00, 0x00, 0x01}},
        EndingHeader{"EmptyInput", sessionKinds, {0x04, 0x00, 0x00, 0x00, 0x00}},
        EndingHeader{"EmptyPointer", everyKind, {0x0B, 0x00, 0x00, 0x00, 0x00}},
        EndingHeader{"KindZero", everyKind, {0x00, 0x00, 0x00, 0x00, 0x01}},
        EndingHeader{"KindTwelve", everyKind, {0x0C, 0x00, 0x00, 0x00, 0x01}},
        EndingHeader{"KindFF", everyKind, {0xFF, 0x00, 0x00, 0x00, 0x01}},
        EndingHeader{"InputWhileOnlyProofAllowed", {MessageKind::proof}, {0x04, 0x00, 0x00, 0x00, 0x02}},
        EndingHeader{"FrameFromTheViewer", sessionKinds, {0x01, 0x00, 0x00, 0x00, 0x10}},
        EndingHeader{"NothingAllowed", {}, {0x03, 0x00, 0x00, 0x00, 0x00}},
        EndingHeader{"PointerOfSixBytes", sessionKinds, {0x0B, 0x00, 0x00, 0x00, 0x06}},
        EndingHeader{"DeviceOfThirtyThreeBytes", {MessageKind::device}, {0x05, 0x00, 0x00, 0x00, 0x21}},
        EndingHeader{"CaptureSizeOfNineBytes", sessionKinds, {0x06, 0x00, 0x00, 0x00, 0x09}},
        EndingHeader{"DeskOneOverItsLimit", sessionKinds, {0x07, 0x00, 0x00, 0xC0, 0x01}},
        EndingHeader{"FrameOneOverItsLimit", everyKind, {0x01, 0x00, 0x60, 0x00, 0x01}},
        EndingHeader{"LengthAllOnes", everyKind, {0x08, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// This length has only the top bit set, so it would turn negative in a signed 32-bit integer and
// pass a signed comparison with the limit.
TEST_F(ChannelTest, LengthOf0x80000000EndsTheChannelForEveryKind) {
  for (std::uint8_t code = 1; code <= 11; ++code) {
    // A closed channel cannot be reopened, so each code gets its own loop, connection and channel.
    FakeLoop localLoop;
    auto localConnection = FakeConnection::make(localLoop);
    auto localChannel = Channel::make(localConnection, everyKind);
    int localEnds = 0;
    localChannel->setOnEnd([&] { ++localEnds; });
    localChannel->start();
    localLoop.runUntilIdle();
    localConnection->deliver(header(code, 0x80000000u));
    localLoop.runUntilIdle();
    EXPECT_TRUE(localChannel->closed()) << "kind " << int{code};
    EXPECT_EQ(localEnds, 1) << "kind " << int{code};
    EXPECT_EQ(localConnection->requestedLengths(), std::vector<std::size_t>{5});
  }
}

// Counterpart to the one-over-the-limit rows: the comparison must let the limit itself pass. For
// `next` the limit is 0, so its turn sends an empty message.
TEST_F(ChannelTest, EveryKindIsAcceptedAtExactlyItsLimit) {
  open(everyKind);
  for (std::uint8_t code = 1; code <= 11; ++code) {
    const MessageKind kind = *kindFromCode(code);
    const std::uint32_t limit = maximumPayloadLength(kind);
    deliver(message(kind, Bytes(limit, 0x5A)));
    // Codes run from 1 without gaps and each adds one message, so the count equals the code. The
    // assertion stops the test before `back()` could read an empty list.
    ASSERT_EQ(messages.size(), code) << messageKindName(kind);
    EXPECT_EQ(messages.back().first, kind);
    EXPECT_EQ(messages.back().second.size(), limit);
  }
  EXPECT_FALSE(channel->closed());
}

// Five is the largest pointer payload. The sixth byte is refused from the announced length, so the
// message count stays at 1.
TEST_F(ChannelTest, FivePointerBytesAreAcceptedAndSixEndTheChannel) {
  open();
  deliver(message(MessageKind::pointer, {0x01, 0x12, 0x34, 0x56, 0x78}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, (Bytes{0x01, 0x12, 0x34, 0x56, 0x78}));
  deliver(message(MessageKind::pointer, {0x01, 0x12, 0x34, 0x56, 0x78, 0x9A}));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(channel->closed());
  EXPECT_EQ(ends, 1);
}

TEST_F(ChannelTest, ReplacedAllowedSetAppliesFromTheVeryNextHeader) {
  open({MessageKind::proof});
  // Runs inside the delivery, before `deliver()` asks for the next header, so the new set is in
  // place when that header is parsed.
  onEachMessage = [this](MessageKind kind) {
    if (kind == MessageKind::proof) channel->setAllowed(sessionKinds);
  };
  // Both messages arrive together: the second header is parsed right after the first delivery.
  Bytes wire = message(MessageKind::proof, toBytes("{}"));
  // Not in the set that the channel was opened with; it gets through only because of the hook.
  const Bytes next = message(MessageKind::next, {});
  wire.insert(wire.end(), next.begin(), next.end());
  deliver(wire);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].first, MessageKind::next);

  // Replaced from outside while the next header read is outstanding.
  channel->setAllowed({MessageKind::proof});
  EXPECT_EQ(channel->allowed(), MessageKindSet{MessageKind::proof});
  // The header read was requested while `next` was still allowed, but the check happens when the
  // header is parsed, so the newer set decides.
  deliver(message(MessageKind::next, {}));
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_TRUE(channel->closed());
}

// A partial header is no failure by itself, since more bytes may follow. Only the end of the
// stream turns it into one.
TEST_F(ChannelTest, ThreeHeaderBytesThenTheEndOfTheStreamEndOnce) {
  open();
  deliver({0x03, 0x00, 0x00});
  EXPECT_FALSE(channel->closed());
  connection->endStream();
  loop.runUntilIdle();
  EXPECT_TRUE(channel->closed());
  EXPECT_TRUE(connection->cancelled());
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(messages.empty());
}

// Runs each kind of read failure against a fresh channel and expects the same outcome: closed,
// cancelled, one ending and no message.
TEST_F(ChannelTest, ShortEmptyOrFailedReadsEndTheChannelOnce) {
  struct Case {
    const char* name;
    // What to do to the connection once the first header read is outstanding.
    std::function<void(FakeConnection&)> fault;
  };
  // The payload cases announce 4 bytes and supply 2 or 1, so the failure hits the payload read
  // instead of a header read.
  const std::vector<Case> cases = {
      {"short payload", [](FakeConnection& c) { c.deliver(Bytes{0x07, 0, 0, 0, 4, '{', '}'}); c.completeShort(); }},
      {"empty header read", [](FakeConnection& c) { c.completeShort(); }},
      {"stream ends between messages", [](FakeConnection& c) { c.endStream(); }},
      {"read error", [](FakeConnection& c) { c.failReads(Error{"reset"}); }},
      {"read error mid-payload", [](FakeConnection& c) { c.deliver(Bytes{0x07, 0, 0, 0, 4, '{'}); c.failReads(Error{"reset"}); }},
      {"connection failed", [](FakeConnection& c) { c.changeState(platform::Connection::State::failed, Error{"x"}); }},
  };
  for (const Case& testCase : cases) {
    FakeLoop localLoop;
    auto localConnection = FakeConnection::make(localLoop);
    auto localChannel = Channel::make(localConnection, sessionKinds);
    int localEnds = 0, localMessages = 0;
    localChannel->setOnMessage([&](MessageKind, Bytes) { ++localMessages; });
    localChannel->setOnEnd([&] { ++localEnds; });
    localChannel->start();
    localLoop.runUntilIdle();
    testCase.fault(*localConnection);
    localLoop.runUntilIdle();
    // An explicit close after the failure must not bring a second `onEnd`, which the count of 1
    // below checks.
    localChannel->close();
    localLoop.runUntilIdle();
    EXPECT_TRUE(localChannel->closed()) << testCase.name;
    EXPECT_EQ(localEnds, 1) << testCase.name;
    EXPECT_EQ(localMessages, 0) << testCase.name;
    EXPECT_TRUE(localConnection->cancelled()) << testCase.name;
    EXPECT_TRUE(localConnection->misuses().empty()) << testCase.name;
  }
}

// The failed write completes only when the loop runs, by which time the channel is closed, so the
// completion must return without ending it again. The last send must not reach the connection at
// all.
TEST_F(ChannelTest, CloseTwiceAndAWriteErrorAfterCloseCallOnEndOnce) {
  open();
  connection->failWrites(Error{"broken pipe"});
  channel->send(MessageKind::status, toBytes("{}"));  // fails after the close below
  channel->close();
  channel->close();
  loop.runUntilIdle();
  channel->send(MessageKind::status, toBytes("{}"));
  loop.runUntilIdle();
  EXPECT_EQ(ends, 1);
  // The second `close()` returns before it gets to the connection, so the cancel count stays at 1.
  EXPECT_EQ(connection->cancelCount(), 1);
}

// Unlike the test above, nothing closes the channel beforehand, so the write completion itself has
// to do it.
TEST_F(ChannelTest, AWriteErrorClosesTheChannel) {
  open();
  connection->failWrites(Error{"broken pipe"});
  channel->send(MessageKind::status, toBytes("{}"));
  EXPECT_FALSE(channel->closed());  // the error arrives with the completion
  loop.runUntilIdle();
  EXPECT_TRUE(channel->closed());
  EXPECT_TRUE(connection->cancelled());
  EXPECT_EQ(ends, 1);
}

TEST_F(ChannelTest, LargestPictureIsWrittenAsOneMessageAndALargerOneIsDropped) {
  open();
  // 6291456 is 0x600000, the frame limit, so the length bytes read 00 60 00 00. With the 5 header
  // bytes the write comes to 6291461.
  channel->send(MessageKind::frame, Bytes(6291456, 0xAB));
  loop.runUntilIdle();
  ASSERT_EQ(connection->writes().size(), 1u);
  const Bytes& written = connection->writes()[0];
  ASSERT_EQ(written.size(), 6291461u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 5), (Bytes{0x01, 0x00, 0x60, 0x00, 0x00}));
  EXPECT_EQ(written.back(), 0xAB);

  connection->clearWritten();
  // Three payloads, each one byte over the limit of its kind: frame, `next` with its limit of 0,
  // and pointer with 5. Sending too much is dropped without ending the channel, whereas receiving
  // too much ends it.
  channel->send(MessageKind::frame, Bytes(6291457, 0xAB));
  channel->send(MessageKind::next, Bytes{0x00});
  channel->send(MessageKind::pointer, Bytes(6, 0x01));
  loop.runUntilIdle();
  EXPECT_TRUE(connection->writes().empty());
  EXPECT_FALSE(channel->closed());
  EXPECT_EQ(ends, 0);
}

// The pointer packet keeps its place between the others because no earlier one is in writing, so
// it goes straight to the connection.
TEST_F(ChannelTest, MessagesAreWrittenWithTheirHeaderInCallOrder) {
  open();
  channel->send(MessageKind::next, {});
  channel->send(MessageKind::pointer, {0x00});
  channel->send(MessageKind::status, toBytes(R"({"display":"A","canControl":true})"));
  loop.runUntilIdle();
  ASSERT_EQ(connection->writes().size(), 3u);
  EXPECT_EQ(connection->writes()[0], (Bytes{0x03, 0, 0, 0, 0}));
  EXPECT_EQ(connection->writes()[1], (Bytes{0x0B, 0, 0, 0, 1, 0x00}));
  EXPECT_EQ(connection->writes()[2], message(MessageKind::status, toBytes(R"({"display":"A","canControl":true})")));
}

// The message is already on its way when the channel closes; its completion finds `closed_` set
// and must not reach the handler.
TEST_F(ChannelTest, NothingIsWrittenOrDeliveredAfterClose) {
  open();
  connection->deliver(message(MessageKind::next, {}));  // completion posted, not yet run
  channel->close();
  loop.runUntilIdle();
  channel->send(MessageKind::status, toBytes("{}"));
  loop.runUntilIdle();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(connection->written().empty());
  EXPECT_EQ(ends, 1);
}

// After the handler returns, `deliver()` sees the closed channel and stops. The single 5-byte
// request shows that no further header was asked for.
TEST_F(ChannelTest, ClosingFromOnMessageStopsReading) {
  open();
  onEachMessage = [this](MessageKind) { channel->close(); };
  Bytes wire = message(MessageKind::next, {});
  wire.insert(wire.end(), wire.begin(), wire.end());
  deliver(wire);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(connection->requestedLengths(), std::vector<std::size_t>{5});
}

TEST_F(ChannelTest, OwnerMayDropTheChannelFromItsCallbacks) {
  open();
  // Drops the owner's only reference while the read completion still holds one, so the channel is
  // destroyed after the delivery has finished, not in the middle of it.
  onEachMessage = [this](MessageKind) { channel.reset(); };
  deliver(message(MessageKind::next, {}));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(connection->cancelled());  // the last reference went and took the connection along
  // Going out of existence is not an ending that the owner hears of: the destructor cancels the
  // connection but does not call `onEnd`.
  EXPECT_EQ(ends, 0);

  auto second = FakeConnection::make(loop, 2);
  auto other = Channel::make(second, sessionKinds);
  std::weak_ptr<Channel> watch = other;
  // Here the reference goes during `onEnd`, while `close()` is still running; the one it holds on
  // itself keeps the members valid until it returns.
  other->setOnEnd([&] { other.reset(); });
  other->start();
  loop.runUntilIdle();
  second->endStream();
  loop.runUntilIdle();
  // Also shows that neither the handler nor a pending completion keeps a closed channel alive.
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(second->cancelled());
}

// A header read is outstanding when the reference goes. If its completion held the channel
// strongly, `watch` would not expire and the connection would stay open.
TEST_F(ChannelTest, DroppedChannelCancelsItsConnectionAndIgnoresLateCompletions) {
  open();
  std::weak_ptr<Channel> watch = channel;
  channel.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(connection->cancelled());
  // The completion can no longer lock the channel, so bytes that arrive late go nowhere.
  connection->deliver(message(MessageKind::next, {}));
  loop.runUntilIdle();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(ends, 0);
}

// A second header read would compete with the first for the same bytes, so a repeated `start()`
// must add none.
TEST_F(ChannelTest, StartIsIssuedOnceAndNotAfterClose) {
  open();
  channel->start();
  loop.runUntilIdle();
  EXPECT_EQ(connection->requestedLengths(), std::vector<std::size_t>{5});

  auto second = FakeConnection::make(loop, 2);
  auto closedFirst = Channel::make(second, sessionKinds);
  // Closing before the start is allowed; the later `start()` then must not touch the cancelled
  // connection.
  closedFirst->close();
  closedFirst->start();
  loop.runUntilIdle();
  EXPECT_TRUE(second->requestedLengths().empty());
}

// A viewer that stops reading: each newest-wins kind keeps one message in writing and the newest
// one waiting; once the viewer reads again, that newest one follows the one in writing.
struct NewestWinsCase {
  const char* name;
  MessageKind kind;
};

void PrintTo(const NewestWinsCase& c, std::ostream* out) { *out << c.name; }

class ChannelNewestWinsTest : public ChannelTest, public ::testing::WithParamInterface<NewestWinsCase> {};

// Message 1 goes into writing and 2 takes the waiting place; 3 to 50 each replace the one before,
// so only 1 and 50 are written.
TEST_P(ChannelNewestWinsTest, StalledViewerGetsTheOneInWritingThenOnlyTheNewest) {
  const MessageKind kind = GetParam().kind;
  open();
  connection->stopTaking();
  for (std::uint8_t i = 1; i <= 50; ++i) {
    // Parentheses make one byte of value `i`; braces would make the two bytes 1 and `i`.
    channel->send(kind, Bytes(1, i));
    loop.runUntilIdle();
  }
  EXPECT_EQ(connection->heldWrites(), 1u) << "one in writing; the rest wait in one place";
  EXPECT_TRUE(channel->sending(kind));
  connection->resumeTaking();
  loop.runUntilIdle();
  EXPECT_EQ(connection->writes(), (std::vector<Bytes>{message(kind, {1}), message(kind, {50})}));
  EXPECT_FALSE(channel->sending(kind));

  // With nothing in writing, the slot is free again and the message must not wait for a successor.
  channel->send(kind, Bytes(1, 51));
  loop.runUntilIdle();
  EXPECT_EQ(connection->writes().back(), message(kind, {51})) << "a reading viewer gets every one";
  EXPECT_FALSE(channel->closed());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChannelNewestWinsTest,
                         ::testing::Values(NewestWinsCase{"picture", MessageKind::frame},
                                           NewestWinsCase{"sound", MessageKind::sound},
                                           NewestWinsCase{"pointer", MessageKind::pointer}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each newest-wins kind has its own slot, so the held picture does not make the pointer packet
// wait. Status messages and desk replies have no slot and reach the connection at once.
TEST_F(ChannelTest, KindsWaitIndependentlyAndDeskRepliesAndStatusAreNeverDropped) {
  open();
  connection->stopTaking();
  channel->send(MessageKind::frame, Bytes(1, 1));
  channel->send(MessageKind::frame, Bytes(1, 2));
  channel->send(MessageKind::pointer, Bytes(1, 3));
  for (std::uint8_t i = 0; i < 3; ++i) {
    channel->send(MessageKind::deskReply, Bytes(1, i));
    channel->send(MessageKind::status, Bytes(1, i));
  }
  loop.runUntilIdle();
  connection->resumeTaking();
  loop.runUntilIdle();
  // The second picture comes last although it was sent second: the channel hands it over only when
  // the first one's write completes, behind everything queued in the meantime.
  EXPECT_EQ(connection->writes(),
            (std::vector<Bytes>{message(MessageKind::frame, {1}), message(MessageKind::pointer, {3}),
                                message(MessageKind::deskReply, {0}), message(MessageKind::status, {0}),
                                message(MessageKind::deskReply, {1}), message(MessageKind::status, {1}),
                                message(MessageKind::deskReply, {2}), message(MessageKind::status, {2}),
                                message(MessageKind::frame, {2})}));
}

// The fake clock stops one second short of the limit, where the channel must still be open, and
// then reaches it. The connection reports the stall as a failed write, which closes the channel.
TEST_F(ChannelTest, ViewerThatTakesNothingForTheStallLimitEndsTheChannel) {
  open();
  connection->stopTaking();
  channel->send(MessageKind::deskReply, toBytes("{}"));
  loop.advance(platform::Connection::sendStallLimit - std::chrono::seconds(1));
  EXPECT_FALSE(channel->closed());
  loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(channel->closed());
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(connection->written().empty());
}

// The hold is set during a delivery, so that message is complete and only the header read after it
// is put off.
TEST_F(ChannelTest, HeldReadingWaitsAfterTheCurrentMessageUntilResumed) {
  open();
  onEachMessage = [this](MessageKind) { channel->holdReading(); };
  Bytes wire = message(MessageKind::next, {});
  wire.insert(wire.end(), wire.begin(), wire.end());
  deliver(wire);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(connection->requestedLengths(), std::vector<std::size_t>{5});
  // Without this the hook would hold reading again at the next message, and the last resume would
  // have a read to issue.
  onEachMessage = nullptr;
  channel->resumeReading();
  loop.runUntilIdle();
  EXPECT_EQ(messages.size(), 2u);
  channel->resumeReading();  // not held: nothing more is asked for than the one outstanding read
  loop.runUntilIdle();
  // One header read from the start, one from the first resume and one after the second message.
  // `next` carries no payload, so no other reads come between, and the second resume adds none.
  EXPECT_EQ(connection->requestedLengths(), (std::vector<std::size_t>{5, 5, 5}));
}

}  // namespace
}  // namespace tessline::protocol
