#pragma once

#include <QDBusConnection>

#include <optional>
#include <string>

#include "platform/linux/MutterDisplayState.h"

namespace tessline::platform::desktop {

// The two calls of Mutter's org.gnome.Mutter.DisplayConfig the host makes, blocking for a few
// milliseconds on the caller's thread (a connection made on it).

// GetCurrentState; none when Mutter cannot be asked or answers in another shape.
std::optional<MutterDisplayState> readMutterDisplayState(const QDBusConnection& bus);

// ApplyMonitorsConfig with method 1: a temporary change, which Mutter neither saves nor puts back
// by itself. `serial` is the one of the state `layout` was made from: Mutter refuses the change
// when its configuration moved on since. Nothing on success; else Mutter's description.
std::optional<std::string> applyMutterLayout(const QDBusConnection& bus, std::uint32_t serial,
                                             const MutterLayout& layout);

}  // namespace tessline::platform::desktop
