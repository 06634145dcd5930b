#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace tessline::platform::desktop {

// The keyboard mapping of the host's virtual keyboard on a wlroots desktop: the US layout's two
// levels on their evdev keys, plus keys without symbols that text borrows for characters the
// layout lacks (as the X11 injector borrows spare keycodes). The mapping belongs to the virtual
// keyboard alone, so borrowing changes nothing for the desktop's own keyboards and needs no undo.
//
// `text` renders the mapping as an xkb keymap that the compositor is given; it changes only
// through `borrow`. A value type; one thread at a time.
class WlrootsKeymap {
 public:
  // The keys of one keysym: the evdev code (xkb keycode less 8) and whether Shift is held.
  struct Stroke {
    std::uint32_t evdevCode = 0;
    bool shift = false;
    bool operator==(const Stroke&) const = default;
  };

  // Compiles the US layout (xkeyboard-config's evdev rules). Fails without its data.
  static Result<WlrootsKeymap> us();

  // The key that types `keysym` as the mapping stands; none when it lacks the keysym.
  std::optional<Stroke> find(std::uint32_t keysym) const;
  // A spare key made to type `keysym` (the least recently borrowed one when all are taken);
  // `text` changes. Found keys are not borrowed again. None when there are no spare keys.
  std::optional<Stroke> borrow(std::uint32_t keysym);
  // The mapping as the compositor takes it (XKB_KEYMAP_FORMAT_TEXT_V1).
  std::string text() const;

  // Evdev codes of the modifier keys pressed around a stroke.
  static constexpr std::uint32_t kLeftShift = 42, kLeftControl = 29, kLeftAlt = 56, kLeftMeta = 125;
  // The modifier mask one of those keys sets in the rendered mapping (real modifiers come first in
  // an xkb keymap: Shift, Lock, Control, Mod1 … Mod5); 0 for any other key.
  static constexpr std::uint32_t modifierMask(std::uint32_t evdevCode) {
    switch (evdevCode) {
      case kLeftShift: return 1u << 0;
      case kLeftControl: return 1u << 2;
      case kLeftAlt: return 1u << 3;   // Mod1
      case kLeftMeta: return 1u << 6;  // Mod4
      default: return 0;
    }
  }

 private:
  struct Key {
    std::uint32_t levels[2] = {0, 0};  // keysyms; 0: none
    bool spare = false;
    std::uint64_t borrowedAt = 0;  // when `borrow` last used it, in borrowings
  };
  static constexpr std::uint32_t kFirst = 8, kLast = 255;  // xkb keycodes

  std::vector<Key> keys_ = std::vector<Key>(kLast + 1);
  std::uint64_t borrowings_ = 0;
};

}  // namespace tessline::platform::desktop
