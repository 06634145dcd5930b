#pragma once

// The JSON rules every record shares, for the record implementations only. Readers return false
// (and the record is unreadable) for a wrong type or range; they never throw.
//
// Integer fields take JSON integers only: 1.0 and 1e3 are numbers with a fraction or exponent and
// are refused, as is a value outside the field's range. Double fields take any JSON number. A key
// whose value is null is a wrong type, not an absent key: writers never write null.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace tessline::protocol::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // written records keep their declaration order

// One JSON object (unknown keys and all), or none for anything else, including bad UTF-8.
std::optional<Json> parseObject(std::span<const std::uint8_t> bytes);
// Compact UTF-8 JSON. Ill-formed UTF-8 in a text becomes U+FFFD rather than failing the record.
Bytes dump(const OrderedJson& value);

bool readValue(const Json& value, std::string& out);
bool readValue(const Json& value, bool& out);
bool readValue(const Json& value, std::int64_t& out);
bool readValue(const Json& value, std::int32_t& out);
bool readValue(const Json& value, double& out);
bool readValue(const Json& value, Bytes& out);  // a Base64 string
bool readValue(const Json& value, std::vector<std::string>& out);

// An array of record elements, each read by `T::fromJson`.
template <class T>
  requires requires(const Json& value) { T::fromJson(value); }
bool readValue(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return false;
  std::vector<T> elements;
  elements.reserve(value.size());
  for (const Json& element : value) {
    std::optional<T> read = T::fromJson(element);
    if (!read) return false;
    elements.push_back(std::move(*read));
  }
  out = std::move(elements);
  return true;
}

template <class T>
bool readRequired(const Json& object, const char* key, T& out) {
  const auto found = object.find(key);
  return found != object.end() && readValue(*found, out);
}

template <class T>
bool readOptional(const Json& object, const char* key, std::optional<T>& out) {
  const auto found = object.find(key);
  if (found == object.end()) {
    out.reset();
    return true;
  }
  T value{};
  if (!readValue(*found, value)) return false;
  out = std::move(value);
  return true;
}

// Enumerations travel as their case names; `names` lists them in declaration order.
template <class Enum, std::size_t count>
std::string_view enumName(const std::array<std::string_view, count>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < count ? names[index] : std::string_view{};
}

template <class Enum, std::size_t count>
std::optional<Enum> enumNamed(const std::array<std::string_view, count>& names, std::string_view name) {
  for (std::size_t index = 0; index < count; ++index)
    if (names[index] == name) return static_cast<Enum>(index);
  return std::nullopt;
}

template <class Enum, std::size_t count>
bool readEnum(const Json& object, const char* key, const std::array<std::string_view, count>& names, Enum& out) {
  std::string name;
  if (!readRequired(object, key, name)) return false;
  const std::optional<Enum> value = enumNamed<Enum>(names, name);
  if (!value) return false;
  out = *value;
  return true;
}

// Optional fields are left out when they have no value.
template <class T>
void writeOptional(OrderedJson& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}
void writeOptionalBytes(OrderedJson& object, const char* key, const std::optional<Bytes>& value);

}  // namespace tessline::protocol::json
