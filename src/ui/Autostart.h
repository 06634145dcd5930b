#pragma once

#include <optional>
#include <string>

#include "platform/Result.h"

// The desktop session's autostart entry for the host ($XDG_CONFIG_HOME/autostart, ~/.config when
// unset): `tessline-host --autostart on` writes it, `off` removes it. Any thread; needs no
// display.
namespace tessline::ui::autostart {

// Where the entry lives.
std::string entryPath();
// Writes the entry, starting this same program. Nothing, or what could not be written.
std::optional<Error> enable();
// Removes the entry; no entry is no error.
std::optional<Error> disable();

}  // namespace tessline::ui::autostart
