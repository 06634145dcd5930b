#pragma once

#include <optional>

#include "platform/Bytes.h"
#include "platform/Geometry.h"

namespace tessline::capture {

// The payloads of the pointer message.
//
// Host → viewer: 0x01 followed by X and Y, each unsigned 16-bit big-endian, 0 … 65535 across
// the shared display from left to right and top to bottom; or the single byte 0x00 when the
// pointer is not on the shared display or its position is unknown.
// Viewer → host: the single byte 0x01 (the viewer draws the pointer and wants the next
// position) or 0x00 (the viewer stops drawing it).

// The payload for the pointer at `location` (global display coordinates; none: unknown) on a
// display with `bounds`. The bounds are half-open: the left and top edges are on the display,
// the right and bottom edges are not. Coordinates are rounded to the nearest step, halves away
// from zero.
Bytes pointerPayload(std::optional<Point> location, const Rect& bounds);

// What a viewer's pointer payload asks: true for 0x01, false for 0x00, none for anything else
// (which is ignored).
std::optional<bool> viewerDrawsPointer(const Bytes& payload);

}  // namespace tessline::capture
