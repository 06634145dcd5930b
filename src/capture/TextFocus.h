#pragma once

#include <optional>

#include "platform/AccessibilityElements.h"
#include "platform/Geometry.h"
#include "platform/MainLoop.h"

namespace tessline::capture {

// Whether the keyboard focus is in a text input on the shared display, decided from the
// focused element's accessibility attributes. Both functions run on the accessibility worker
// (inside AccessibilityElements::perform); failures, time-outs and odd attributes make the
// answer false, except that a text input without a readable frame counts as one.

// Every message about an element gives up after this long.
inline constexpr platform::Duration accessibilityTimeout = platform::seconds(0.15);

// `isTextInput(element, display)`, in this order: an element that reads as not enabled is not a
// text input; one that says whether it is editable is decided by that; otherwise its role
// decides (text fields, text areas and combo boxes when their value is settable; web areas when
// their value is settable or they have an editable ancestor; groups and static text when they
// have an editable ancestor; nothing else). A text input counts when its frame meets
// `displayBounds` (none: the display is gone, so no frame meets it), or when it has no frame.
bool isTextInput(platform::AccessibilityElements& elements,
                 platform::AccessibilityElements::Element& element,
                 const std::optional<Rect>& displayBounds);

// One query of the focus monitor: the focused element of `application`, through
// `isTextInput`; false when the application has no element or no focused element.
bool focusedTextInput(platform::AccessibilityElements& elements, platform::ProcessID application,
                      const std::optional<Rect>& displayBounds);

}  // namespace tessline::capture
