/*
 * Looks windows up in a map the test fills, counting each lookup.
 */
#include "platform/fake/FakeWindowServer.h"

namespace tessline::platform::fake {

std::vector<WindowServer::WindowInfo> FakeWindowServer::windowInfo(WindowID window) const {
  ++questions;
  const auto found = entries.find(window);
  if (found == entries.end()) return {};
  return found->second;
}

void FakeWindowServer::place(WindowID window, ProcessID owner, Rect bounds) {
  // Replaces all entries stored for the window, so placing it twice leaves one.
  entries[window] = {WindowInfo{window, owner, true, bounds}};
}

}  // namespace tessline::platform::fake
