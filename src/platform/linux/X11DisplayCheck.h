#pragma once

#include <optional>
#include <string>

namespace tessline::platform::desktop {

// Whether the X display this process would use ($DISPLAY) can be opened: nothing when it can,
// else what to tell the user, in full. Asked before Qt starts, which would abort instead.
std::optional<std::string> displayUnavailable();

}  // namespace tessline::platform::desktop
