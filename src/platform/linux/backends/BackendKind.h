#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessline::platform::desktop {

// The kinds of desktop session the host can serve, each by a backend of its own. The text form
// is what `--backend` takes and what `--list` and `--verbose` print.
enum class BackendKind { x11, mutter, wlroots };

inline constexpr std::array<BackendKind, 3> allBackendKinds{BackendKind::x11, BackendKind::mutter,
                                                             BackendKind::wlroots};

constexpr std::string_view backendName(BackendKind kind) {
  switch (kind) {
    case BackendKind::x11: return "x11";
    case BackendKind::mutter: return "mutter";
    case BackendKind::wlroots: return "wlroots";
  }
  return "?";
}

constexpr std::optional<BackendKind> backendNamed(std::string_view name) {
  for (BackendKind kind : allBackendKinds)
    if (backendName(kind) == name) return kind;
  return std::nullopt;
}

}  // namespace tessline::platform::desktop
