#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Accessibility.h"
#include "platform/Defaults.h"

namespace tessline::control {

// The user's choice between controlling the Mac and view only (kept in the defaults), the
// accessibility permission, and the rule that condenses them into one control status. Main
// loop only. The defaults store outlives this object. The host keeps the status itself
// (`refreshControlStatus`, the 1 s permission watch); this type gives it the pieces.
class DisplayControlAccess {
 public:
  enum class Mode { control, viewOnly };
  enum class Status { inactive, viewOnly, needsAccessibility, enabled };

  using TrustQuery = std::function<bool()>;
  using Request = std::function<void()>;

  static constexpr std::string_view modeKey = "sharing.displayControlMode";
  static constexpr std::string_view requestedAccessibilityKey = "sharing.requestedAccessibility";

  // `isTrusted` is the system's trust query (never prompting), `request` shows its prompt.
  DisplayControlAccess(platform::Defaults& defaults, TrustQuery isTrusted, Request request);
  // Both functions from the platform's accessibility, which must outlive this object.
  DisplayControlAccess(platform::Defaults& defaults, platform::Accessibility& accessibility);

  bool isTrusted() const { return isTrusted_(); }

  // The stored mode: absent (or not text) is `control`; any text but "control" is `viewOnly`,
  // so "Control" and "viewonly" are view only.
  Mode mode() const { return modeIn(defaults_); }
  // Writes the mode's stored text. The caller compares with its current value first: setting
  // the same mode again must not write.
  void setMode(Mode mode);

  // inactive unless paired and sharing a display; then viewOnly unless the stored mode is
  // control; then enabled when trusted, needsAccessibility when not.
  Status status(bool paired, bool sharesDisplay, bool trusted) const {
    return statusFor(paired, sharesDisplay, trusted, defaults_);
  }
  static Status statusFor(bool paired, bool sharesDisplay, bool trusted,
                          const platform::Defaults& defaults);
  static Mode modeIn(const platform::Defaults& defaults);

  // Shows the system prompt at most once for the life of the user's settings: nothing when view
  // only is chosen, when already trusted, or when "sharing.requestedAccessibility" is true;
  // otherwise records the request first, then asks.
  void requestAccessibilityOnce();

 private:
  platform::Defaults& defaults_;
  TrustQuery isTrusted_;
  Request request_;
};

// The text forms: the case names ("control", "viewOnly"; "inactive", …, "enabled"). A mode's
// text form is also its stored text.
std::string_view toString(DisplayControlAccess::Mode mode);
std::string_view toString(DisplayControlAccess::Status status);

// What the session info tells the viewer.
inline bool canControl(DisplayControlAccess::Status status) {
  return status == DisplayControlAccess::Status::enabled;
}
// "viewOnly" for viewOnly, "accessibility" for needsAccessibility, none otherwise.
std::optional<std::string> controlUnavailableReason(DisplayControlAccess::Status status);

}  // namespace tessline::control
