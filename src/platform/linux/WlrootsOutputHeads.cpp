/*
 * Mirrors the compositor's outputs from protocol events and sends mode changes as whole
 * configurations. The listeners fill the Head and Mode objects in heads_ while a roundtrip runs; a
 * finished object is only marked, and the manager's done event then stores the new serial and
 * removes what was marked. Changes go out under that serial, so opening ends with a first
 * roundtrip to obtain it. A change is tested, applied and then followed by another roundtrip,
 * which brings the mirror up to date.
 */
#include "platform/linux/WlrootsOutputHeads.h"

#include <wayland-client.h>

#include <algorithm>

#include "wlr-output-management-unstable-v1-client.h"

namespace tessline::platform::desktop {

using Head = WlrootsOutputHeads::Head;
using Mode = WlrootsOutputHeads::Mode;

// The listeners, in one place that may reach the private state.
struct WlrootsOutputHeadEvents {
  // The data pointer is the address given to add_listener, so it must be the very object that
  // heads_ or its modes vector owns.
  static Head& head(void* data) { return *static_cast<Head*>(data); }
  static Mode& mode(void* data) { return *static_cast<Mode*>(data); }

  static constexpr zwlr_output_mode_v1_listener modeListener = {
      .size = [](void* data, zwlr_output_mode_v1*, std::int32_t width,
                 std::int32_t height) { mode(data).width = width, mode(data).height = height; },
      .refresh = [](void* data, zwlr_output_mode_v1*, std::int32_t refresh) { mode(data).refresh = refresh; },
      .preferred = [](void* data, zwlr_output_mode_v1*) { mode(data).preferred = true; },
      // The head that lists it drops it with its own finish, or at the next change of its modes.
      .finished = [](void* data, zwlr_output_mode_v1*) { mode(data).width = mode(data).height = 0; },
  };

  static constexpr zwlr_output_head_v1_listener headListener = {
      .name = [](void* data, zwlr_output_head_v1*, const char* name) { head(data).name = name ? name : ""; },
      .description = [](void*, zwlr_output_head_v1*, const char*) {},
      .physical_size = [](void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {},
      .mode =
          [](void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
            // Each Mode is allocated on its own, so the address given to the listener stays the
            // same when the modes vector grows or the pointer moves into it.
            auto added = std::make_unique<Mode>();
            added->mode = proxy;
            zwlr_output_mode_v1_add_listener(proxy, &modeListener, added.get());
            head(data).modes.push_back(std::move(added));
          },
      .enabled =
          [](void* data, zwlr_output_head_v1*, std::int32_t enabled) {
            head(data).enabled = enabled != 0;
            // A disabled head has no mode in use; currentMode then looks to wl_output for a size.
            if (!enabled) head(data).current = nullptr;
          },
      .current_mode =
          [](void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
            Head& h = head(data);
            // Cleared before the search, so a proxy that matches no listed mode leaves null rather
            // than the previous mode.
            h.current = nullptr;
            for (const auto& m : h.modes)
              if (m->mode == proxy) h.current = m.get();
          },
      .position = [](void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {},
      .transform = [](void* data, zwlr_output_head_v1*, std::int32_t transform) { head(data).transform = transform; },
      .scale = [](void* data, zwlr_output_head_v1*, wl_fixed_t scale) { head(data).scale = wl_fixed_to_double(scale); },
      // Marked with an empty name; the manager drops it at its next `done`.
      .finished = [](void* data, zwlr_output_head_v1*) { head(data).name.clear(); },
      .make = [](void* data, zwlr_output_head_v1*, const char* make) { head(data).make = make ? make : ""; },
      .model = [](void* data, zwlr_output_head_v1*, const char* model) { head(data).model = model ? model : ""; },
      .serial_number = [](void* data, zwlr_output_head_v1*,
                          const char* serial) { head(data).serialNumber = serial ? serial : ""; },
  };

  // Removes what the finished events marked: modes of size 0x0 and heads without a name. Runs at
  // done, when the compositor has sent the whole batch of changes.
  static void dropFinished(WlrootsOutputHeads& self) {
    for (auto& h : self.heads_) {
      // A finished head's modes are left to destroy, which releases them together with the head.
      if (h->name.empty()) continue;
      // A mode the compositor finished: its proxy goes now, with whatever pointed at it.
      std::erase_if(h->modes, [&](const std::unique_ptr<Mode>& m) {
        if (m->width != 0 || m->height != 0) return false;
        // Must come before the erase frees the Mode, or current would point at freed memory.
        if (h->current == m.get()) h->current = nullptr;
        zwlr_output_mode_v1_destroy(m->mode);
        return true;
      });
    }
    std::erase_if(self.heads_, [](const std::unique_ptr<Head>& h) {
      if (!h->name.empty()) return false;
      destroy(*h);
      return true;
    });
  }

  // Releases only the protocol objects, modes before their head; the caller still has to remove
  // the Head from heads_ or let it go with the vector.
  static void destroy(Head& h) {
    for (const auto& m : h.modes) zwlr_output_mode_v1_destroy(m->mode);
    zwlr_output_head_v1_destroy(h.head);
  }

  static constexpr zwlr_output_manager_v1_listener managerListener = {
      .head =
          [](void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* proxy) {
            auto added = std::make_unique<Head>();
            added->head = proxy;
            // The listener goes on before control returns to the dispatcher, so the name, mode and
            // other events that follow find the Head ready.
            zwlr_output_head_v1_add_listener(proxy, &headListener, added.get());
            static_cast<WlrootsOutputHeads*>(data)->heads_.push_back(std::move(added));
          },
      .done =
          [](void* data, zwlr_output_manager_v1*, std::uint32_t serial) {
            auto& self = *static_cast<WlrootsOutputHeads*>(data);
            // The serial names the state this mirror now shows. The compositor cancels a
            // configuration made with an outdated one, so send takes the latest.
            self.serial_ = serial;
            dropFinished(self);
          },
      .finished = [](void*, zwlr_output_manager_v1*) {},
  };
};

Result<std::unique_ptr<WlrootsOutputHeads>> WlrootsOutputHeads::open(const std::string& display) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return connection.error();
  std::unique_ptr<WlrootsOutputHeads> heads(new WlrootsOutputHeads(std::move(*connection)));
  // Version 2 of the protocol added the make, model and serial number events that headListener
  // stores.
  heads->manager_ = static_cast<zwlr_output_manager_v1*>(heads->connection_->bindGlobal(&zwlr_output_manager_v1_interface, 2));
  if (!heads->manager_) return Error{"The Wayland compositor offers no output management."};
  // The object lives on the heap and only its unique_ptr is moved to the caller, so this address
  // stays right after open returns.
  zwlr_output_manager_v1_add_listener(heads->manager_, &WlrootsOutputHeadEvents::managerListener, heads.get());
  // Brings the first heads and the done with its serial; without it heads_ would be empty and send
  // would have no valid serial.
  if (!heads->refresh()) return Error{"The Wayland compositor did not answer."};
  return heads;
}

// Proxies must go while the connection is still open; connection_ is a member and is released only
// after this body.
WlrootsOutputHeads::~WlrootsOutputHeads() {
  for (auto& h : heads_) WlrootsOutputHeadEvents::destroy(*h);
  if (manager_) zwlr_output_manager_v1_destroy(manager_);
}

bool WlrootsOutputHeads::refresh() { return connection_->roundtrip(); }

// The pointer belongs to heads_ and can dangle once a roundtrip handles a done that drops the
// head, so look it up again after refresh or configure.
const Head* WlrootsOutputHeads::head(const std::string& name) const {
  // An empty name marks a finished head, so it must never match.
  if (name.empty()) return nullptr;
  for (const auto& h : heads_)
    if (h->name == name) return h.get();
  return nullptr;
}

bool WlrootsOutputHeads::isOn(const Head& head) const {
  return head.enabled || (!head.name.empty() && connection_->output(head.name) != nullptr);
}

// Prefers the mode the head reports and falls back to the size wl_output gives. A headless output
// at 1920x1080 and 60000 mHz with no current mode yields those numbers with a null mode proxy,
// which tells the caller it is custom.
std::optional<Mode> WlrootsOutputHeads::currentMode(const Head& head) const {
  if (!isOn(head)) return std::nullopt;
  if (head.current) return *head.current;
  const WlrootsConnection::Output* output = connection_->output(head.name);
  if (!output || output->width <= 0 || output->height <= 0) return std::nullopt;
  Mode custom;
  custom.width = output->width;
  custom.height = output->height;
  custom.refresh = output->refresh;
  return custom;
}

WlrootsOutputHeads::Outcome WlrootsOutputHeads::configure(const Head& head, const Target& target, bool testOnly) {
  // A configuration the compositor refuses in the test is never applied; the caller gets failed or
  // cancelled and the outputs stay as they were.
  const Outcome tested = send(head, target, true);
  if (tested != Outcome::succeeded || testOnly) return tested;
  const Outcome applied = send(head, target, false);
  // The new state, so that what this object answers next is what the compositor shows.
  refresh();
  return applied;
}

// Builds one configuration from heads_, sends it as a test or for real, and waits for the answer.
// A configuration object can be used once, so configure calls this twice rather than reusing the
// tested one.
WlrootsOutputHeads::Outcome WlrootsOutputHeads::send(const Head& changed, const Target& target, bool testOnly) {
  zwlr_output_configuration_v1* configuration = zwlr_output_manager_v1_create_configuration(manager_, serial_);
  // The listener writes its answer here, on this stack frame; the configuration is destroyed
  // before returning, so no late event can reach it.
  std::optional<Outcome> outcome;
  static constexpr zwlr_output_configuration_v1_listener listener = {
      .succeeded = [](void* data, zwlr_output_configuration_v1*) {
        *static_cast<std::optional<Outcome>*>(data) = Outcome::succeeded;
      },
      .failed = [](void* data, zwlr_output_configuration_v1*) {
        *static_cast<std::optional<Outcome>*>(data) = Outcome::failed;
      },
      .cancelled = [](void* data, zwlr_output_configuration_v1*) {
        *static_cast<std::optional<Outcome>*>(data) = Outcome::cancelled;
      },
  };
  zwlr_output_configuration_v1_add_listener(configuration, &listener, &outcome);
  // Every head must be named: the others as they are (an enabled head keeps what is not set).
  std::vector<zwlr_output_configuration_head_v1*> configured;
  for (const auto& h : heads_) {
    if (h.get() == &changed) {
      auto* config = zwlr_output_configuration_v1_enable_head(configuration, h->head);
      // A listed mode is passed by its proxy and the target's numbers are ignored; with a null
      // mode, 1280, 720 and 60000 ask for 1280x720 at 60 Hz.
      if (target.mode) {
        zwlr_output_configuration_head_v1_set_mode(config, target.mode->mode);
      } else {
        zwlr_output_configuration_head_v1_set_custom_mode(config, target.width, target.height, target.refresh);
      }
      configured.push_back(config);
    } else if (isOn(*h)) {
      // Uses isOn rather than the enabled flag: an output running a custom mode may be reported as
      // disabled, and going by the flag would switch it off.
      configured.push_back(zwlr_output_configuration_v1_enable_head(configuration, h->head));
    } else {
      zwlr_output_configuration_v1_disable_head(configuration, h->head);
    }
  }
  if (testOnly) {
    zwlr_output_configuration_v1_test(configuration);
  } else {
    zwlr_output_configuration_v1_apply(configuration);
  }
  // One roundtrip may end before the compositor has decided, so repeat until an answer is in or
  // the connection fails.
  while (!outcome && connection_->roundtrip()) {
  }
  for (auto* config : configured) zwlr_output_configuration_head_v1_destroy(config);
  zwlr_output_configuration_v1_destroy(configuration);
  // No answer means the connection broke, which counts as failed.
  return outcome.value_or(Outcome::failed);
}

}  // namespace tessline::platform::desktop
