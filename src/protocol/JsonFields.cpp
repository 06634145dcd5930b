/*
 * Checks and converts single JSON values for the record types, and turns finished records into
 * bytes. A record is parsed as a whole object first; then the overload chosen by the target
 * field's type tests the JSON type before it converts. Each overload assigns `out` only after its
 * checks pass, so a refused value leaves the field as it was. Both integer widths share one range
 * check.
 */
#include "protocol/JsonFields.h"

#include <cmath>
#include <limits>

#include "protocol/Base64.h"

namespace tessline::protocol::json {
namespace {

// A JSON integer within [minimum, maximum]; floats (even 1.0) are refused.
bool readInteger(const Json& value, std::int64_t minimum, std::int64_t maximum, std::int64_t& out) {
  std::int64_t number;
  // Unsigned has to be tested first: the library also answers true to is_number_integer for
  // unsigned values, and it parses non-negative integers as unsigned.
  if (value.is_number_unsigned()) {
    const auto unsignedNumber = value.get<std::uint64_t>();
    // Without this, 9223372036854775808 would turn negative in the cast and pass the range check
    // as the smallest int64.
    if (unsignedNumber > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    number = static_cast<std::int64_t>(unsignedNumber);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else {
    return false;
  }
  if (number < minimum || number > maximum) return false;
  out = number;
  return true;
}

}  // namespace

std::optional<Json> parseObject(std::span<const std::uint8_t> bytes) {
  try {
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
  } catch (...) {  // allocation failure; the parser itself reports errors as a discarded value
    return std::nullopt;
  }
}

Bytes dump(const OrderedJson& value) {
  // -1 puts everything on one line and `false` keeps non-ASCII text as UTF-8. The default error
  // handler would throw on ill-formed text.
  return toBytes(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool readValue(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get_ref<const std::string&>();
  return true;
}

bool readValue(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool readValue(const Json& value, std::int64_t& out) {
  return readInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), out);
}

bool readValue(const Json& value, std::int32_t& out) {
  std::int64_t number;
  // The limits make the cast below lossless: 2147483648 is refused here instead of wrapping to a
  // negative number.
  if (!readInteger(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), number))
    return false;
  out = static_cast<std::int32_t>(number);
  return true;
}

bool readValue(const Json& value, double& out) {
  if (!value.is_number()) return false;
  const auto number = value.get<double>();
  if (!std::isfinite(number)) return false;
  out = number;
  return true;
}

bool readValue(const Json& value, Bytes& out) {
  if (!value.is_string()) return false;
  std::optional<Bytes> decoded = decodeBase64(value.get_ref<const std::string&>());
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

bool readValue(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  // Collected apart from `out`, so ["a", 1] fails at its second element without leaving "a"
  // behind.
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return false;
    texts.push_back(element.get_ref<const std::string&>());
  }
  out = std::move(texts);
  return true;
}

void writeOptionalBytes(OrderedJson& object, const char* key, const std::optional<Bytes>& value) {
  // A value that is present but empty still writes its key; only a missing one leaves the key out.
  if (value) object[key] = encodeBase64(*value);
}

}  // namespace tessline::protocol::json
