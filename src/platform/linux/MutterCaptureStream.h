#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

#include "platform/CaptureService.h"
#include "platform/Geometry.h"
#include "platform/linux/CaptureStreamBase.h"

namespace tessline::platform::desktop {

class MutterLiveSession;
class MutterScreenCastSession;
class PipeWireScreenStream;

// Where a recording's monitor lies in the global space, and whom it tells (see below).
struct MutterCaptureLink {
  std::shared_ptr<MutterLiveSession> live;  // none: a recording for pictures only
  Rect bounds;
  double pixelsPerPoint = 1;
};

// One capture of a monitor of a GNOME Wayland session: Mutter records the monitor
// (MutterScreenCastSession) and the pictures come over PipeWire (PipeWireScreenStream, whose
// thread is the stream's pixel thread). The pointer is drawn in by Mutter when `showsCursor` is
// set at the start; a later change of that setting takes effect at the next start. Audio outputs
// are accepted but never fed: sound comes from its own path.
//
// While it runs, the recording is the one input goes to and the pointer is read from: it attaches
// to `live` with the monitor's place in the global space (`bounds`, `pixelsPerPoint`).
//
// The stream ends by itself (StopHandler) when Mutter closes the session or the node goes.
// Everything else follows CaptureStream's contract.
class MutterCaptureStream final : public CaptureStreamBase {
 public:
  using Link = MutterCaptureLink;

  // `connector` empty: the primary monitor.
  MutterCaptureStream(MainLoop& loop, QDBusConnection bus, QString connector, CaptureSettings settings,
                      CaptureService::StopHandler onStopWithError, Link link = {});
  ~MutterCaptureStream() override;
  MutterCaptureStream(const MutterCaptureStream&) = delete;
  MutterCaptureStream& operator=(const MutterCaptureStream&) = delete;

 private:
  enum class State { idle, starting, running, stopped };

  void begin(ScreenHandler screen, Completion completion) override;
  void reconfigure(const CaptureSettings& settings, Completion completion) override;
  void end(Completion completion) override;
  void started(std::uint32_t node);
  void finishStart(std::optional<Error> error);
  void tearDown();

  QDBusConnection bus_;
  const QString connector_;
  CaptureSettings settings_;
  CaptureService::StopHandler onStopWithError_;
  Link link_;
  ScreenHandler screenHandler_;

  State state_ = State::idle;
  Completion startCompletion_;
  Completion stopCompletion_;  // a stop asked for while the start is under way
  std::unique_ptr<MutterScreenCastSession> session_;
  std::unique_ptr<PipeWireScreenStream> pictures_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessline::platform::desktop
