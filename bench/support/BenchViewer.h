#pragma once

// What the benches that pull pictures over a real connection share: the viewer's pull loop on a
// ready connection, the figures it gathers, and the little helpers around them.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "protocol/Channel.h"
#include "protocol/ScalarPayloads.h"

namespace tessline::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The folder of the running program, where the programs it drives are built.
inline std::string ownDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string text = path;
  return text.substr(0, text.rfind('/'));
}

// utime + stime of the whole process from /proc, in clock ticks.
inline double tickCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  if (values.size() < 13) return 0;
  // Fields 14 and 15 of the file; the list starts at field 3.
  return static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of the whole process, its ended threads included, in seconds: its CPU-time clock,
// in nanoseconds (the 10 ms ticks of /proc/PID/stat made a short run's figure ±0.1 ms a picture),
// or those ticks when the clock can't be had.
inline double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &now) == 0)
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  return tickCpuSeconds(pid);
}

inline std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A viewer pulling pictures over `connection` once it is ready: it sends `first` (what its route
// wants before anything else), asks for pictures at `edge`, then asks for the next one
// `interval` after each arrives (at once when zero). `onPicture` gets each picture and the
// time from its `next`; it returns false to stop asking. `afterAsking`, when set, gets the
// picture once the next one has been asked for: work there does not hold the request back.
// `onEnd` hears the connection's end or failure. Main loop only; the pull holds its loop and callbacks by reference to its owner.
class PicturePull {
 public:
  using OnPicture = std::function<bool(const Bytes& jpeg, double latencyMs)>;

  PicturePull(platform::MainLoop& loop, int edge, platform::Duration interval,
              std::vector<std::pair<protocol::MessageKind, Bytes>> first = {})
      : loop_(loop), edge_(edge), interval_(interval), first_(std::move(first)) {}

  ~PicturePull() { close(); }

  void start(std::shared_ptr<platform::Connection> connection, OnPicture onPicture, std::function<void()> onEnd,
             std::function<void(const Bytes&)> afterAsking = nullptr) {
    connection_ = std::move(connection);
    onPicture_ = std::move(onPicture);
    onEnd_ = std::move(onEnd);
    afterAsking_ = std::move(afterAsking);
    connection_->setStateHandler([this](platform::Connection::State state, std::optional<Error>) {
      using State = platform::Connection::State;
      if (state == State::failed || state == State::cancelled) return end();
      if (state == State::ready && !channel_) open();
    });
    connection_->start();
  }

  void close() {
    pending_.cancel();
    if (channel_) {
      channel_->setOnEnd(nullptr);
      channel_->close();
      channel_.reset();
    }
    if (connection_) connection_->setStateHandler(nullptr);
  }

 private:
  void open() {
    using protocol::MessageKind;
    channel_ = protocol::Channel::make(connection_, {MessageKind::frame, MessageKind::status, MessageKind::deskReply,
                                                     MessageKind::sound, MessageKind::pointer, MessageKind::proof});
    channel_->setOnMessage([this](MessageKind kind, Bytes payload) {
      if (kind == MessageKind::frame) picture(payload);
    });
    channel_->setOnEnd([this] { end(); });
    channel_->start();
    for (const auto& [kind, payload] : first_) channel_->send(kind, payload);
    if (auto payload = protocol::writeCaptureSize(edge_)) channel_->send(MessageKind::captureSize, *payload);
    askForNext();
  }

  void askForNext() {
    nextSentAt_ = Clock::now();
    channel_->send(protocol::MessageKind::next, {});
  }

  void picture(const Bytes& jpeg) {
    const double latency = nextSentAt_ ? ms(Clock::now() - *nextSentAt_) : 0;
    nextSentAt_.reset();
    if (!onPicture_(jpeg, latency)) return;
    if (interval_ <= platform::Duration::zero()) askForNext();
    else pending_ = loop_.after(interval_, [this] { askForNext(); });
    if (afterAsking_) afterAsking_(jpeg);
  }

  void end() {
    if (onEnd_) std::exchange(onEnd_, nullptr)();
  }

  platform::MainLoop& loop_;
  const int edge_;
  const platform::Duration interval_;
  const std::vector<std::pair<protocol::MessageKind, Bytes>> first_;
  std::shared_ptr<platform::Connection> connection_;
  std::shared_ptr<protocol::Channel> channel_;
  OnPicture onPicture_;
  std::function<void()> onEnd_;
  std::function<void(const Bytes&)> afterAsking_;
  std::optional<Clock::time_point> nextSentAt_;
  platform::TaskHandle pending_;
};

}  // namespace tessline::bench
