#include "platform/linux/X11CaptureStream.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/linux/LibyuvScaler.h"
#include "platform/linux/X11CaptureSource.h"
#include "platform/linux/X11ComposedDisplaySource.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11CursorCompositor.h"
#include "platform/linux/X11DisplaySource.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11PointerMotion.h"
#include "platform/linux/X11ShmFrame.h"
#include "platform/linux/X11WindowSource.h"

namespace tessline::platform::desktop {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The pixel thread's side of one stream: the command queue from the main loop, the thread's
// loop that paces pictures, and the scaling of each picture to the output size. What is read,
// and how, is the source's (a display or a window, wrapped in a cursor compositor while the
// cursor is drawn in); where it is read into is the one shared-memory frame. The stream handle
// talks to it only through `push`; the thread holds it by shared_ptr, so it outlives the handle
// if the handle goes first.
class X11CaptureStream::Worker {
 public:
  Worker(MainLoop& loop, std::string displayName, Source source, CaptureSettings settings,
         CaptureService::StopHandler onStopWithError)
      : loop_(loop),
        displayName_(std::move(displayName)),
        source_(source),
        settings_(std::move(settings)),
        onStopWithError_(std::move(onStopWithError)),
        wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Worker() {
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  enum class Kind { update, stop, quit };
  struct Command {
    Kind kind;
    CaptureSettings settings;
    Completion completion;
  };

  ScreenHandler screenHandler;  // set before the thread starts

  // Main loop side. Once the thread has finished, commands are answered at once.
  void push(Command command) {
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        commands_.push_back(std::move(command));
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
        return;
      }
    }
    answerLate(std::move(command));
  }

  // The thread's body.
  void run(Completion startCompletion) {
    std::optional<Error> error = setUp();
    post(std::move(startCompletion), error);
    if (!error) {
      loop();
    }
    tearDown();
    std::deque<Command> left;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      left.swap(commands_);
    }
    for (auto& command : left) answerLate(std::move(command));
    if (stopCompletion_) post(std::move(stopCompletion_), std::nullopt);
  }

 private:
  void post(Completion completion, std::optional<Error> error) {
    loop_.post([completion = std::move(completion), error = std::move(error)] {
      if (completion) completion(error);
    });
  }

  void answerLate(Command command) {
    if (command.kind == Kind::update) {
      post(std::move(command.completion), Error{"The capture is not running."});
    } else if (command.kind == Kind::stop) {
      post(std::move(command.completion), std::nullopt);
    }
  }

  std::optional<Error> setUp();
  std::unique_ptr<X11CaptureSource> makeSource();
  void followCursorSetting();
  X11CaptureSource& active() { return cursor_ ? static_cast<X11CaptureSource&>(*cursor_) : *picture_; }
  void tearDown();
  void loop();
  bool takeCommands(bool signalled);  // false: the loop ends
  void readEvents();
  void grab(const ChangedRows& rows);
  void deliver();
  void end(std::string description);

  MainLoop& loop_;
  const std::string displayName_;
  const Source source_;
  CaptureSettings settings_;
  CaptureService::StopHandler onStopWithError_;
  const int wakeFd_;

  std::mutex mutex_;  // guards commands_ and finished_
  std::deque<Command> commands_;
  bool finished_ = false;
  Completion stopCompletion_;

  // Pixel thread only. Declared in the order they are made; torn down in reverse.
  X11Connection display_;
  std::unique_ptr<X11ErrorTrap> trap_;  // no X error of ours ends the process
  X11CaptureContext context_;
  std::unique_ptr<X11CaptureSource> picture_;
  std::unique_ptr<X11CursorCompositor> cursor_;  // while the cursor is drawn in; wraps `picture_`
  std::unique_ptr<X11ShmFrame> frame_;
  bool ended_ = false;
  // What changed since the last picture handed on (a grab that finds no picture keeps it).
  ChangedRows pending_ = ChangedRows::every();
  LibyuvScaler scaler_;
  Image output_;
};

std::unique_ptr<X11CaptureSource> X11CaptureStream::Worker::makeSource() {
  if (source_.kind == ContentFilter::Kind::window) {
    return std::make_unique<X11WindowSource>(context_, source_.window);
  }
  // Without Composite and RENDER the host's own windows show; the host then shares no private
  // session (CaptureService::canLeaveOutOwnWindows).
  if (X11ComposedDisplaySource::available(display_)) {
    return std::make_unique<X11ComposedDisplaySource>(context_, source_.display, source_.ownProcess);
  }
  return std::make_unique<X11DisplaySource>(context_, source_.display);
}

std::optional<Error> X11CaptureStream::Worker::setUp() {
  display_ = X11Connection::open(displayName_);
  if (!display_) return Error{"Cannot open the X display."};
  trap_ = std::make_unique<X11ErrorTrap>(display_);
  context_.display = display_;
  context_.root = DefaultRootWindow(display_.get());
  context_.end = [this](std::string description) { end(std::move(description)); };

  int errorBase = 0;
  if (!XDamageQueryExtension(display_, &context_.damageEvent, &errorBase)) {
    return Error{"The X server has no DAMAGE extension."};
  }
  if (!XFixesQueryExtension(display_, &context_.fixesEvent, &errorBase)) {
    return Error{"The X server has no XFIXES extension."};
  }
  picture_ = makeSource();
  if (auto error = picture_->setUp()) return error;
  Visual* visual = picture_->visual();
  if (picture_->depth() < 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    return Error{"This display’s pixel format is not supported."};
  }
  frame_ = std::make_unique<X11ShmFrame>(display_, visual, picture_->depth());
  const PixelRect region = picture_->region();
  if (!frame_->resize(region.width, region.height)) return Error{"Cannot read the screen’s pixels."};
  followCursorSetting();
  if (trap_->failed()) return Error{"Cannot watch the screen for changes."};
  return std::nullopt;
}

void X11CaptureStream::Worker::followCursorSetting() {
  // A window's picture never shows the cursor.
  const bool wanted = settings_.showsCursor && source_.kind == ContentFilter::Kind::display;
  if (!wanted) {
    cursor_.reset();
  } else if (!cursor_) {
    cursor_ = std::make_unique<X11CursorCompositor>(
        context_, *picture_, X11PointerMotion::make(context_, settings_.minimumFrameInterval));
    cursor_->setUp();
  } else {
    cursor_->setPollInterval(settings_.minimumFrameInterval);
  }
}

void X11CaptureStream::Worker::tearDown() {
  if (!display_) return;
  frame_.reset();
  cursor_.reset();
  picture_.reset();
  trap_.reset();
  display_.reset();
}

void X11CaptureStream::Worker::end(std::string description) {
  if (ended_) return;
  ended_ = true;
  if (onStopWithError_) onStopWithError_(Error{std::move(description)});
}

bool X11CaptureStream::Worker::takeCommands(bool signalled) {
  // The wake-up is reset only when it rang: a command pushed since is in the queue already, and
  // its wake-up only makes the next wait return at once.
  if (signalled) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto readBytes = read(wakeFd_, &count, sizeof count);
  }
  std::deque<Command> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(commands_);
  }
  for (auto it = taken.begin(); it != taken.end(); ++it) {
    if (it->kind == Kind::update) {
      settings_ = std::move(it->settings);
      pending_.addEvery();  // another size, or the cursor in or out
      if (picture_) {
        followCursorSetting();
        picture_->markDirty();  // a picture at the new size soon
      }
      post(std::move(it->completion), std::nullopt);
      continue;
    }
    if (it->kind == Kind::stop) stopCompletion_ = std::move(it->completion);
    // Whatever came after a stop or quit is answered as late.
    std::lock_guard lock(mutex_);
    commands_.insert(commands_.begin(), std::make_move_iterator(std::next(it)),
                     std::make_move_iterator(taken.end()));
    return false;
  }
  return true;
}

void X11CaptureStream::Worker::readEvents() {
  // One read of the connection when nothing is queued yet, then what it brought; whatever comes
  // meanwhile wakes the wait.
  for (int queued = XEventsQueued(display_, QueuedAfterReading); queued > 0;
       queued = XEventsQueued(display_, QueuedAlready)) {
    XEvent event;
    XNextEvent(display_, &event);
    active().handle(event);
  }
}

void X11CaptureStream::Worker::grab(const ChangedRows& rows) {
  pending_.add(rows);
  const PixelRect region = active().region();
  const bool sameSize = region.width == frame_->width() && region.height == frame_->height();
  // Wanted, but no row changed (a window restacked where nothing shows it yet): its damage
  // brings the picture when it comes.
  if (sameSize && pending_.isNone()) return;
  if (!sameSize) {
    pending_.addEvery();
    if (!frame_->resize(region.width, region.height)) {
      end(active().unreadable());
      return;
    }
  }
  // A window caught in the middle of a resize: the next change brings a new picture. What a
  // failed read left in the frame is unknown.
  if (!active().grab(*frame_, pending_)) {
    pending_.addEvery();
    return;
  }
  deliver();
  pending_ = {};
}

void X11CaptureStream::Worker::deliver() {
  const int frameWidth = frame_->width(), frameHeight = frame_->height();
  const std::size_t stride = frame_->stride();
  const int width = settings_.width > 0 ? settings_.width : frameWidth;
  const int height = settings_.height > 0 ? settings_.height : frameHeight;
  if (width == frameWidth && height == frameHeight) {
    // Unscaled: the picture is the grabbed image itself, lent to the handler while it runs.
    Image grabbed;
    grabbed.width = width;
    grabbed.height = height;
    grabbed.stride = stride;
    grabbed.pixels = std::shared_ptr<std::uint8_t[]>(frame_->data(), [](std::uint8_t*) {});
    if (screenHandler) screenHandler(ScreenSample{true, ScreenSample::FrameStatus::complete, grabbed, pending_});
    return;
  }
  const ChangedRows changed = pending_.scaled(frameWidth, frameHeight, width, height, LibyuvScaler::reach(frameWidth, width),
                                              LibyuvScaler::reach(frameHeight, height));
  // The last picture's buffer is reused once nobody else holds it any more; then only the
  // changed rows need scaling.
  bool kept = true;
  if (output_.empty() || output_.width != width || output_.height != height || output_.pixels.use_count() > 1) {
    output_ = Image::allocate(width, height);
    kept = false;
  }
  scaler_.scale(frame_->data(), frameWidth, frameHeight, stride, output_, kept ? changed : ChangedRows::every());
  if (screenHandler) screenHandler(ScreenSample{true, ScreenSample::FrameStatus::complete, output_, changed});
}

void X11CaptureStream::Worker::loop() {
  Clock::time_point nextAllowed = Clock::now();
  const int xFd = ConnectionNumber(display_.get());
  bool signalled = true;
  for (;;) {
    if (!takeCommands(signalled)) return;
    signalled = false;
    readEvents();
    if (!ended_) {
      X11CaptureSource& source = active();
      const Clock::time_point now = Clock::now();
      // While a picture is wanted but not yet allowed, what comes in waits: the damage stays
      // unsubtracted, so the server reports only drawing outside it, and this thread sleeps
      // until then.
      if (!source.dirty() || now >= nextAllowed) source.poll(now);
      const auto held = source.notBefore();
      if (source.dirty() && now >= nextAllowed && (!held || now >= *held)) {
        const ChangedRows rows = source.changedRows();
        source.clean();
        grab(rows);
        nextAllowed = now + settings_.minimumFrameInterval;
      }
    }
    XFlush(display_);
    // Events read with a reply are in the queue already, where the wait would not see them.
    if (XEventsQueued(display_, QueuedAlready) > 0) continue;

    int timeout = -1;
    bool quiet = false;
    if (!ended_) {
      X11CaptureSource& source = active();
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> wake;
      if (source.dirty()) {
        wake = std::max(nextAllowed, source.notBefore().value_or(nextAllowed));
      } else {
        wake = source.wakeAt(now);
      }
      // Until the next picture is allowed, nothing the server sends can bring it sooner: its
      // events wait in the connection, and this thread wakes once when the interval is over
      // instead of for each of them (an idle screen, past its interval, is watched as before).
      if (now < nextAllowed) {
        quiet = true;
        wake = wake ? std::min(*wake, nextAllowed) : nextAllowed;
      }
      if (wake) {
        timeout = static_cast<int>(
            std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count()));
      }
    }
    pollfd fds[2] = {{xFd, static_cast<short>(quiet ? 0 : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    signalled = (fds[1].revents & POLLIN) != 0;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      end("The X display closed.");
      return;
    }
  }
}

std::uint64_t CaptureThreads::started(std::function<void()> quit) {
  std::lock_guard lock(mutex_);
  running_.emplace(++lastID_, std::move(quit));
  return lastID_;
}

void CaptureThreads::finished(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
  done_.notify_all();
}

void CaptureThreads::quitAndWait(Duration limit) {
  std::vector<std::function<void()>> quits;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, quit] : running_) quits.push_back(quit);
  }
  for (auto& quit : quits) quit();
  std::unique_lock lock(mutex_);
  done_.wait_for(lock, limit, [this] { return running_.empty(); });
}

X11CaptureStream::X11CaptureStream(MainLoop& loop, std::string displayName, Source source,
                                   CaptureSettings settings, CaptureService::StopHandler onStopWithError,
                                   std::shared_ptr<CaptureThreads> threads)
    : CaptureStreamBase(loop),
      worker_(std::make_shared<Worker>(loop, std::move(displayName), source, std::move(settings),
                                       std::move(onStopWithError))),
      threads_(std::move(threads)) {}

X11CaptureStream::~X11CaptureStream() {
  if (!thread_.joinable()) return;
  worker_->push({Worker::Kind::quit, {}, {}});
  // The thread owns the worker too, so letting it finish on its own is safe.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void X11CaptureStream::begin(ScreenHandler screen, Completion completion) {
  worker_->screenHandler = std::move(screen);
  std::uint64_t id = 0;
  if (threads_) {
    id = threads_->started([weak = std::weak_ptr<Worker>(worker_)] {
      if (auto worker = weak.lock()) worker->push({Worker::Kind::quit, {}, {}});
    });
  }
  thread_ = std::thread([worker = worker_, threads = threads_, id, completion = std::move(completion)]() mutable {
    worker->run(std::move(completion));
    worker.reset();
    if (threads) threads->finished(id);
  });
}

void X11CaptureStream::reconfigure(const CaptureSettings& settings, Completion completion) {
  worker_->push({Worker::Kind::update, settings, std::move(completion)});
}

void X11CaptureStream::end(Completion completion) { worker_->push({Worker::Kind::stop, {}, std::move(completion)}); }

}  // namespace tessline::platform::desktop
