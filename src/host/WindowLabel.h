#pragma once

#include <string>
#include <string_view>

#include "platform/ShareableContent.h"

namespace tessline::host {

// How a window is named in the sharing window and ordered in the list: the application's name,
// then " · " and the title when the title says something the name does not.
std::string windowLabel(const platform::ShareableWindow& window);

// The order people expect of names in a list, by the user's collation (ICU): letters without
// regard to case but with their accents ("Éditeur" before "Zoom"), runs of digits by their
// numeric value ("Window 9" before "Window 10"). Negative, zero or positive.
int compareLabels(std::string_view left, std::string_view right);

// `text` without the whitespace and line breaks at either end (Unicode spaces included).
std::string trimmedTitle(std::string_view text);

}  // namespace tessline::host
