#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Result.h"

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_shm;
struct wl_seat;
struct wl_output;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace tessline::platform::desktop {

// One client connection to a wlroots compositor with the globals this host uses bound: shared
// memory, the first seat, every output (with its name and current mode), and the screencopy,
// virtual pointer and virtual keyboard managers where the compositor offers them (null where not). RAII: the destructor releases every bound object and disconnects.
//
// Not thread-safe: the thread that dispatches it owns it (the pixel thread for a capture, the
// main loop for input and displays). Outputs that come or go later are seen as the events are
// dispatched (a `roundtrip` reads them).
class WlrootsConnection {
 public:
  struct Output {
    wl_output* output = nullptr;
    std::uint32_t globalName = 0;
    std::string name;  // the connector, as "HEADLESS-1"; empty before wl_output version 4
    int x = 0, y = 0;  // position in the compositor's layout
    int width = 0, height = 0;  // the current mode, pixels
    int refresh = 0;            // the current mode's, mHz
    int scale = 1;
    bool removed = false;  // the compositor took the output away
  };

  // `display` as WAYLAND_DISPLAY takes it (a socket name in XDG_RUNTIME_DIR, or a path); empty:
  // $WAYLAND_DISPLAY. Fails when nothing listens there.
  static Result<std::unique_ptr<WlrootsConnection>> open(const std::string& display);
  ~WlrootsConnection();
  WlrootsConnection(const WlrootsConnection&) = delete;
  WlrootsConnection& operator=(const WlrootsConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  // The outputs that are there, in the order the compositor announced them.
  std::vector<Output> outputs() const;
  // The output of that connector name; empty name: the first. Null when there is none.
  const Output* output(const std::string& name) const;
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  std::uint32_t screencopyVersion() const { return screencopyVersion_; }
  zwlr_virtual_pointer_manager_v1* pointerManager() const { return pointerManager_; }
  zwp_virtual_keyboard_manager_v1* keyboardManager() const { return keyboardManager_; }

  // Binds a global this class does not keep itself (output management, data control, output
  // power) at no more than `highest`; null when the compositor has none. The caller owns it and
  // destroys it before this connection goes.
  void* bindGlobal(const wl_interface* type, std::uint32_t highest);

  // Sends what is queued and waits until the compositor has handled it; false once the
  // connection has failed.
  bool roundtrip();

 private:
  WlrootsConnection() = default;
  static void global(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void* self, wl_registry* registry, std::uint32_t name);

  wl_display* display_ = nullptr;
  struct Global {
    std::uint32_t name = 0, version = 0;
    std::string interface;
  };

  wl_registry* registry_ = nullptr;
  std::vector<Global> otherGlobals_;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Output> outputs_;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  std::uint32_t screencopyVersion_ = 0;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
};

}  // namespace tessline::platform::desktop
