/*
 * Lists the monitors read afresh at each query, with no windows.
 */
#include "platform/linux/MutterShareableContent.h"

namespace tessline::platform::desktop {

void MutterShareableContent::query(Options, Completion completion) {
  const auto monitors = displays_->read();
  // Stands as the answer unless the read succeeds.
  Result<ShareableContentList> result = Error{"Mutter's display configuration cannot be read."};
  if (monitors) {
    ShareableContentList list;
    for (const auto& screen : monitors->screens()) list.displays.push_back({*screen.displayID});
    result = std::move(list);
  }
  // Posted to the loop, so the caller's completion is not called from inside query().
  loop_.post([completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); });
}

}  // namespace tessline::platform::desktop
