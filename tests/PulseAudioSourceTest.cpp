// PulseAudioSource against a private PulseAudio server with one null sink: a 1 kHz tone played
// into the sink comes back from its monitor, through the core's converter, as 4800-byte chunks
// of 24 kHz samples with the tone's frequency.
#include "platform/linux/PulseAudioSource.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/SoundChunker.h"
#include "platform/fake/FakeLoop.h"

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` through the shell with exactly `environment`; output goes to `log`.
pid_t spawn(const std::string& command, const std::vector<std::string>& environment, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const std::string line = "exec " + command + " >>" + log.string() + " 2>&1";
    execle("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr), env.data());
    _exit(127);
  }
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL after two seconds.
void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// A mono 16-bit WAV file of a sine tone.
void writeTone(const fs::path& path, double frequency, double seconds, int rate = 48000) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(0.5 * 32767 * std::sin(2 * M_PI * frequency * i / rate)))));
  }
}

std::vector<std::int16_t> samplesOf(const Bytes& chunk) {
  std::vector<std::int16_t> values;
  for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
    values.push_back(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)));
  }
  return values;
}

double rms(const std::vector<std::int16_t>& values) {
  double sum = 0;
  for (auto v : values) sum += double(v) * v;
  return values.empty() ? 0 : std::sqrt(sum / values.size());
}

int zeroCrossings(const std::vector<std::int16_t>& values) {
  int crossings = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if ((values[i - 1] < 0) != (values[i] < 0)) ++crossings;
  }
  return crossings;
}

class PulseAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("pulseaudio")) GTEST_SKIP() << "the pulseaudio program is not installed";
    dir_ = fs::temp_directory_path() / ("tessline-pulse-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    socket_ = (dir_ / "native").string();
    // Its own home and runtime directory, no X display and no D-Bus: nothing of the machine's.
    environment_ = {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                    "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    server_ = spawn("pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --system=no "
                    "--log-target=stderr "
                    "-L 'module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1' "
                    "-L 'module-null-sink sink_name=tessline_test'",
                    environment_, dir_ / "server.log");
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socket_)) << "the private server did not start";
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  }

  void TearDown() override {
    end(player_);
    end(server_);
    unsetenv("PULSE_SERVER");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void play(const fs::path& wav) {
    player_ = spawn("paplay --server=unix:" + socket_ + " --device=tessline_test " + wav.string(),
                    environment_, dir_ / "player.log");
  }

  fs::path dir_;
  std::string socket_;
  std::vector<std::string> environment_;
  pid_t server_ = 0;
  pid_t player_ = 0;
};

TEST_F(PulseAudioSourceTest, ToneComesBackAsChunksWithItsFrequency) {
  writeTone(dir_ / "tone.wav", 1000, 2.0);

  fake::FakeLoop loop;
  std::vector<Bytes> chunks;  // main thread (the test's) only
  std::atomic<int> samples{0};
  std::atomic<bool> wrongFormat{false};
  capture::SoundChunker chunker([&loop, &chunks](Bytes chunk) {
    loop.post([&chunks, chunk = std::move(chunk)] { chunks.push_back(chunk); });
  });
  PulseAudioSource source;
  const auto error = source.start([&](AudioSample sample) {
    ++samples;
    if (!capture::SoundChunker::accepts(sample)) wrongFormat = true;
    chunker.append(sample);
  });
  ASSERT_FALSE(error) << error->description;
  EXPECT_EQ(source.device(), "tessline_test.monitor");

  play(dir_ / "tone.wav");
  // Until the tone has played out and a little silence followed it: about 25 chunks.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int loud = 0;
  bool quietAfterTone = false;
  while (std::chrono::steady_clock::now() < deadline && !quietAfterTone) {
    std::this_thread::sleep_for(20ms);
    loop.runUntilIdle();
    loud = 0;
    for (const auto& chunk : chunks) {
      if (rms(samplesOf(chunk)) > 8000) ++loud;
      else if (loud > 10) quietAfterTone = true;
    }
  }
  source.stop();
  loop.runUntilIdle();

  EXPECT_FALSE(wrongFormat) << "the server delivered something other than 48 kHz mono";
  EXPECT_GT(samples.load(), 0);
  ASSERT_TRUE(quietAfterTone) << chunks.size() << " chunks, " << loud << " with the tone";
  for (const auto& chunk : chunks) ASSERT_EQ(chunk.size(), 4800u);

  // The chunks wholly inside the tone (the first and last loud ones may hold its edges):
  // 1 kHz over 100 ms is 100 periods, 200 zero crossings.
  std::vector<int> crossings;
  for (const auto& chunk : chunks) {
    const auto values = samplesOf(chunk);
    if (rms(values) > 8000) crossings.push_back(zeroCrossings(values));
  }
  ASSERT_GE(crossings.size(), 12u);
  for (std::size_t i = 1; i + 1 < crossings.size(); ++i) {
    EXPECT_NEAR(crossings[i], 200, 4) << "loud chunk " << i;
  }
}

TEST_F(PulseAudioSourceTest, NoSamplesAfterStop) {
  std::atomic<int> samples{0};
  PulseAudioSource source;
  ASSERT_FALSE(source.start([&](AudioSample) { ++samples; }));
  for (int i = 0; i < 300 && samples == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(samples.load(), 0) << "the null sink's monitor delivers silence while nothing plays";

  source.stop();
  const int afterStop = samples;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(samples.load(), afterStop);
  source.stop();  // twice is harmless

  EXPECT_TRUE(source.start([](AudioSample) {})) << "a source starts once";
}

TEST_F(PulseAudioSourceTest, MissingServerFailsAtOnce) {
  setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-such-socket").string()).c_str(), 1);
  PulseAudioSource source;
  const auto began = std::chrono::steady_clock::now();
  const auto error = source.start([](AudioSample) { FAIL() << "no samples without a server"; });
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->description.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

}  // namespace
}  // namespace tessline::platform::desktop
