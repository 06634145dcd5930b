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
#include "support/Tone.h"

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell's own lookup decides: std::system returns 0 only when "command -v" finds the program
// on this process's PATH.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` through the shell with exactly `environment`; output goes to `log`.
pid_t spawn(const std::string& command, const std::vector<std::string>& environment, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    // These pointers borrow the strings in `environment`, which stay valid in the child's copy of
    // memory until execle replaces it. The array must end in a null pointer.
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    // With exec the shell becomes the command, so the pid returned here is the program's own and
    // end() signals it directly, not a shell in front of it.
    const std::string line = "exec " + command + " >>" + log.string() + " 2>&1";
    execle("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr), env.data());
    // Reached only when execle fails. _exit leaves without running the test program's exit
    // handlers in the child.
    _exit(127);
  }
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL after two seconds.
void end(pid_t& pid) {
  // Zero means nothing was started or it has already ended, and -1 is a failed fork. Passing
  // either to kill would signal a whole group of processes.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 200 polls of 10 ms make the two seconds. waitpid with WNOHANG returns 0 while the child still
  // runs, and its pid once it is reaped.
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

using tessline::testing::rms;
using tessline::testing::samplesOf;
using tessline::testing::writeTone;
using tessline::testing::zeroCrossings;

// Each test gets a server of its own, reached by the source through PULSE_SERVER and by the player
// through an explicit --server.
class PulseAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("pulseaudio")) GTEST_SKIP() << "the pulseaudio program is not installed";
    // The process id keeps concurrent runs apart; leftovers under a reused id are cleared first.
    dir_ = fs::temp_directory_path() / ("tessline-pulse-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    socket_ = (dir_ / "native").string();
    // Its own home and runtime directory, no X display and no D-Bus: nothing of the machine's.
    environment_ = {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                    "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    // -n skips the default startup script, so only the two modules named here are loaded, and the
    // negative idle time keeps the server up while no client is connected.
    server_ = spawn("pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --system=no "
                    "--log-target=stderr "
                    "-L 'module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1' "
                    "-L 'module-null-sink sink_name=tessline_test'",
                    environment_, dir_ / "server.log");
    // spawn returns before the server listens, so wait up to five seconds for its socket to
    // appear.
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socket_)) << "the private server did not start";
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  }

  void TearDown() override {
    // The player is a client of the server, so it ends first. The directory goes last because both
    // log into it. After a skip the pids are 0 and dir_ is empty, so nothing is touched.
    end(player_);
    end(server_);
    unsetenv("PULSE_SERVER");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Returns at once while the tone plays on. player_ holds one pid, so call this once per test.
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
  // Chunks reach the vector only when the test's thread runs the loop, so the vector needs no lock
  // whichever thread delivers the samples.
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
    // Recounted from the first chunk on every pass. Silence before the tone is ignored because
    // `loud` is still 0: 5 quiet chunks, 20 loud and 1 quiet end the wait at the 26th.
    for (const auto& chunk : chunks) {
      if (rms(samplesOf(chunk)) > 8000) ++loud;
      else if (loud > 10) quietAfterTone = true;
    }
  }
  // Stop first, then drain the loop, so that chunks already posted are counted in the checks
  // below.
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
  // Twelve loud chunks leave at least ten to check once the first and last are dropped.
  ASSERT_GE(crossings.size(), 12u);
  for (std::size_t i = 1; i + 1 < crossings.size(); ++i) {
    // A margin of 4 in 200 crossings allows 2 percent, or 980 to 1020 Hz.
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
  // Read only after stop() has returned, so a callback arriving in the next 200 ms would change
  // the count.
  const int afterStop = samples;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(samples.load(), afterStop);
  source.stop();  // twice is harmless

  // start() returns an error when it fails, so true here means the second start was refused.
  EXPECT_TRUE(source.start([](AudioSample) {})) << "a source starts once";
}

TEST_F(PulseAudioSourceTest, MissingServerFailsAtOnce) {
  // Replaces the address set by SetUp, whose server is still running, with a path where nothing
  // listens. TearDown unsets the variable either way.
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
