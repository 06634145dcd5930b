#include "platform/linux/X11CaptureStream.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/linux/PixmanScaler.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// A window share's first picture: how long to wait for the application to draw into its new
// pixmap, and how long to let a drawing that has begun finish.
constexpr auto repaintWait = std::chrono::milliseconds(500);
constexpr auto repaintSettle = std::chrono::milliseconds(40);

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
  bool intersects(int ox, int oy, int ow, int oh) const {
    return ox < x + width && x < ox + ow && oy < y + height && y < oy + oh;
  }
};

// Premultiplied ARGB over opaque BGRX, in place. `pixels` are XFixes' longs, one pixel each.
void drawCursor(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* data, int width,
                int height, std::size_t stride) {
  for (int cy = 0; cy < cursor.height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= height) continue;
    for (int cx = 0; cx < cursor.width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= width) continue;
      const auto argb = static_cast<std::uint32_t>(cursor.pixels[cy * cursor.width + cx]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* pixel = data + stride * y + static_cast<std::size_t>(x) * 4;
      const std::uint32_t keep = 255 - alpha;
      pixel[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + pixel[0] * keep / 255));
      pixel[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + pixel[1] * keep / 255));
      pixel[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + pixel[2] * keep / 255));
    }
  }
}

}  // namespace

// Everything the pixel thread owns. The stream handle talks to it only through `push`; the
// thread holds it by shared_ptr, so it outlives the handle if the handle goes first.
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
  bool setUpDisplay();
  std::optional<Error> setUpWindow();
  bool makeImage(int width, int height);
  void freeImage();
  void nameWindowPixmap();
  void tearDown();
  void loop();
  bool takeCommands();  // false: the loop ends
  void readEvents();
  void checkDamage();
  void checkCursor();
  void grab();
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

  // Pixel thread only.
  Display* display_ = nullptr;
  std::unique_ptr<X11ErrorTrap> trap_;  // no X error of ours ends the process
  Window root_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool useShm_ = false;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  PixelRect region_;  // what is captured, in root coordinates (a window: its position and size)
  Damage damage_ = None;
  XserverRegion damageParts_ = None;
  int damageEvent_ = 0, fixesEvent_ = 0, randrEvent_ = 0;
  bool damaged_ = false;
  bool redirected_ = false;
  Pixmap pixmap_ = None;
  bool mapped_ = true;
  bool dirty_ = true;
  bool awaitingRepaint_ = false;  // a window share before the application's first drawing
  Clock::time_point repaintDeadline_{};
  bool ended_ = false;
  int cursorX_ = -1, cursorY_ = -1;  // where the drawn cursor's hot spot was
  bool cursorChanged_ = false;
  PixmanScaler scaler_;
  Image output_;
};

std::optional<Error> X11CaptureStream::Worker::setUp() {
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!display_) return Error{"Cannot open the X display."};
  trap_ = std::make_unique<X11ErrorTrap>(display_);
  root_ = DefaultRootWindow(display_);

  int errorBase = 0;
  if (!XDamageQueryExtension(display_, &damageEvent_, &errorBase)) {
    return Error{"The X server has no DAMAGE extension."};
  }
  if (!XFixesQueryExtension(display_, &fixesEvent_, &errorBase)) {
    return Error{"The X server has no XFIXES extension."};
  }
  int major = 0, minor = 0;
  Bool pixmaps = False;
  useShm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && XShmQueryExtension(display_);

  if (source_.kind == ContentFilter::Kind::display) {
    if (!setUpDisplay()) return Error{"The display is not attached."};
  } else if (auto error = setUpWindow()) {
    return error;
  }
  if (depth_ < 24 || visual_->red_mask != 0xff0000 || visual_->green_mask != 0xff00 ||
      visual_->blue_mask != 0xff) {
    return Error{"This display’s pixel format is not supported."};
  }
  if (!makeImage(region_.width, region_.height)) return Error{"Cannot read the screen’s pixels."};

  const Drawable watched = source_.kind == ContentFilter::Kind::display ? root_ : source_.window;
  damage_ = XDamageCreate(display_, watched, XDamageReportNonEmpty);
  damageParts_ = XFixesCreateRegion(display_, nullptr, 0);
  XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
  if (source_.kind == ContentFilter::Kind::window) {
    // A freshly redirected window's pixmap starts as a copy of the screen, covering windows
    // included. The first picture waits until the application has drawn into it (the expose
    // asks it to); one that never answers an expose is read after `repaintWait`.
    XClearArea(display_, source_.window, 0, 0, 0, 0, True);
    dirty_ = false;
    awaitingRepaint_ = true;
    repaintDeadline_ = Clock::now() + repaintWait;
  }
  if (trap_->failed()) return Error{"Cannot watch the screen for changes."};
  return std::nullopt;
}

bool X11CaptureStream::Worker::setUpDisplay() {
  int errorBase = 0;
  if (XRRQueryExtension(display_, &randrEvent_, &errorBase)) {
    XRRSelectInput(display_, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  for (const auto& monitor : X11Displays::readMonitors(display_)) {
    if (monitor.id == source_.display) region_ = {monitor.x, monitor.y, monitor.width, monitor.height};
  }
  const int screen = DefaultScreen(display_);
  visual_ = DefaultVisual(display_, screen);
  depth_ = DefaultDepth(display_, screen);
  return region_.width > 0 && region_.height > 0;
}

std::optional<Error> X11CaptureStream::Worker::setUpWindow() {
  int eventBase = 0, errorBase = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(display_, &eventBase, &errorBase) ||
      !XCompositeQueryVersion(display_, &major, &minor) || (major == 0 && minor < 2)) {
    return Error{"The X server has no Composite extension."};
  }
  const Window window = source_.window;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes) || trap_->failed()) {
    return Error{"The window is no longer available."};
  }
  if (attributes.map_state != IsViewable) return Error{"The window is not on screen."};
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  XSelectInput(display_, window, StructureNotifyMask);
  // Automatic redirection keeps the window on screen as before while its content also lives
  // in a pixmap of its own, which covering windows never touch.
  XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
  redirected_ = true;
  Window child = None;
  int x = 0, y = 0;
  XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
  region_ = {x, y, attributes.width, attributes.height};
  nameWindowPixmap();
  if (trap_->failed() || pixmap_ == None) return Error{"The window cannot be captured."};
  return std::nullopt;
}

void X11CaptureStream::Worker::nameWindowPixmap() {
  if (pixmap_ != None) XFreePixmap(display_, pixmap_);
  pixmap_ = None;
  X11ErrorTrap trap(display_);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display_, source_.window);
  if (!trap.failed()) pixmap_ = pixmap;
}

bool X11CaptureStream::Worker::makeImage(int width, int height) {
  freeImage();
  if (width <= 0 || height <= 0) return false;
  if (useShm_) {
    image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_, width, height);
    if (image_) {
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height,
                          IPC_CREAT | 0600);
      shm_.shmaddr = shm_.shmid >= 0 ? static_cast<char*>(shmat(shm_.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        X11ErrorTrap trap(display_);
        XShmAttach(display_, &shm_);
        const bool attached = !trap.failed();
        // Marked for removal now: it goes away with the last detach, also if we crash.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (attached && image_->bits_per_pixel == 32) {
          region_.width = width;
          region_.height = height;
          return true;
        }
        if (attached) XShmDetach(display_, &shm_);
      } else if (shm_.shmid >= 0) {
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      shm_ = {};
    }
    useShm_ = false;  // a server we cannot share memory with: read the pixels over the wire
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  auto* data = static_cast<char*>(std::malloc(rowBytes * height));
  if (!data) return false;
  image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, data, width, height, 32,
                        static_cast<int>(rowBytes));
  if (!image_) {
    std::free(data);
    return false;
  }
  if (image_->bits_per_pixel != 32) {
    XDestroyImage(image_);  // frees `data` too
    image_ = nullptr;
    return false;
  }
  region_.width = width;
  region_.height = height;
  return true;
}

void X11CaptureStream::Worker::freeImage() {
  if (!image_) return;
  if (useShm_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    shm_ = {};
  }
  XDestroyImage(image_);
  image_ = nullptr;
}

void X11CaptureStream::Worker::tearDown() {
  if (!display_) return;
  freeImage();
  if (damage_ != None) XDamageDestroy(display_, damage_);
  if (damageParts_ != None) XFixesDestroyRegion(display_, damageParts_);
  if (pixmap_ != None) XFreePixmap(display_, pixmap_);
  if (redirected_) XCompositeUnredirectWindow(display_, source_.window, CompositeRedirectAutomatic);
  trap_.reset();
  XCloseDisplay(display_);
  display_ = nullptr;
}

void X11CaptureStream::Worker::end(std::string description) {
  if (ended_) return;
  ended_ = true;
  if (onStopWithError_) onStopWithError_(Error{std::move(description)});
}

bool X11CaptureStream::Worker::takeCommands() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto readBytes = read(wakeFd_, &count, sizeof count);
  std::deque<Command> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(commands_);
  }
  for (auto it = taken.begin(); it != taken.end(); ++it) {
    if (it->kind == Kind::update) {
      settings_ = std::move(it->settings);
      dirty_ = true;  // a picture at the new size soon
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
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == damageEvent_ + XDamageNotify) {
      damaged_ = true;
    } else if (event.type == fixesEvent_ + XFixesCursorNotify) {
      cursorChanged_ = true;
    } else if (randrEvent_ && (event.type == randrEvent_ + RRScreenChangeNotify ||
                               event.type == randrEvent_ + RRNotify)) {
      XRRUpdateConfiguration(&event);
      std::optional<PixelRect> found;
      for (const auto& monitor : X11Displays::readMonitors(display_)) {
        if (monitor.id == source_.display) found = PixelRect{monitor.x, monitor.y, monitor.width, monitor.height};
      }
      if (!found) {
        end("The display was disconnected.");
      } else if (!(*found == region_)) {
        region_ = *found;
        if (!makeImage(region_.width, region_.height)) end("Cannot read the screen’s pixels.");
        dirty_ = true;
      }
    } else if (source_.kind == ContentFilter::Kind::window && event.xany.window == source_.window) {
      switch (event.type) {
        case DestroyNotify:
          end("The window was closed.");
          break;
        case UnmapNotify:
          mapped_ = false;
          break;
        case MapNotify:
          mapped_ = true;
          nameWindowPixmap();
          dirty_ = true;
          break;
        case ConfigureNotify: {
          const XConfigureEvent& c = event.xconfigure;
          Window child = None;
          int x = c.x, y = c.y;
          XTranslateCoordinates(display_, source_.window, root_, 0, 0, &x, &y, &child);
          const bool resized = c.width != region_.width || c.height != region_.height;
          region_.x = x;
          region_.y = y;
          if (resized) {
            // A resized window has new storage: name it again.
            nameWindowPixmap();
            if (!makeImage(c.width, c.height)) end("The window cannot be captured.");
            dirty_ = true;
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

void X11CaptureStream::Worker::checkDamage() {
  if (!damaged_) return;
  damaged_ = false;
  XDamageSubtract(display_, damage_, None, damageParts_);
  if (source_.kind == ContentFilter::Kind::window) {
    dirty_ = true;
    return;
  }
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display_, damageParts_, &count);
  for (int i = 0; i < count; ++i) {
    if (region_.intersects(rects[i].x, rects[i].y, rects[i].width, rects[i].height)) dirty_ = true;
  }
  if (rects) XFree(rects);
}

void X11CaptureStream::Worker::checkCursor() {
  if (!settings_.showsCursor) return;
  Window rootReturn = None, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) return;
  // A cursor is at most 64 × 64 here; a margin that size decides whether it touches the picture.
  const bool nearNow = region_.intersects(x - 64, y - 64, 128, 128);
  const bool nearBefore = region_.intersects(cursorX_ - 64, cursorY_ - 64, 128, 128);
  if ((x != cursorX_ || y != cursorY_) && (nearNow || nearBefore)) dirty_ = true;
  if (cursorChanged_ && nearNow) dirty_ = true;
  cursorChanged_ = false;
}

void X11CaptureStream::Worker::grab() {
  if (!image_ || (source_.kind == ContentFilter::Kind::window && (!mapped_ || pixmap_ == None))) return;
  const bool window = source_.kind == ContentFilter::Kind::window;
  const Drawable drawable = window ? pixmap_ : root_;
  const int x = window ? 0 : region_.x, y = window ? 0 : region_.y;
  {
    X11ErrorTrap trap(display_);
    if (useShm_) {
      XShmGetImage(display_, drawable, image_, x, y, AllPlanes);
    } else {
      XGetSubImage(display_, drawable, x, y, region_.width, region_.height, AllPlanes, ZPixmap, image_, 0, 0);
    }
    // A window caught in the middle of a resize: the next change brings a new picture.
    if (trap.failed()) return;
  }
  auto* data = reinterpret_cast<std::uint8_t*>(image_->data);
  const auto stride = static_cast<std::size_t>(image_->bytes_per_line);

  if (settings_.showsCursor) {
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(display_)) {
      drawCursor(*cursor, cursor->x - cursor->xhot - region_.x, cursor->y - cursor->yhot - region_.y, data,
                 region_.width, region_.height, stride);
      cursorX_ = cursor->x;
      cursorY_ = cursor->y;
      XFree(cursor);
    }
  }

  const int width = settings_.width > 0 ? settings_.width : region_.width;
  const int height = settings_.height > 0 ? settings_.height : region_.height;
  if (width == region_.width && height == region_.height) {
    // Unscaled: the picture is the grabbed image itself, lent to the handler while it runs.
    Image grabbed;
    grabbed.width = width;
    grabbed.height = height;
    grabbed.stride = stride;
    grabbed.pixels = std::shared_ptr<std::uint8_t[]>(data, [](std::uint8_t*) {});
    if (screenHandler) screenHandler(ScreenSample{true, ScreenSample::FrameStatus::complete, grabbed});
    return;
  }
  // The last picture's buffer is reused once nobody else holds it any more.
  if (output_.empty() || output_.width != width || output_.height != height || output_.pixels.use_count() > 1) {
    output_ = Image::allocate(width, height);
  }
  scaler_.scale(data, region_.width, region_.height, stride, output_);
  if (screenHandler) screenHandler(ScreenSample{true, ScreenSample::FrameStatus::complete, output_});
}

void X11CaptureStream::Worker::loop() {
  Clock::time_point nextAllowed = Clock::now();
  const int xFd = ConnectionNumber(display_);
  for (;;) {
    if (!takeCommands()) return;
    readEvents();
    if (!ended_) {
      checkDamage();
      checkCursor();
      const Clock::time_point now = Clock::now();
      if (awaitingRepaint_ && dirty_) {
        // The first drawing may be the background that the expose cleared to; the
        // application's own drawing follows within moments.
        awaitingRepaint_ = false;
        nextAllowed = std::max(nextAllowed, now + repaintSettle);
      } else if (awaitingRepaint_ && now >= repaintDeadline_) {
        awaitingRepaint_ = false;
        dirty_ = true;
      }
      if (dirty_ && now >= nextAllowed) {
        dirty_ = false;
        grab();
        nextAllowed = now + settings_.minimumFrameInterval;
      }
    }
    XFlush(display_);
    if (XPending(display_) > 0) continue;

    int timeout = -1;
    if (!ended_ && (dirty_ || awaitingRepaint_ || settings_.showsCursor)) {
      const auto wait = dirty_ ? nextAllowed - Clock::now()
                        : awaitingRepaint_ ? repaintDeadline_ - Clock::now()
                                           : settings_.minimumFrameInterval;
      timeout = static_cast<int>(std::max<long long>(
          1, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    }
    pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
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
    : loop_(loop),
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

std::optional<Error> X11CaptureStream::addScreenOutput(ScreenHandler handler) {
  if (started_ || hasScreenOutput_) return Error{"The screen output cannot be added now."};
  hasScreenOutput_ = true;
  worker_->screenHandler = std::move(handler);
  return std::nullopt;
}

std::optional<Error> X11CaptureStream::addAudioOutput(AudioHandler) {
  if (started_ || hasAudioOutput_) return Error{"The audio output cannot be added now."};
  hasAudioOutput_ = true;
  return std::nullopt;
}

void X11CaptureStream::start(Completion completion) {
  if (started_) {
    loop_.post([completion = std::move(completion)] {
      if (completion) completion(Error{"The capture was already started."});
    });
    return;
  }
  started_ = true;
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

void X11CaptureStream::updateConfiguration(const CaptureSettings& settings, Completion completion) {
  if (!started_) {
    loop_.post([completion = std::move(completion)] {
      if (completion) completion(Error{"The capture is not running."});
    });
    return;
  }
  worker_->push({Worker::Kind::update, settings, std::move(completion)});
}

void X11CaptureStream::stop(Completion completion) {
  if (!started_) {
    loop_.post([completion = std::move(completion)] {
      if (completion) completion(std::nullopt);
    });
    return;
  }
  worker_->push({Worker::Kind::stop, {}, std::move(completion)});
}

}  // namespace tessline::platform::desktop
