#include "platform/linux/WlrootsShareableContent.h"

namespace tessline::platform::desktop {

void WlrootsShareableContent::query(Options, Completion completion) {
  ShareableContentList list;
  for (const auto& screen : displays_->screens()) list.displays.push_back({*screen.displayID});
  Result<ShareableContentList> result = Error{"The Wayland compositor shows no output."};
  if (!list.displays.empty()) result = std::move(list);
  loop_.post([completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); });
}

}  // namespace tessline::platform::desktop
