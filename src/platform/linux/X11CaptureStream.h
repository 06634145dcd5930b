#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/CaptureService.h"
#include "platform/linux/CaptureStreamBase.h"

namespace tessline::platform::desktop {

// The pixel threads of one capture service. The service stops them and waits for them when it
// goes, so that no thread outlives the main loop it posts to (a stream whose owner dropped it in
// the middle of a start or a stop is otherwise still running when the program ends).
class CaptureThreads {
 public:
  // Registers a running thread with the way to tell it to quit; the id goes to `finished`.
  std::uint64_t started(std::function<void()> quit);
  void finished(std::uint64_t id);
  // Tells every running thread to quit and waits until all have finished, at most `limit`.
  void quitAndWait(Duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t lastID_ = 0;
  std::map<std::uint64_t, std::function<void()>> running_;
};

// One capture of a display (a RandR monitor of the root window) or of one window, on its own
// pixel worker thread with its own X connection.
//
// The parts: the stream's worker (command queue, thread, pacing, scaling to the output size),
// one source per kind of content (a display without the host's own windows,
// X11ComposedDisplaySource, or as it stands where the server cannot compose, X11DisplaySource;
// one window, X11WindowSource), an X11CursorCompositor
// that wraps the source exactly while `showsCursor` is set, and the one X11ShmFrame the pictures
// are read into (MIT-SHM; plain XGetImage where the server is not local). A sample is made at
// most once per `minimumFrameInterval` and only when the source says something changed since
// the last one (XDamage for the content; the pointer position and XFixes cursor changes for the
// cursor). An unchanged screen produces no sample. Each sample names the rows that changed
// since the last one (the damage rectangles, widened by the scaler's reach when the picture is
// scaled, and the cursor's old and new rows when it moved or changed), so that the encoder can keep
// the others; when few rows changed, only those are read (MIT-SHM bands into the kept frame). Audio outputs are accepted but never fed:
// sound comes from its own path. `captureResolution` and `queueDepth` need nothing here
// (pictures are read at native pixels and handed on one at a time).
//
// The stream ends by itself (StopHandler) when its window is destroyed or its monitor goes away.
// Everything else follows CaptureStream's contract.
class X11CaptureStream final : public CaptureStreamBase {
 public:
  struct Source {
    ContentFilter::Kind kind = ContentFilter::Kind::display;
    DisplayID display = 0;      // the monitor's name atom (see X11Displays)
    unsigned long window = 0;  // X window
    unsigned long ownProcess = 0;  // display sources leave this process's windows out
  };

  X11CaptureStream(MainLoop& loop, std::string displayName, Source source, CaptureSettings settings,
                   CaptureService::StopHandler onStopWithError, std::shared_ptr<CaptureThreads> threads);
  ~X11CaptureStream() override;
  X11CaptureStream(const X11CaptureStream&) = delete;
  X11CaptureStream& operator=(const X11CaptureStream&) = delete;

 private:
  class Worker;

  void begin(ScreenHandler screen, Completion completion) override;
  void reconfigure(const CaptureSettings& settings, Completion completion) override;
  void end(Completion completion) override;

  std::shared_ptr<Worker> worker_;
  std::shared_ptr<CaptureThreads> threads_;
  std::thread thread_;
};

}  // namespace tessline::platform::desktop
