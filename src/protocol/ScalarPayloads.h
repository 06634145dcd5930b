#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tessline::protocol {

// The `captureSize` payload: one JSON integer in ASCII ("1920"), at most 8 bytes, nothing around
// it. None for anything else: a fraction or exponent, leading zeros, whitespace, a sign other
// than a leading "-", or more than 8 bytes. The receiver decides which values it honours.
std::optional<std::int64_t> readCaptureSize(std::span<const std::uint8_t> bytes);
// None when the decimal form is longer than 8 bytes.
std::optional<Bytes> writeCaptureSize(std::int64_t edge);

// The `device` payload: the viewer's device identifier, exactly 32 bytes of upper-case hexadecimal
// text. None for anything else, lower case and separators included.
std::optional<std::string> readDeviceIdentifier(std::span<const std::uint8_t> bytes);
// None unless `identifier` is such an identifier.
std::optional<Bytes> writeDeviceIdentifier(std::string_view identifier);

}  // namespace tessline::protocol
