#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pasteboard.h"
#include "platform/Result.h"
#include "platform/linux/WlrootsConnection.h"

class QSocketNotifier;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace tessline::platform::desktop {

// The clipboard of a wlroots desktop through wlr-data-control, on a connection of its own: plain
// UTF-8 text only. Unlike a Wayland window, a data-control client reaches the clipboard without
// keyboard focus.
//
// A read asks the owner for its text (the richest text type it offers) and waits for it (at
// most `readLimit`); the text this host put there itself is answered from here. A write offers
// the text; the compositor asks for it whenever a program pastes, and it is written then, on the
// main loop (which watches the connection), until another program owns the clipboard.
//
// Main loop only; needs the Qt application of the process.
class WlrootsPasteboard final : public Pasteboard {
 public:
  static constexpr int readLimitMilliseconds = 2000;

  // `display` as WAYLAND_DISPLAY takes it; empty: $WAYLAND_DISPLAY. Fails when nothing answers
  // or the compositor offers no data control or seat.
  static Result<std::unique_ptr<WlrootsPasteboard>> open(const std::string& display);
  ~WlrootsPasteboard() override;
  WlrootsPasteboard(const WlrootsPasteboard&) = delete;
  WlrootsPasteboard& operator=(const WlrootsPasteboard&) = delete;

  std::optional<std::string> readText() override;
  void clear() override;
  // Succeeds when the compositor took the offer and no other program took the clipboard since.
  bool writeText(const std::string& text) override;

 private:
  struct Offer {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> types;
  };
  friend struct WlrootsPasteboardEvents;

  explicit WlrootsPasteboard(std::unique_ptr<WlrootsConnection> connection);
  // Handles what the compositor sent, without waiting.
  void dispatch();
  void dropSource();
  static void destroy(std::unique_ptr<Offer>& offer);

  std::unique_ptr<WlrootsConnection> connection_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<std::unique_ptr<Offer>> introduced_;  // offers not yet made the selection
  std::unique_ptr<Offer> selection_;                // what the clipboard holds; none: empty
  zwlr_data_control_source_v1* source_ = nullptr;   // ours, while we own the clipboard
  std::optional<std::string> offered_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tessline::platform::desktop
