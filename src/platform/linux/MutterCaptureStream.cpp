/*
 * Runs one monitor recording from start to stop. begin opens a screen cast session, whose node
 * leads to started, which opens the PipeWire stream; finishStart then settles the state and
 * answers the caller. An end that arrives during the start is held until finishStart. Teardown
 * asked for inside a session callback is posted to the loop, because the session cannot be
 * destroyed while it is calling.
 */
#include "platform/linux/MutterCaptureStream.h"

#include "platform/linux/MutterLiveSession.h"
#include "platform/linux/MutterScreenCastSession.h"
#include "platform/linux/PipeWireScreenStream.h"

namespace tessline::platform::desktop {

MutterCaptureStream::MutterCaptureStream(MainLoop& loop, QDBusConnection bus, QString connector,
                                         CaptureSettings settings, CaptureService::StopHandler onStopWithError,
                                         Link link)
    : CaptureStreamBase(loop),
      bus_(std::move(bus)),
      connector_(std::move(connector)),
      settings_(std::move(settings)),
      onStopWithError_(std::move(onStopWithError)),
      link_(std::move(link)) {}

// Clearing the shared flag turns teardowns still queued on the loop into no-ops; they hold their
// own copy of it and test it before touching the stream.
MutterCaptureStream::~MutterCaptureStream() {
  *alive_ = false;
  tearDown();
}

void MutterCaptureStream::begin(ScreenHandler screen, Completion completion) {
  screenHandler_ = std::move(screen);
  state_ = State::starting;
  startCompletion_ = std::move(completion);
  // The pointer's place is of use only to a recording that tells it on.
  using Cursor = MutterScreenCastSession::Cursor;
  // A cursor drawn into the picture wins, even with a live session. Without it, the live session
  // gets the position as metadata; with neither, the cursor is hidden.
  const Cursor cursor = settings_.showsCursor ? Cursor::embedded : link_.live ? Cursor::metadata : Cursor::hidden;
  session_ = std::make_unique<MutterScreenCastSession>(bus_, connector_, cursor);
  session_->start({
      .onNode = [this](std::uint32_t node) { started(node); },
      .onFailed = [this](std::string description) { finishStart(Error{std::move(description)}); },
      .onClosed =
          [this] {
            // Tested before the state changes, so only a recording that was running reports its
            // end here.
            if (state_ == State::running && onStopWithError_) onStopWithError_(Error{"The screen recording ended."});
            state_ = State::stopped;
            // Inside the session's own callback: it goes on a later turn.
            loop_.post([alive = alive_, this] {
              if (*alive) tearDown();
            });
          },
  });
}

void MutterCaptureStream::started(std::uint32_t node) {
  // Runs on the PipeWire thread; the stop handler may run on any thread, at most once.
  auto ended = [onStop = onStopWithError_, once = std::make_shared<bool>(false)](std::string text) {
    // The flag sits behind a shared pointer so that copies of this callback see the same value.
    if (*once || !onStop) return;
    *once = true;
    onStop(Error{std::move(text)});
  };
  PipeWireScreenStream::CursorHandler cursor;
  // Captures the live session and not the stream.
  if (link_.live) cursor = [live = link_.live](int x, int y) { live->setCursor(x, y); };
  auto opened = PipeWireScreenStream::open(node, settings_, screenHandler_, std::move(ended), std::move(cursor));
  if (!opened) return finishStart(opened.error());
  pictures_ = std::move(*opened);
  if (link_.live) {
    // Registered under `this`, the same key tearDown uses to detach.
    link_.live->attach(this, {session_->remoteDesktopPath(), session_->streamPath(), link_.bounds,
                              link_.pixelsPerPoint});
  }
  finishStart(std::nullopt);
}

void MutterCaptureStream::finishStart(std::optional<Error> error) {
  Completion completion = std::move(startCompletion_);
  // The session object is inside its own callback here: it goes on a later turn.
  if (error || stopCompletion_) {
    // A stop asked for during the start also lands here, even when the start succeeded: the start
    // is answered without an error, then the stop, and the teardown follows on a later turn.
    state_ = State::stopped;
    loop_.post([alive = alive_, this] {
      if (*alive) tearDown();
    });
  } else {
    state_ = State::running;
  }
  answer(std::move(completion), error);
  if (stopCompletion_) answer(std::move(stopCompletion_), std::nullopt);
}

// Feeding stops before the session goes: live link first, then pictures, then session. This can
// run more than once, for example from end and again from the destructor, so each step must stand
// repeating.
void MutterCaptureStream::tearDown() {
  if (link_.live) link_.live->detach(this);
  pictures_.reset();  // the pixel thread has ended when this returns
  session_.reset();
}

void MutterCaptureStream::reconfigure(const CaptureSettings& settings, Completion completion) {
  // `pictures_` is set only once a node has been opened, so settings cannot be changed during the
  // start.
  if (state_ != State::running || !pictures_) {
    return answer(std::move(completion), Error{"The capture is not running."});
  }
  settings_ = settings;
  pictures_->updateSettings(settings);
  answer(std::move(completion), std::nullopt);
}

void MutterCaptureStream::end(Completion completion) {
  if (state_ == State::starting) {
    // There may be no stream to take down yet; finishStart finds this completion and answers it
    // after the one for the start.
    stopCompletion_ = std::move(completion);
    return;
  }
  // Reached in any state but starting, so ending a stream that has already stopped also answers
  // without an error.
  state_ = State::stopped;
  tearDown();
  answer(std::move(completion), std::nullopt);
}

}  // namespace tessline::platform::desktop
