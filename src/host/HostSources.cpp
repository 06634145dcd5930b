// What can be shared: the listing of displays and windows, the user's choice across reloads, the
// hint that tells the user the next step, and the watch that follows a shared window.

#include <algorithm>
#include <utility>

#include "capture/DisplayCapture.h"
#include "host/Host.h"
#include "texts/Texts.h"
#include "host/WindowLabel.h"

namespace tessline::host {

// At most one query is in flight: busy_ goes up before the query and comes down in sourcesListed
// on the failed path as well as the good one, so a call made in between returns without asking
// again. While online_ is set no query starts either.
void Host::loadSources() {
  if (busy_ || online_) return;
  publish(Field::busy, busy_, true);
  platform_.shareableContent->query(
      platform::ShareableContent::Options{.excludeDesktopWindows = true, .onScreenWindowsOnly = true},
      [weak = weak_from_this()](Result<platform::ShareableContentList> content) {
        // The answer may come after the Host has gone. Holding only a weak pointer lets the Host
        // be destroyed while the query runs, and such a late answer is dropped.
        if (auto self = weak.lock()) self->sourcesListed(std::move(content));
      });
}

void Host::sourcesListed(Result<platform::ShareableContentList> content) {
  if (!content) {
    // This flag makes setSourceKind leave the directions below in place. loadedSources_ is not
    // touched here, so it goes on telling whether an earlier listing succeeded.
    discoveryFailed_ = true;
    publish(Field::displays, displays_, std::vector<platform::ShareableDisplay>{});
    setSelected(std::nullopt);
    publish(Field::windows, windows_, std::vector<platform::ShareableWindow>{});
    setSelectedWindowID(std::nullopt);
    setDetail(platform_.directions.listingFailed);
    publish(Field::busy, busy_, false);
    return;
  }
  platform::ShareableContentList& listed = *content;
  discoveryFailed_ = false;
  loadedSources_ = true;

  // The chosen window stays chosen only while the same application still owns that ID.
  std::optional<platform::ProcessID> chosenOwner;
  // The owner has to be read from the old list, before the publish of the new windows replaces it.
  // Without a chosen window, or when its ID is not in the old list, chosenOwner stays empty and
  // the choice is dropped further down.
  for (const auto& window : windows_)
    if (selectedWindowID_ && window.windowID == *selectedWindowID_ && window.owningApplication)
      chosenOwner = window.owningApplication->processID;

  std::vector<platform::ShareableWindow> windows;
  for (auto& window : listed.windows)
    if (isShareableWindow(window)) windows.push_back(std::move(window));
  std::vector<std::string> labels;
  // The sort works on indices, so each label is built once and the windows stay in place while
  // they are compared. For labels "b", "a" the order 0, 1 becomes 1, 0.
  std::vector<std::size_t> order(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    labels.push_back(windowLabel(windows[i]));
    order[i] = i;
  }
  // A stable sort keeps windows with equal labels in the order of the listing, so they do not swap
  // places between two loads of the same listing.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compareLabels(labels[a], labels[b]) < 0;
  });
  std::vector<platform::ShareableWindow> sorted;
  for (std::size_t i : order) sorted.push_back(std::move(windows[i]));
  publish(Field::windows, windows_, std::move(sorted));

  bool keepWindow = false;
  // The ID alone is not enough, since a window ID can be used again by another application. If
  // window 77 belonged to process 900 and the new list shows 77 under process 901, the choice is
  // cleared.
  if (selectedWindowID_ && chosenOwner)
    for (const auto& window : windows_)
      if (window.windowID == *selectedWindowID_ && window.owningApplication &&
          window.owningApplication->processID == *chosenOwner)
        keepWindow = true;
  if (!keepWindow) setSelectedWindowID(std::nullopt);

  publish(Field::displays, displays_, std::move(listed.displays));

  // Only the entry with our own bundle identifier is kept from the listed applications. When the
  // process has no bundle identifier, apps_ stays empty.
  apps_.clear();
  if (const auto& own = platform_.ownProcess.bundleIdentifier)
    for (auto& application : listed.applications)
      if (application.bundleIdentifier == *own) apps_.push_back(std::move(application));

  // The lookup reads displays_, which already holds the new listing at this point, so a display
  // that was detached since the last load is not found.
  const auto listedDisplay = [&](DisplayID id) {
    return std::any_of(displays_.begin(), displays_.end(),
                       [id](const platform::ShareableDisplay& display) { return display.displayID == id; });
  };
  // A choice that is still listed is left alone. Otherwise the main display is taken if it is
  // listed, then the first one listed, and with an empty list nothing is selected.
  if (!selected_ || !listedDisplay(*selected_)) {
    const DisplayID main = platform_.displays->mainDisplay();
    if (listedDisplay(main))
      setSelected(main);
    else if (!displays_.empty())
      setSelected(displays_.front().displayID);
    else
      setSelected(std::nullopt);
  }

  refreshSourceHint();
  // Clearing busy_ comes last, so whoever is told of it finds the lists, the selection and the
  // hint already up to date.
  publish(Field::busy, busy_, false);
}

bool Host::isShareableWindow(const platform::ShareableWindow& window) const {
  if (window.layer != 0 || !window.onScreen) return false;
  // The negated comparison also turns away a NaN size, which a plain "<= 1" would let through. A
  // side of exactly 1 fails and 1.5 passes.
  if (!(window.frame.width > 1) || !(window.frame.height > 1)) return false;
  if (!window.owningApplication) return false;
  const auto& application = *window.owningApplication;
  // Our own windows are recognised by process and, below, by bundle identifier, which also catches
  // a second process of the same bundle.
  if (application.processID == platform_.ownProcess.processID) return false;
  if (const auto& own = platform_.ownProcess.bundleIdentifier)
    if (application.bundleIdentifier == *own) return false;
  return !application.applicationName.empty();
}

void Host::refreshSourceHint() {
  if (sourceKind_ == SourceKind::display) {
    if (!loadedSources_) return setDetail(texts::loadDisplays);
    return setDetail(displays_.empty() ? texts::noDisplay : texts::chooseDisplay);
  }
  if (!loadedSources_) return setDetail(texts::loadWindows);
  setDetail(windows_.empty() ? texts::noWindow : texts::chooseWindow);
}

void Host::setSourceKind(SourceKind kind) {
  if (sourceKind_ == kind) return;
  publish(Field::sourceKind, sourceKind_, kind);
  // While sharing, `detail` tells the state of the run, not the next step in the lists.
  if (!online_ && !discoveryFailed_) refreshSourceHint();
}

// The choice is stored as an ID only, so it is resolved against the current list at each call. An
// ID that is no longer listed gives no source, even though it is still set.
std::optional<Source> Host::selectedSource() const {
  if (sourceKind_ == SourceKind::window) {
    if (!selectedWindowID_) return std::nullopt;
    for (const auto& window : windows_)
      if (window.windowID == *selectedWindowID_) return Source::window(window);
    return std::nullopt;
  }
  if (!selected_) return std::nullopt;
  for (const auto& display : displays_)
    if (display.displayID == *selected_) return Source::display(display);
  return std::nullopt;
}

std::optional<Rect> Host::currentWindowFrame(const platform::ShareableWindow& window) const {
  if (!window.owningApplication) return std::nullopt;
  const auto entries = platform_.windowServer->windowInfo(window.windowID);
  if (entries.empty()) return std::nullopt;
  // Only the first entry counts. If it has another owner, the result is empty even when a later
  // entry would match.
  const auto& entry = entries.front();
  if (entry.ownerProcessID != window.owningApplication->processID) return std::nullopt;
  if (entry.windowNumber != window.windowID || !entry.onScreen || !entry.bounds) return std::nullopt;
  // Exactly one point is still a window; the listing alone asks for more.
  if (!(entry.bounds->width >= 1) || !(entry.bounds->height >= 1)) return std::nullopt;
  return entry.bounds;
}

std::string Host::displayName(DisplayID display) const {
  for (const auto& screen : platform_.displays->screens())
    if (screen.displayID == display) {
      std::string name = platform_.displays->name(display);
      if (!name.empty()) return name;
      break;
    }
  return "Display " + std::to_string(display);
}

// Cancelling first leaves a single watch running. The timer carries the ID of the window it was
// started for, which checkSharedWindow compares with the window shared at that moment.
void Host::watchWindow(const platform::ShareableWindow& window) {
  windowWatch_.cancel();
  windowWatch_ = platform_.loop->every(platform::seconds(windowWatchInterval),
                                       [weak = weak_from_this(), id = window.windowID] {
                                         if (auto self = weak.lock()) self->checkSharedWindow(id);
                                       });
}

void Host::checkSharedWindow(WindowID windowID) {
  if (!sharingSource_ || !sharingSource_->isWindow()) return;
  const platform::ShareableWindow shared = *sharingSource_->windowValue();
  if (shared.windowID != windowID) return;

  const std::optional<Rect> frame = currentWindowFrame(shared);
  if (!frame) return goOfflineWindowGone(texts::windowGone);
  if (windowFrame_ && *windowFrame_ == *frame) return;
  // This has to be worked out before windowFrame_ is overwritten. Going from {100, 120, 800, 600}
  // to {2000, 100, 800, 600} keeps the size, so the capture is told but no session info goes out.
  // With no earlier frame it is false and the info is sent.
  const bool onlyMoved = windowFrame_ && windowFrame_->width == frame->width &&
                         windowFrame_->height == frame->height;
  windowFrame_ = frame;
  if (capture_) capture_->updateWindowFrame(*frame);
  if (!onlyMoved) sendSessionInfo();
}

}  // namespace tessline::host
