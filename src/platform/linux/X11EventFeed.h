#pragma once

#include <functional>
#include <memory>

// Xlib's own declarations; the header stays free of Xlib's macros, which break Qt's headers.
typedef struct _XDisplay Display;
union _XEvent;

class QSocketNotifier;

namespace tessline::platform::desktop {

// Hands a watch the events of one connection as they arrive, so that it can tell when what it
// answered may have changed and read again only then: the connection is read whenever it is
// readable, and each event queued goes to `take`.
//
// Main loop only, on a connection that outlives it and on which nothing else takes events. It
// reads only with a Qt application (its loop does the reading); without one `start` fails.
class X11EventFeed final {
 public:
  // `news` is false for an event the server made before it answered the last request of a read
  // (takeAfterRead): what it tells of, the read's answers already show.
  using Take = std::function<void(_XEvent& event, bool news)>;

  X11EventFeed(Display* display, Take take);
  ~X11EventFeed();
  X11EventFeed(const X11EventFeed&) = delete;
  X11EventFeed& operator=(const X11EventFeed&) = delete;

  // False without a Qt application: the watch then selects nothing and every question counts as
  // changed.
  bool start();
  bool running() const { return readable_ != nullptr; }

  // The events already read (no system call), all news.
  void takeQueued() { take(0); }
  // Just after the watched state was read afresh, on this connection.
  void takeAfterRead();

 private:
  // Events made before request `countFrom` was answered are no news (0: every one is).
  void take(unsigned long countFrom);

  Display* display_;
  Take take_;
  std::unique_ptr<QSocketNotifier> readable_;
};

}  // namespace tessline::platform::desktop
