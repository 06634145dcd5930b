#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewerOptions.h"
#include "pairing/DeviceKey.h"
#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "protocol/Channel.h"

namespace tessline::viewer {

// One viewer connection: connects with the pre-shared key, pulls pictures one `next` at a time
// (and sound chunks one `audioNext` at a time), sends the queued input and desk requests after
// the first picture, switches the desktop size once the session info offers the one asked for,
// prints what the host says, and measures. Main loop only.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
 public:
  struct Figures {
    int pictures = 0;
    int soundChunks = 0;
    int deskReplies = 0;
    int statuses = 0;
    double seconds = 0;          // from the first `next` to the last picture
    double picturesPerSecond = 0;
    double latencyP50 = 0, latencyP99 = 0;  // `next` → picture, milliseconds
    double bytesPerSecond = 0;
    std::uint64_t bytes = 0;
  };
  // `ok` false: the run did not get everything asked for; `message` says what happened.
  using Done = std::function<void(bool ok, std::string message)>;

  // `deviceKey` proves this device on the Apple Account route; `signer`, when set, signs instead
  // (a proof the host must refuse).
  static std::shared_ptr<ViewerSession> make(platform::MainLoop& loop, platform::Network& network,
                                             ViewerOptions options, Done done,
                                             std::shared_ptr<const pairing::DeviceKey> deviceKey = nullptr,
                                             std::shared_ptr<const pairing::DeviceKey> signer = nullptr);
  void start();
  const Figures& figures() const { return figures_; }
  // The host let this viewer in: the handshake passed and, on the routes that admit before the
  // session, the first status came. The figures mean something only then.
  bool admitted() const { return pulling_; }

 private:
  struct Token {};

 public:
  ViewerSession(Token, platform::MainLoop& loop, platform::Network& network, ViewerOptions options, Done done);

 private:
  void connectionStateChanged(platform::Connection::State state, std::optional<Error> error);
  void message(protocol::MessageKind kind, Bytes payload);
  void status(const Bytes& payload);
  void picture(Bytes payload);
  void beginPulling();
  // The route admits this viewer before its session: nothing is pulled until the first status.
  bool admittedFirst() const { return options_.account || options_.remote; }
  void answerChallenge(const Bytes& payload);
  void requestPicture();
  void stall();
  void sendQueued();
  void finishIfComplete();
  void finish(bool ok, std::string message);
  void save(const std::string& name, const Bytes& bytes, bool append);

  platform::MainLoop& loop_;
  platform::Network& network_;
  ViewerOptions options_;
  Done done_;
  std::shared_ptr<const pairing::DeviceKey> deviceKey_, signer_;
  bool pulling_ = false;
  std::shared_ptr<platform::Connection> connection_;
  std::shared_ptr<protocol::Channel> channel_;
  platform::TaskHandle deadline_;
  platform::TaskHandle stallAsks_;
  bool finished_ = false;
  bool sentQueued_ = false;
  bool completing_ = false;
  std::optional<std::int32_t> chosenMode_;  // the desktop size asked for
  bool chosenModeActive_ = false;
  std::optional<platform::TimePoint> firstRequest_, nextSentAt_;
  std::vector<double> latencies_;
  Figures figures_;
};

}  // namespace tessline::viewer
