// tessline-moving-picture: one X window whose picture changes about 60 times a second, for the
// end-to-end tests and bench. The host makes a picture only when the screen changed, so a run of
// many pictures needs a screen that keeps changing.
//
//   --geometry WxH+X+Y      where (default: the whole screen)
//   --rect X,Y,W,H,RRGGBB   a rectangle of one colour, drawn over the pattern (repeatable)
//   --still                 paint once and keep the picture (a plain window, e.g. one covering another)
//   --fill RRGGBB           the background of a still window (default grey 808080)
//   --detail                a desktop-like pattern (gradients, panels, text) scrolling every frame,
//                           instead of plain grey bars; costs what a real screen costs to encode
//   --clock                 draw the time the frame was painted (CLOCK_MONOTONIC, milliseconds,
//                           low 32 bits) at the top left as 32 blocks of 24 × 24 pixels, most
//                           significant first, white = 1; a picture then tells its own age
//   --rate HZ               frames per second (default 60)
//   --title TEXT            the window's title
//   --help                  say what it is and how it is called, then exit
//
// The plain pattern is grey only (red = green = blue), so that a coloured rectangle is the only
// colour on it. Each frame is painted into a pixmap and copied to the window with one request,
// so a picture never shows half a frame. Prints "window ID" (decimal) once the window is mapped
// and painted, then runs until it is killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rectangle {
  int x = 0, y = 0, width = 0, height = 0;
  unsigned long colour = 0;
};

struct Options {
  int x = 0, y = 0, width = 0, height = 0;  // width 0: the whole screen
  std::vector<Rectangle> rectangles;
  bool still = false;
  bool detail = false;
  bool clock = false;
  unsigned long fill = 0x808080;
  double rate = 60;
  std::string title = "Moving picture";
};

constexpr const char* kUsage =
    "usage: tessline-moving-picture [--geometry WxH+X+Y] [--rect X,Y,W,H,RRGGBB]... [--still] "
    "[--fill RRGGBB] [--detail] [--clock] [--rate HZ] [--title TEXT]\n";

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "tessline-moving-picture: %s\n%s", problem, kUsage);
  std::exit(64);
}

bool parseColour(const char* text, unsigned long& colour) {
  char* end = nullptr;
  colour = std::strtoul(text, &end, 16);
  return std::strlen(text) == 6 && *end == '\0';
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::printf("tessline-moving-picture: one X window whose picture keeps changing, for the tests and "
                  "bench\n%s",
                  kUsage);
      std::exit(0);
    } else if (arg == "--still") {
      options.still = true;
    } else if (arg == "--detail") {
      options.detail = true;
    } else if (arg == "--clock") {
      options.clock = true;
    } else if (arg == "--geometry") {
      const char* v = value();
      if (std::sscanf(v, "%dx%d+%d+%d", &options.width, &options.height, &options.x, &options.y) != 4 ||
          options.width < 1 || options.height < 1)
        usage("bad --geometry");
    } else if (arg == "--rect") {
      const char* v = value();
      Rectangle r;
      char colour[7] = {};
      if (std::sscanf(v, "%d,%d,%d,%d,%6s", &r.x, &r.y, &r.width, &r.height, colour) != 5 ||
          !parseColour(colour, r.colour) || r.width < 1 || r.height < 1)
        usage("bad --rect");
      options.rectangles.push_back(r);
    } else if (arg == "--fill") {
      if (!parseColour(value(), options.fill)) usage("bad --fill");
    } else if (arg == "--rate") {
      options.rate = std::atof(value());
      if (!(options.rate > 0 && options.rate <= 1000)) usage("bad --rate");
    } else if (arg == "--title") {
      options.title = value();
    } else {
      usage(("unknown option " + arg).c_str());
    }
  }
  return options;
}

unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r & 0xff) << 16) | (static_cast<unsigned long>(g & 0xff) << 8) |
         static_cast<unsigned long>(b & 0xff);
}

// A desktop-like texture, `scroll` pixels wider than the window so that it can move sideways:
// colour gradients, light panels and rows of text-sized marks, as in the capture bench.
Pixmap makeDetailTexture(Display* x, Window window, int width, int height, int scroll) {
  const int screen = DefaultScreen(x);
  const int textureWidth = width + scroll;
  Pixmap texture = XCreatePixmap(x, window, textureWidth, height, DefaultDepth(x, screen));
  GC gc = XCreateGC(x, texture, 0, nullptr);
  // Painted in bands, so that no single request grows beyond what the server takes.
  const int band = 64;
  for (int top = 0; top < height; top += band) {
    const int rows = std::min(band, height - top);
    XImage* image = XCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, 0,
                                 static_cast<char*>(std::malloc(static_cast<std::size_t>(textureWidth) * rows * 4)),
                                 textureWidth, rows, 32, 0);
    for (int row = 0; row < rows; ++row) {
      const int y = top + row;
      for (int px = 0; px < textureWidth; ++px) {
        const bool panel = (px / 300 + y / 200) % 3 == 0;
        const bool text = (y % 18) < 11 && ((px * 7 + y * 3) % 11) < 4 && (px / 600) % 2 == 0;
        unsigned long value;
        if (text) value = 0x202020;
        else if (panel) value = 0xe8e8e8;
        else value = rgb(px * 255 / textureWidth, y * 255 / height, 0x80);
        XPutPixel(image, px, row, value);
      }
    }
    XPutImage(x, texture, gc, image, 0, 0, 0, top, textureWidth, rows);
    XDestroyImage(image);
  }
  XFreeGC(x, gc);
  return texture;
}

std::uint32_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

class Painter {
 public:
  Painter(Display* x, Window window, const Options& options)
      : x_(x), window_(window), options_(options) {
    const int screen = DefaultScreen(x);
    back_ = XCreatePixmap(x, window, options.width, options.height, DefaultDepth(x, screen));
    gc_ = XCreateGC(x, back_, 0, nullptr);
    font_ = XLoadQueryFont(x, "fixed");
    if (font_) XSetFont(x, gc_, font_->fid);
    if (options.detail) texture_ = makeDetailTexture(x, window, options.width, options.height, kScroll);
  }

  ~Painter() {
    if (font_) XFreeFont(x_, font_);
    if (texture_) XFreePixmap(x_, texture_);
    XFreeGC(x_, gc_);
    XFreePixmap(x_, back_);
  }

  // Paints frame `n` into the back pixmap.
  void paint(long n) {
    const int width = options_.width, height = options_.height;
    if (options_.still) {
      fill(options_.fill, 0, 0, width, height);
    } else if (texture_) {
      XCopyArea(x_, texture_, back_, gc_, static_cast<int>((n * 3) % kScroll), 0, width, height, 0, 0);
      paintText(n);
    } else {
      paintBars(n);
    }
    for (const auto& r : options_.rectangles) fill(r.colour, r.x, r.y, r.width, r.height);
    if (options_.clock) paintClock(monotonicMilliseconds());
  }

  // One request, so that the window never shows part of a frame.
  void show() { XCopyArea(x_, back_, window_, gc_, 0, 0, options_.width, options_.height, 0, 0); }

 private:
  static constexpr int kScroll = 512;
  static constexpr int kBar = 48;
  static constexpr int kClockBlock = 24;

  void fill(unsigned long colour, int left, int top, int width, int height) {
    XSetForeground(x_, gc_, colour);
    XFillRectangle(x_, back_, gc_, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }

  // Vertical bars of eight greys moving right by 4 pixels a frame, and a darker band moving down.
  void paintBars(long n) {
    const int period = 8 * kBar;
    const int shift = static_cast<int>((n * 4) % period);
    for (int i = -8; i * kBar - period < options_.width; ++i) {
      const int level = 0x38 + 0x18 * ((i % 8 + 8) % 8);
      fill(rgb(level, level, level), i * kBar + shift - period, 0, kBar, options_.height);
    }
    const int bandTop = static_cast<int>((n * 3) % std::max(1, options_.height));
    fill(rgb(0x20, 0x20, 0x20), 0, bandTop, options_.width, 12);
  }

  // Lines of text, a few of them moving, so that fine detail changes from frame to frame.
  void paintText(long n) {
    if (!font_) return;
    static const char* const lines[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789",
        "Sharing this display with the viewer; every frame is new.",
        "int main(int argc, char** argv) { return run(argc, argv); }",
    };
    const int lineHeight = font_->ascent + font_->descent + 2;
    XSetForeground(x_, gc_, rgb(0x10, 0x10, 0x10));
    for (int y = 40, k = 0; y < options_.height; y += lineHeight * 3, ++k) {
      const char* line = lines[k % 3];
      const int drift = (k % 4 == 0) ? static_cast<int>((n * 2) % 200) : 0;
      for (int x = 20 + drift; x < options_.width; x += 640)
        XDrawString(x_, back_, gc_, x, y, line, static_cast<int>(std::strlen(line)));
    }
    char counter[32];
    std::snprintf(counter, sizeof counter, "frame %ld", n);
    XDrawString(x_, back_, gc_, 20, options_.height - 20, counter, static_cast<int>(std::strlen(counter)));
  }

  void paintClock(std::uint32_t milliseconds) {
    for (int bit = 0; bit < 32; ++bit) {
      const bool one = (milliseconds >> (31 - bit)) & 1;
      fill(one ? 0xffffff : 0x000000, bit * kClockBlock, 0, kClockBlock, kClockBlock);
    }
  }

  Display* x_;
  Window window_;
  const Options& options_;
  Pixmap back_ = 0;
  Pixmap texture_ = 0;
  GC gc_ = nullptr;
  XFontStruct* font_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "tessline-moving-picture: cannot open the X display\n");
    return 1;
  }
  const int screen = DefaultScreen(x);
  if (options.width == 0) {
    options.width = DisplayWidth(x, screen);
    options.height = DisplayHeight(x, screen);
  }

  const Window window = XCreateSimpleWindow(x, RootWindow(x, screen), options.x, options.y,
                                            static_cast<unsigned>(options.width),
                                            static_cast<unsigned>(options.height), 0, 0, 0);
  // No background: the server never clears the window between two of our frames.
  XSetWindowBackgroundPixmap(x, window, None);
  XStoreName(x, window, options.title.c_str());
  XClassHint hint{};
  hint.res_name = const_cast<char*>("tessline-moving-picture");
  hint.res_class = const_cast<char*>("TesslineMovingPicture");
  XSetClassHint(x, window, &hint);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSizeHints position{};
  position.flags = USPosition | USSize;
  position.x = options.x;
  position.y = options.y;
  position.width = options.width;
  position.height = options.height;
  XSetWMNormalHints(x, window, &position);
  XSelectInput(x, window, StructureNotifyMask | ExposureMask);
  XMapRaised(x, window);
  for (XEvent event; ;) {
    XNextEvent(x, &event);
    if (event.type == MapNotify) break;
  }

  Painter painter(x, window, options);
  long frame = 0;
  painter.paint(frame);
  painter.show();
  XSync(x, False);
  std::printf("window %lu\n", static_cast<unsigned long>(window));
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / options.rate));
  auto next = Clock::now() + interval;
  for (;;) {
    bool exposed = false;
    while (XPending(x)) {
      XEvent event;
      XNextEvent(x, &event);
      exposed = exposed || event.type == Expose;
    }
    if (!options.still) {
      painter.paint(++frame);
      painter.show();
    } else if (exposed) {
      painter.show();
    }
    // Wait until the server has drawn it, so that we never run ahead of it.
    XSync(x, False);
    std::this_thread::sleep_until(next);
    next += interval;
    if (next < Clock::now()) next = Clock::now() + interval;  // fell behind: do not try to catch up
  }
}
