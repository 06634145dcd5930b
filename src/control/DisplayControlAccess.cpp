/*
 * Condenses a stored text, the session's facts and the system's trust into one control status, and
 * asks for the accessibility permission at most once per settings store. `modeIn` is the one place
 * that interprets the stored text; the status and the prompt both go through it, so they agree on
 * what counts as view only. The object caches neither mode nor trust: each call reads the store or
 * runs the query again, so an outside change shows in the next call.
 */
#include "control/DisplayControlAccess.h"

#include <utility>

namespace tessline::control {

namespace {
constexpr std::string_view controlText = "control";
}

DisplayControlAccess::DisplayControlAccess(platform::Defaults& defaults, TrustQuery isTrusted,
                                           Request request)
    : defaults_(defaults), isTrusted_(std::move(isTrusted)), request_(std::move(request)) {}

DisplayControlAccess::DisplayControlAccess(platform::Defaults& defaults,
                                           platform::Accessibility& accessibility)
    : DisplayControlAccess(
          defaults, [&accessibility] { return accessibility.isTrusted(); },
          [&accessibility] { accessibility.requestTrust(); }) {}

DisplayControlAccess::Mode DisplayControlAccess::modeIn(const platform::Defaults& defaults) {
  const std::optional<std::string> stored = defaults.text(std::string(modeKey));
  if (!stored || *stored == controlText) return Mode::control;
  return Mode::viewOnly;
}

// `toString` supplies the same constant that `modeIn` compares with, so a stored mode reads back
// as itself.
void DisplayControlAccess::setMode(Mode mode) {
  defaults_.set(std::string(modeKey), toString(mode));
}

DisplayControlAccess::Status DisplayControlAccess::statusFor(bool paired, bool sharesDisplay,
                                                             bool trusted,
                                                             const platform::Defaults& defaults) {
  // The order decides which cause is named: view only with trust missing gives viewOnly, so the
  // viewer's reason is "viewOnly", not "accessibility".
  if (!(paired && sharesDisplay)) return Status::inactive;
  if (modeIn(defaults) == Mode::viewOnly) return Status::viewOnly;
  return trusted ? Status::enabled : Status::needsAccessibility;
}

void DisplayControlAccess::requestAccessibilityOnce() {
  // Returning here leaves the flag unset, so a later call can still prompt once the user has
  // chosen control.
  if (mode() == Mode::viewOnly) return;
  if (isTrusted_()) return;
  if (defaults_.boolValue(std::string(requestedAccessibilityKey)).value_or(false)) return;
  // Recorded before asking, so a prompt that never returns is still not shown again.
  defaults_.set(std::string(requestedAccessibilityKey), true);
  request_();
}

std::string_view toString(DisplayControlAccess::Mode mode) {
  switch (mode) {
    case DisplayControlAccess::Mode::control: return controlText;
    case DisplayControlAccess::Mode::viewOnly: return "viewOnly";
  }
  // Reached only by a value outside the named cases; without a `default`, compilers can warn when
  // a new case is not handled above.
  return {};
}

std::string_view toString(DisplayControlAccess::Status status) {
  switch (status) {
    case DisplayControlAccess::Status::inactive: return "inactive";
    case DisplayControlAccess::Status::viewOnly: return "viewOnly";
    case DisplayControlAccess::Status::needsAccessibility: return "needsAccessibility";
    case DisplayControlAccess::Status::enabled: return "enabled";
  }
  return {};
}

std::optional<std::string> controlUnavailableReason(DisplayControlAccess::Status status) {
  switch (status) {
    case DisplayControlAccess::Status::viewOnly: return "viewOnly";
    case DisplayControlAccess::Status::needsAccessibility: return "accessibility";
    case DisplayControlAccess::Status::inactive:
    case DisplayControlAccess::Status::enabled: break;
  }
  return std::nullopt;
}

}  // namespace tessline::control
