#include "platform/linux/SoundCaptureService.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/FakeCapture.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::platform::desktop {
namespace {

using fake::FakeCaptureStream;

// The story of each recorder, with what the picture stream was doing at that moment.
struct Journal {
  std::vector<std::string> entries;
  CaptureStream::AudioHandler handler;  // the one the last recorder was started with
  std::optional<Error> startError;      // what the next recorder's start answers
  bool holdStart = false;               // the start answers only at `finishStart`
  SoundCaptureService::Recorder::Started pendingStart;

  void finishStart() {
    if (auto started = std::exchange(pendingStart, nullptr)) started(startError);
  }
};

// Answers its start on the loop, as a recorder that starts on a thread of its own does.
class FakeRecorder final : public SoundCaptureService::Recorder {
 public:
  FakeRecorder(Journal& journal, const fake::FakeCapture& pictures, fake::FakeLoop& loop)
      : journal_(journal), pictures_(pictures), loop_(loop) {}

  void start(CaptureStream::AudioHandler handler, Started started) override {
    journal_.entries.push_back("record" + pictureState());
    if (!journal_.startError) journal_.handler = std::move(handler);
    if (journal_.holdStart) {
      journal_.pendingStart = std::move(started);
      return;
    }
    loop_.post([started = std::move(started), error = journal_.startError] { started(error); });
  }
  void stop() override {
    journal_.entries.push_back("stop recording" + pictureState());
    journal_.handler = nullptr;
  }

 private:
  std::string pictureState() const {
    const FakeCaptureStream* stream = pictures_.lastStream();
    if (!stream) return "";
    return stream->stopCalls > 0 ? " (picture stopping)" : stream->running() ? " (picture running)" : " (picture not running)";
  }

  Journal& journal_;
  const fake::FakeCapture& pictures_;
  fake::FakeLoop& loop_;
};

class SoundCaptureServiceTest : public ::testing::Test {
 protected:
  SoundCaptureServiceTest() {
    pictures->addDisplay(1, Rect{0, 0, 1280, 800}, 1);
    pictures->addWindow(7, Rect{10, 10, 400, 300}, 1);
  }

  std::shared_ptr<CaptureStream> makeStream(bool withAudio) {
    auto filter = service.displayFilter(1, {});
    EXPECT_TRUE(filter);
    CaptureSettings settings;
    settings.capturesAudio = withAudio;
    auto stream = service.makeStream(*filter, settings, nullptr);
    EXPECT_FALSE(stream->addScreenOutput([this](ScreenSample) { ++pictureSamples; }));
    if (withAudio) EXPECT_FALSE(stream->addAudioOutput([this](AudioSample sample) { heard.push_back(sample); }));
    return stream;
  }

  // Starts `stream` and lets its completion run; the start's answer.
  std::optional<Error> start(CaptureStream& stream) {
    std::optional<std::optional<Error>> answer;
    stream.start([&](std::optional<Error> error) { answer = error; });
    loop.runUntilIdle();
    EXPECT_TRUE(answer) << "the start never completed";
    return answer.value_or(std::nullopt);
  }

  FakeCaptureStream& inner() { return *pictures->lastStream(); }

  fake::FakeLoop loop;
  std::shared_ptr<fake::FakeCapture> pictures = std::make_shared<fake::FakeCapture>(loop);
  Journal journal;
  int recordersMade = 0;
  SoundCaptureService service{pictures, [this] {
                                ++recordersMade;
                                return std::make_unique<FakeRecorder>(journal, *pictures, loop);
                              }};
  int pictureSamples = 0;
  std::vector<AudioSample> heard;
};

TEST_F(SoundCaptureServiceTest, RecordsAfterThePictureStartsAndStopsBeforeThePictureStops) {
  auto stream = makeStream(true);
  EXPECT_FALSE(inner().hasAudioOutput()) << "the picture stream is never asked for sound";
  inner().script.holdStart = true;
  std::optional<std::optional<Error>> started;
  stream->start([&](std::optional<Error> error) { started = error; });
  loop.runUntilIdle();
  EXPECT_TRUE(journal.entries.empty()) << "recording before the picture runs";

  inner().completeStart();
  loop.runUntilIdle();
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, std::nullopt);
  EXPECT_EQ(journal.entries, std::vector<std::string>{"record (picture running)"});

  // The recorder feeds the stream's audio output; the picture flows as before.
  ASSERT_TRUE(journal.handler);
  journal.handler(AudioSample{{0.25f, -0.25f}, 48000, 1});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard.front().samples, (std::vector<float>{0.25f, -0.25f}));
  EXPECT_TRUE(inner().deliver(ScreenSample{}));
  EXPECT_EQ(pictureSamples, 1);

  bool stopped = false;
  stream->stop([&](std::optional<Error> error) {
    EXPECT_EQ(error, std::nullopt);
    stopped = true;
  });
  loop.runUntilIdle();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"record (picture running)", "stop recording (picture running)"}));
  EXPECT_EQ(inner().stopCalls, 1);
  EXPECT_EQ(recordersMade, 1);
}

// The session promises sound: without a sound server the start fails with the server's words,
// and the picture that had started is stopped again.
TEST_F(SoundCaptureServiceTest, WithoutASoundServerTheStartFailsAndThePictureStops) {
  journal.startError = Error{"Connection refused"};
  auto stream = makeStream(true);
  EXPECT_EQ(start(*stream), Error{"Connection refused"});
  EXPECT_FALSE(inner().running());
  EXPECT_EQ(inner().stopCalls, 1);
  EXPECT_EQ(journal.entries, std::vector<std::string>{"record (picture running)"})
      << "a recorder that never started is not stopped";
}

// The recorder's start does not hold the loop: the stream's start completes only once it answers,
// and a stop meanwhile ends the start without sound and stops the recorder.
TEST_F(SoundCaptureServiceTest, TheStartCompletesWhenTheRecorderAnswersAndAStopMeanwhileEndsIt) {
  journal.holdStart = true;
  auto stream = makeStream(true);
  std::optional<std::optional<Error>> started;
  stream->start([&](std::optional<Error> error) { started = error; });
  loop.runUntilIdle();
  EXPECT_FALSE(started) << "complete before the recorder answered";
  EXPECT_TRUE(inner().running());
  journal.finishStart();
  loop.runUntilIdle();
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, std::nullopt);

  started.reset();
  auto second = makeStream(true);
  second->start([&](std::optional<Error> error) { started = error; });
  loop.runUntilIdle();
  ASSERT_FALSE(started);
  second->stop({});
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, std::nullopt);
  journal.finishStart();  // the late answer of a stopped recorder changes nothing
  loop.runUntilIdle();
  EXPECT_EQ(journal.entries.back(), "stop recording (picture running)");
}

TEST_F(SoundCaptureServiceTest, NoRecorderWithoutAnAudioOutputOrARunningPicture) {
  // No audio output: a picture-only stream.
  auto silent = makeStream(false);
  EXPECT_EQ(start(*silent), std::nullopt);
  EXPECT_EQ(recordersMade, 0);
  silent->stop({});
  loop.runUntilIdle();

  // The picture fails to start: no sound either, and the failure is the picture's.
  pictures->streamScript.startError = Error{"The display is not attached."};
  auto failing = makeStream(true);
  EXPECT_EQ(start(*failing), Error{"The display is not attached."});
  EXPECT_EQ(recordersMade, 0);
  pictures->streamScript.startError.reset();

  // Stopped while its start is under way: the late start records nothing.
  pictures->streamScript.holdStart = true;
  auto abandoned = makeStream(true);
  abandoned->start({});
  abandoned->stop({});
  inner().completeStart();
  loop.runUntilIdle();
  EXPECT_EQ(recordersMade, 0);
  EXPECT_EQ(inner().stopCalls, 1);

  // Dropped while its start is under way: the start completion still comes and records nothing.
  auto dropped = makeStream(true);
  dropped->start({});
  dropped.reset();
  inner().completeStart();
  loop.runUntilIdle();
  EXPECT_EQ(recordersMade, 0);
  EXPECT_TRUE(journal.entries.empty());
}

TEST_F(SoundCaptureServiceTest, DroppingARunningStreamStopsTheRecorder) {
  auto stream = makeStream(true);
  ASSERT_EQ(start(*stream), std::nullopt);
  ASSERT_TRUE(journal.handler);
  stream.reset();
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"record (picture running)", "stop recording (picture running)"}));
  EXPECT_FALSE(journal.handler);
}

TEST_F(SoundCaptureServiceTest, TakesOneAudioOutputAndOnlyBeforeTheStart) {
  auto stream = makeStream(true);
  EXPECT_TRUE(stream->addAudioOutput([](AudioSample) {})) << "a second audio output";
  auto late = makeStream(false);
  ASSERT_EQ(start(*late), std::nullopt);
  EXPECT_TRUE(late->addAudioOutput([](AudioSample) {})) << "an audio output after the start";
}

TEST_F(SoundCaptureServiceTest, FiltersAndConfigurationAreThePictures) {
  EXPECT_EQ(service.windowFilter(7)->contentRect, (Rect{10, 10, 400, 300}));
  EXPECT_FALSE(service.windowFilter(8));
  EXPECT_FALSE(service.displayFilter(2, {}));
  auto stream = makeStream(true);
  ASSERT_EQ(start(*stream), std::nullopt);
  CaptureSettings smaller;
  smaller.width = 640;
  smaller.height = 400;
  std::optional<std::optional<Error>> updated;
  stream->updateConfiguration(smaller, [&](std::optional<Error> error) { updated = error; });
  loop.runUntilIdle();
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, std::nullopt);
  EXPECT_EQ(inner().configurations.back(), smaller);
}

}  // namespace
}  // namespace tessline::platform::desktop
