#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace tessline::platform::desktop {

// One connection to an X server, closed when its owner goes. Every X11 backend holds its
// connection as one of these instead of pairing XOpenDisplay with XCloseDisplay itself.
//
// It converts to `Display*`, so it is passed to Xlib calls as it stands. Like the connection
// itself it belongs to one thread at a time (the thread of the object that owns it); moving it
// hands it over. An empty connection (the server could not be reached) is false. Opening and
// closing are safe from any thread at once (see the .cpp: the extension libraries' own lists).
class X11Connection {
 public:
  // `name` as for XOpenDisplay; empty: $DISPLAY.
  static X11Connection open(const std::string& name = {});

  X11Connection() = default;
  explicit X11Connection(Display* display) : display_(display) {}
  ~X11Connection();
  X11Connection(X11Connection&& other) noexcept : display_(other.release()) {}
  X11Connection& operator=(X11Connection&& other) noexcept;
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* get() const { return display_; }
  operator Display*() const { return display_; }  // NOLINT: passed to Xlib as it stands
  explicit operator bool() const { return display_ != nullptr; }
  // Closes the connection now (nothing when empty).
  void reset();

 private:
  Display* release() {
    Display* display = display_;
    display_ = nullptr;
    return display;
  }

  Display* display_ = nullptr;
};

}  // namespace tessline::platform::desktop
