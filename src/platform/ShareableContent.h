#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Result.h"

namespace tessline::platform {

using ProcessID = std::int32_t;

// Who a process is: the host's own identity, and the owner of a listed window.
struct ProcessIdentity {
  ProcessID processID = 0;
  std::optional<std::string> bundleIdentifier;  // none: the process has no bundle identity
  bool operator==(const ProcessIdentity&) const = default;
};

struct ShareableDisplay {
  DisplayID displayID = 0;
  bool operator==(const ShareableDisplay&) const = default;
};

struct ShareableApplication {
  ProcessID processID = 0;
  std::string bundleIdentifier;  // empty when the application has none
  std::string applicationName;
  bool operator==(const ShareableApplication&) const = default;
};

struct ShareableWindow {
  WindowID windowID = 0;
  Rect frame;                 // points, global display coordinates (top-left origin)
  int layer = 0;              // 0: an ordinary application window
  bool onScreen = false;
  std::optional<std::string> title;
  std::optional<ShareableApplication> owningApplication;
  bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContentList {
  std::vector<ShareableDisplay> displays;       // in the system's order
  std::vector<ShareableWindow> windows;         // front to back
  std::vector<ShareableApplication> applications;
};

// What may be captured now. Main loop only. `query` never answers inside the call: the completion
// runs later on the main loop, exactly once, with the content or the platform's error (for
// instance a missing screen-recording permission). Several queries may be outstanding; each is
// answered on its own.
class ShareableContent {
 public:
  struct Options {
    bool excludeDesktopWindows = true;
    bool onScreenWindowsOnly = true;
    bool operator==(const Options&) const = default;
  };
  using Completion = std::function<void(Result<ShareableContentList>)>;

  virtual ~ShareableContent() = default;

  virtual void query(Options options, Completion completion) = 0;
};

}  // namespace tessline::platform
