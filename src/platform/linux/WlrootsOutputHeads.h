#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/linux/WlrootsConnection.h"

struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;
struct zwlr_output_mode_v1;

namespace tessline::platform::desktop {

// The compositor's outputs as wlr-output-management describes them ("heads"), on a connection of
// its own, and the one change this host makes to them: an output's mode.
//
// A change is a whole configuration: the output changed, every other output kept as it is. The
// compositor keeps a change after this client is gone; undoing it is the caller's.
//
// Not thread-safe: the thread that made it uses it (the main loop, or the guardian).
class WlrootsOutputHeads {
 public:
  struct Mode {
    zwlr_output_mode_v1* mode = nullptr;
    int width = 0, height = 0;  // pixels
    int refresh = 0;            // mHz; 0 when the compositor gives none
    bool preferred = false;
  };
  struct Head {
    zwlr_output_head_v1* head = nullptr;
    std::string name;  // the connector, as wl_output names it ("HEADLESS-1")
    std::string make, model, serialNumber;
    bool enabled = false;  // as the head says; see `isOn`
    std::vector<std::unique_ptr<Mode>> modes;  // empty: the output takes custom modes only
    const Mode* current = nullptr;             // none while it runs a custom mode or is off
    int transform = 0;                         // wl_output_transform
    double scale = 1;
  };
  // The size to give an output: one of its modes, or a custom size where it has none.
  struct Target {
    const Mode* mode = nullptr;
    int width = 0, height = 0, refresh = 0;  // the custom size when `mode` is null
  };
  // How the compositor took a configuration: `cancelled` when the outputs changed meanwhile.
  enum class Outcome { succeeded, failed, cancelled };

  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY. Fails when nothing answers or
  // the compositor has no output management.
  static Result<std::unique_ptr<WlrootsOutputHeads>> open(const std::string& display);
  ~WlrootsOutputHeads();
  WlrootsOutputHeads(const WlrootsOutputHeads&) = delete;
  WlrootsOutputHeads& operator=(const WlrootsOutputHeads&) = delete;

  // Reads what the compositor sent since; false once the connection has failed.
  bool refresh();
  // The head of that connector; null when there is none.
  const Head* head(const std::string& name) const;
  // The output shows a picture. sway 1.7 reports an output that runs a custom mode (every
  // headless one) as disabled, so an output whose wl_output is there counts as on too.
  bool isOn(const Head& head) const;
  // The output's mode now in pixels and mHz, its custom mode's included (read from wl_output).
  std::optional<Mode> currentMode(const Head& head) const;
  const WlrootsConnection& connection() const { return *connection_; }

  // Tests the configuration with `head` at `target`, then (unless `testOnly`) applies it.
  Outcome configure(const Head& head, const Target& target, bool testOnly = false);

 private:
  explicit WlrootsOutputHeads(std::unique_ptr<WlrootsConnection> connection) : connection_(std::move(connection)) {}
  Outcome send(const Head& head, const Target& target, bool testOnly);

  friend struct WlrootsOutputHeadEvents;
  std::unique_ptr<WlrootsConnection> connection_;
  zwlr_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Head>> heads_;
  std::uint32_t serial_ = 0;
};

}  // namespace tessline::platform::desktop
