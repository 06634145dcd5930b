// The sound of a display session: captured only when sound sharing was on at the session's
// start, and pulled by the viewer one 4800-byte chunk per `audioNext`.

#include <gtest/gtest.h>

#include <string>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

constexpr const char* kAudioNext = R"({"action":"audioNext"})";
constexpr const char* kAudioOff = R"({"action":"audioOff"})";

class HostSoundTest : public HostTest {
 protected:
  // 100 ms of 48 kHz mono from the stream's sound thread: exactly one chunk once converted.
  // Says whether the stream took it (it has an audio output and runs).
  bool produceSound(float level = 0.5f) {
    platform::AudioSample sample;
    sample.samples.assign(4800, level);
    const bool taken = stream() && stream()->deliverAudio(std::move(sample));
    settle();
    return taken;
  }

  std::vector<Message> sounds(FakeConnection& viewer) { return received(viewer, MessageKind::sound); }
};

TEST_F(HostSoundTest, EachAudioNextLetsOneChunkThrough) {
  makeHost();
  host->setShareSound(true);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(stream()->hasAudioOutput());
  EXPECT_TRUE(stream()->configurations.front().capturesAudio);

  // Unasked, chunks are dropped, not kept for later.
  ASSERT_TRUE(produceSound());
  ASSERT_TRUE(produceSound());
  EXPECT_TRUE(sounds(*viewer).empty());
  send(*viewer, MessageKind::desk, kAudioNext);
  EXPECT_TRUE(sounds(*viewer).empty()) << "a dropped chunk was sent late";

  ASSERT_TRUE(produceSound(0.5f));
  auto chunks = sounds(*viewer);
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_EQ(chunks.front().payload.size(), 4800u);
  // 0.5 × 32767 truncated: 16383, little-endian.
  EXPECT_EQ(chunks.front().payload[0], 0xFF);
  EXPECT_EQ(chunks.front().payload[1], 0x3F);
  EXPECT_FALSE(host->wantsAudio());

  ASSERT_TRUE(produceSound());
  EXPECT_TRUE(sounds(*viewer).empty()) << "one chunk per request";

  // Two requests before a chunk still ask for one.
  send(*viewer, MessageKind::desk, kAudioNext);
  send(*viewer, MessageKind::desk, kAudioNext);
  ASSERT_TRUE(produceSound());
  ASSERT_TRUE(produceSound());
  EXPECT_EQ(sounds(*viewer).size(), 1u);
  EXPECT_TRUE(received(*viewer, MessageKind::deskReply).empty()) << "sound requests get no reply";
}

TEST_F(HostSoundTest, AudioOffAndSwitchingSoundOffDropTheNextChunk) {
  makeHost();
  host->setShareSound(true);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);

  send(*viewer, MessageKind::desk, kAudioNext);
  send(*viewer, MessageKind::desk, kAudioOff);
  ASSERT_TRUE(produceSound());
  EXPECT_TRUE(sounds(*viewer).empty());

  // Asked while sound sharing was on, which the user then switches off.
  send(*viewer, MessageKind::desk, kAudioNext);
  host->setShareSound(false);
  ASSERT_TRUE(produceSound());
  EXPECT_TRUE(sounds(*viewer).empty());
}

struct NoSoundCase {
  const char* name;
  bool window;
  bool shareSoundAtStart;
};

class HostNoSoundTest : public HostSoundTest, public ::testing::WithParamInterface<NoSoundCase> {};

// Sound is captured only for a display session that began with sound sharing on; switching it on
// later does nothing until the next session.
TEST_P(HostNoSoundTest, NoAudioIsCapturedOrSent) {
  const NoSoundCase& c = GetParam();
  makeHost();
  host->setShareSound(c.shareSoundAtStart);
  auto viewer = c.window ? liveWindowSession() : liveDisplaySession();
  ASSERT_TRUE(viewer);
  host->setShareSound(true);

  EXPECT_FALSE(stream()->hasAudioOutput());
  EXPECT_FALSE(stream()->configurations.front().capturesAudio);
  send(*viewer, MessageKind::desk, kAudioNext);
  EXPECT_FALSE(produceSound()) << "the stream has no audio output";
  advance(1.0);
  EXPECT_TRUE(sounds(*viewer).empty());
}

INSTANTIATE_TEST_SUITE_P(Sessions, HostNoSoundTest,
                         ::testing::Values(NoSoundCase{"DisplayWithSoundOff", false, false},
                                           NoSoundCase{"WindowWithSoundOn", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostSoundTest, TheNextSessionStartsWithoutARequest) {
  makeHost();
  host->setShareSound(true);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::desk, kAudioNext);
  ASSERT_TRUE(host->wantsAudio());
  viewer->endStream();
  settle();
  EXPECT_FALSE(host->wantsAudio());

  auto next = startListening();
  ASSERT_TRUE(next);
  auto newViewer = connectViewer(*next);
  ASSERT_TRUE(produceSound());
  EXPECT_TRUE(sounds(*newViewer).empty());
  send(*newViewer, MessageKind::desk, kAudioNext);
  ASSERT_TRUE(produceSound());
  EXPECT_EQ(sounds(*newViewer).size(), 1u);
}

}  // namespace
}  // namespace tessline::host::testing
