/*
 * Answers two kinds of question over one X connection: a full listing of monitors, windows and
 * their applications, built anew for each query, and the record of a single window, cached in
 * kept_. The cache holds only while watch_ reports no change for that window, so windowInfo asks
 * the watch first and tells it after a successful read.
 */
#include "platform/linux/X11ShareableContent.h"

#include <algorithm>
#include <unistd.h>

#include "platform/linux/X11Displays.h"
#include "platform/linux/X11Windows.h"

namespace tessline::platform::desktop {

std::unique_ptr<X11ShareableContent> X11ShareableContent::open(MainLoop& loop, ProcessIdentity ownProcess,
                                                               const std::string& displayName) {
  X11Connection display = X11Connection::open(displayName);
  if (!display) return nullptr;
  return std::unique_ptr<X11ShareableContent>(
      new X11ShareableContent(loop, std::move(ownProcess), std::move(display)));
}

X11ShareableContent::~X11ShareableContent() = default;

ShareableContentList X11ShareableContent::read(Options options) const {
  ShareableContentList content;
  for (const auto& monitor : X11Displays::readMonitors(display_)) content.displays.push_back({monitor.id});

  bool ownListed = false;
  for (auto& entry : X11Windows(display_).list(options.excludeDesktopWindows)) {
    // Skipped before its owner is looked at, so an application with only off-screen windows stays
    // out of the applications too.
    if (options.onScreenWindowsOnly && !entry.window.onScreen) continue;
    if (const auto& application = entry.window.owningApplication) {
      const bool known = std::any_of(content.applications.begin(), content.applications.end(),
                                     [&](const auto& listed) { return listed.processID == application->processID; });
      if (!known) content.applications.push_back(*application);
      ownListed = ownListed || application->processID == ownProcess_.processID;
    }
    // Moved last, because `application` above refers into entry.window.
    content.windows.push_back(std::move(entry.window));
  }
  if (!ownListed) {
    ShareableApplication own;
    own.processID = ownProcess_.processID;
    own.bundleIdentifier = ownProcess_.bundleIdentifier.value_or("");
    own.applicationName = processName(ownProcess_.processID);
    content.applications.push_back(std::move(own));
  }
  return content;
}

void X11ShareableContent::query(Options options, Completion completion) {
  // The listing is read here, during the call; only its delivery is posted, and the posted task
  // holds no reference to this object.
  loop_.post([content = read(options), completion = std::move(completion)]() mutable {
    completion(std::move(content));
  });
}

std::vector<WindowServer::WindowInfo> X11ShareableContent::windowInfo(WindowID window) const {
  const auto xWindow = static_cast<Window>(window);
  if (!watch_.changed(xWindow)) return kept_;
  const auto entry = X11Windows(display_).read(xWindow);
  if (!entry) return {};  // a window that is gone stays gone: nothing to keep
  WindowInfo info;
  info.windowNumber = entry->window.windowID;
  // An owner that is not known is reported as process 0.
  info.ownerProcessID = entry->processID.value_or(0);
  info.onScreen = entry->window.onScreen;
  info.bounds = entry->window.frame;
  kept_ = {info};
  watch_.kept(xWindow);
  return kept_;
}

}  // namespace tessline::platform::desktop
