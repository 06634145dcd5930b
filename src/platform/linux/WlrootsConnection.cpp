/*
 * Connects to a Wayland compositor and binds the globals needed for screen capture and virtual
 * input. open() makes two round trips, during which global() binds or notes what the registry
 * announces and outputListener fills in the entries of outputs_. Later events reach the same
 * callbacks whenever the connection is dispatched, so outputs_ may grow or have entries marked as
 * removed at any such time. Its entries are not erased or reordered, because each output's
 * listener finds its entry by index. Globals that are not bound here are noted in otherGlobals_,
 * from which bindGlobal() serves later requests.
 */
#include "platform/linux/WlrootsConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tessline::platform::desktop {
namespace {

// Index into the outputs list rather than a pointer: the vector may grow while events arrive.
struct OutputListener {
  // Points at the connection's own vector member. The connection lives on the heap, so this
  // address holds even when the vector moves its elements.
  std::vector<WlrootsConnection::Output>* outputs;
  std::size_t index;
};

// Looked up afresh for each event: a push_back in global() may move the entries and leave an
// earlier reference dangling.
WlrootsConnection::Output& outputOf(void* data) {
  auto* listener = static_cast<OutputListener*>(data);
  return (*listener->outputs)[listener->index];
}

const wl_output_listener outputListener = {
    .geometry = [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                   const char*, const char*,
                   std::int32_t) {
      outputOf(data).x = x;
      outputOf(data).y = y;
    },
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t refresh) {
          // An output may report modes it is not running; taking those too would overwrite the
          // current size and rate.
          if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
          outputOf(data).width = width;
          outputOf(data).height = height;
          outputOf(data).refresh = refresh;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*, std::int32_t factor) { outputOf(data).scale = factor; },
    .name = [](void* data, wl_output*, const char* name) { outputOf(data).name = name ? name : ""; },
    .description = [](void*, wl_output*, const char*) {},
};

}  // namespace

Result<std::unique_ptr<WlrootsConnection>> WlrootsConnection::open(const std::string& display) {
  std::unique_ptr<WlrootsConnection> connection(new WlrootsConnection);
  connection->display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (!connection->display_) return Error{"Cannot reach the Wayland compositor."};
  connection->registry_ = wl_display_get_registry(connection->display_);
  // Static because libwayland keeps the pointer to the listener rather than a copy, and calls
  // through it as long as the registry lives.
  static const wl_registry_listener listener = {.global = &WlrootsConnection::global,
                                                .global_remove = &WlrootsConnection::globalRemove};
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  // The first round trip announces the globals, the second their outputs' first state.
  if (!connection->roundtrip() || !connection->roundtrip()) return Error{"The Wayland compositor did not answer."};
  // Shared memory is the one global that has to be there; the managers and the seat may stay null.
  // An early return drops the unique_ptr, and the destructor releases whatever was bound by then.
  if (!connection->shm_) return Error{"The Wayland compositor offers no shared memory."};
  return connection;
}

WlrootsConnection::~WlrootsConnection() {
  // Without a display there is nothing to release, as the registry and all globals are created
  // after it.
  if (!display_) return;
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  for (Output& output : outputs_) {
    // The listener data was allocated in global() and is reachable only through the proxy's user
    // data, so it is freed before the proxy goes.
    delete static_cast<OutputListener*>(wl_output_get_user_data(output.output));
    // The release request exists from wl_output version 3 on; an older one can only be destroyed
    // on the client's side.
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output.output);
    } else {
      wl_output_destroy(output.output);
    }
  }
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  // Last, because every proxy above belongs to this display and its destroy requests go through
  // it.
  wl_display_disconnect(display_);
}

std::vector<WlrootsConnection::Output> WlrootsConnection::outputs() const {
  std::vector<Output> present;
  std::copy_if(outputs_.begin(), outputs_.end(), std::back_inserter(present), [](const Output& o) { return !o.removed; });
  return present;
}

// The pointer leads into outputs_, so it holds only until a dispatch adds an output. Look it up
// again after a roundtrip rather than keeping it.
const WlrootsConnection::Output* WlrootsConnection::output(const std::string& name) const {
  auto found = std::find_if(outputs_.begin(), outputs_.end(),
                            [&](const Output& o) { return !o.removed && (name.empty() || o.name == name); });
  return found == outputs_.end() ? nullptr : &*found;
}

// Finds only what global() left unbound, and takes the first entry of that interface when there
// are several.
void* WlrootsConnection::bindGlobal(const wl_interface* type, std::uint32_t highest) {
  for (const Global& global : otherGlobals_) {
    if (global.interface == type->name)
      return wl_registry_bind(registry_, global.name, type, std::min(global.version, highest));
  }
  return nullptr;
}

bool WlrootsConnection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

void WlrootsConnection::global(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  auto* connection = static_cast<WlrootsConnection*>(self);
  // Binding above the announced version is a protocol error, and events newer than `highest` would
  // have no handler here, so the lower of the two is used: wl_output announced at 3 is bound at 3,
  // at 5 it is bound at 4.
  auto bind = [&](const wl_interface* type, std::uint32_t highest) {
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !connection->shm_) {
    connection->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !connection->seat_) {
    connection->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    Output output;
    output.globalName = name;
    output.output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    // Pushed before the listener is made, so that size() - 1 is this output's own index: 0 for the
    // first, 1 for the second.
    connection->outputs_.push_back(output);
    wl_output_add_listener(output.output, &outputListener,
                           new OutputListener{&connection->outputs_, connection->outputs_.size() - 1});
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !connection->screencopy_) {
    // Matches the version bound on the next line, so that callers know which requests they may
    // send: 2 announced gives 2, 4 gives 3.
    connection->screencopyVersion_ = std::min(version, 3u);
    connection->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 3));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 &&
             !connection->pointerManager_) {
    connection->pointerManager_ =
        static_cast<zwlr_virtual_pointer_manager_v1*>(bind(&zwlr_virtual_pointer_manager_v1_interface, 2));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
             !connection->keyboardManager_) {
    connection->keyboardManager_ =
        static_cast<zwp_virtual_keyboard_manager_v1*>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  } else {
    // A second seat or manager ends up here as well, since the conditions above fail once their
    // member is set.
    connection->otherGlobals_.push_back({name, version, interface});
  }
}

void WlrootsConnection::globalRemove(void* self, wl_registry*, std::uint32_t name) {
  auto& others = static_cast<WlrootsConnection*>(self)->otherGlobals_;
  // `name` is the registry's number for the global, not its interface. Dropping the entry keeps
  // bindGlobal() from binding something that is gone.
  std::erase_if(others, [&](const Global& global) { return global.name == name; });
  // The entry stays (the listeners of the others index the list), marked; its proxy stays too,
  // as a capture may still name it: the compositor fails that capture's frames.
  for (Output& output : static_cast<WlrootsConnection*>(self)->outputs_) {
    if (output.globalName == name) output.removed = true;
  }
}

}  // namespace tessline::platform::desktop
