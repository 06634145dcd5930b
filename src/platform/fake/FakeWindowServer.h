#pragma once

#include <map>
#include <vector>

#include "platform/WindowServer.h"

namespace tessline::platform::fake {

// A window server whose records the test writes. `windowInfo` answers with the entries stored
// for that window (none when absent) and counts the questions.
class FakeWindowServer final : public WindowServer {
 public:
  std::vector<WindowInfo> windowInfo(WindowID window) const override;

  // Stores one on-screen entry for the window: its number, owner and bounds.
  void place(WindowID window, ProcessID owner, Rect bounds);
  void remove(WindowID window) { entries.erase(window); }

  std::map<WindowID, std::vector<WindowInfo>> entries;
  mutable std::size_t questions = 0;
};

}  // namespace tessline::platform::fake
