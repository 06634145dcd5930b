#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Accessibility.h"
#include "platform/AccessibilityElements.h"
#include "platform/Displays.h"
#include "platform/Geometry.h"
#include "platform/MainLoop.h"
#include "platform/Workspace.h"

namespace tessline::capture {

// The focus monitor of a display session with control enabled: every 120 ms it asks whether
// the keyboard focus of the frontmost application is in a text input on the shared display
// (`textInputFocused`), so that the viewer can raise its keyboard by itself. The host itself
// frontmost, or no frontmost application, counts as no text input.
//
// The accessibility queries run on the accessibility worker (each message bounded by 0.15 s), so
// a slow application never blocks the main loop; their answer comes back through the loop and
// is used only if the same monitor run is still going. One query is out at a time: the next
// pass is 120 ms after the answer.
//
// Thread: main loop only. Lifetime: made with `make` and owned by the host; the timer and the
// answers hold it weakly. Everything in `Platform` outlives it, and the loop outlives the
// accessibility worker. `onChange` runs on the main loop whenever `textInputFocused` changes by
// a pass (the host sends the session info); `start` and `stop` never call it.
class FocusMonitor : public std::enable_shared_from_this<FocusMonitor> {
 public:
  using ChangeHandler = std::function<void()>;

  static constexpr double interval = 0.12;  // seconds between an answer and the next pass

  struct Platform {
    platform::MainLoop& loop;
    const platform::Workspace& workspace;  // which application is frontmost, and which is ours
    platform::AccessibilityElements& elements;
    const platform::Accessibility& accessibility;
    const platform::Displays& displays;
  };

  static std::shared_ptr<FocusMonitor> make(Platform platform, ChangeHandler onChange);

  FocusMonitor(const FocusMonitor&) = delete;
  FocusMonitor& operator=(const FocusMonitor&) = delete;
  ~FocusMonitor();

  // Starts watching `display` afresh: a running monitor is cancelled first, and the new one
  // begins from false. The first pass runs on the loop's next turn.
  void start(DisplayID display);
  // Cancels the monitor and sets `textInputFocused` to false without telling anyone; an answer
  // still on its way is thrown away.
  void stop();

  bool running() const { return running_; }
  bool textInputFocused() const { return textInputFocused_; }

 private:
  FocusMonitor(Platform platform, ChangeHandler onChange);

  void schedule(platform::Duration delay);
  void pass(std::uint64_t run);
  void answer(std::uint64_t run, bool focused);
  void set(bool focused);

  Platform platform_;
  ChangeHandler onChange_;
  bool running_ = false;
  bool textInputFocused_ = false;
  DisplayID display_ = 0;
  std::uint64_t run_ = 0;  // names the current run in its timer and answers
  platform::TaskHandle timer_;
};

}  // namespace tessline::capture
