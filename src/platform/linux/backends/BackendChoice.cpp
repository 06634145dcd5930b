/*
 * Picks one backend from a list by asking each in turn for a reason it is unavailable; a forced
 * kind is asked alone, with no fallback to the others.
 */
#include "platform/linux/backends/BackendChoice.h"

#include "texts/Texts.h"

namespace tessline::platform::desktop {

Result<std::unique_ptr<DesktopBackend>> chooseBackend(std::vector<std::unique_ptr<DesktopBackend>> built,
                                                      std::optional<BackendKind> forced) {
  if (forced) {
    for (auto& backend : built) {
      if (backend->kind() != *forced) continue;
      if (auto reason = backend->unavailable()) return Error{std::move(*reason)};
      return std::move(backend);
    }
    return Error{texts::backendNotBuilt(backendName(*forced))};
  }
  std::optional<std::string> lastReason;
  for (auto& backend : built) {
    lastReason = backend->unavailable();
    if (!lastReason) return std::move(backend);
  }
  // `lastReason` is unset here only when `built` was empty, since a backend without a reason has
  // already been returned.
  return Error{lastReason ? std::move(*lastReason) : std::string(texts::noDesktopBackend)};
}

}  // namespace tessline::platform::desktop
