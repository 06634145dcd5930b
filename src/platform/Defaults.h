#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bytes.h"

namespace tessline::platform {

// The per-user defaults store: typed values under dotted keys ("sharing.displayControlMode").
// Main loop only. A value keeps the type it was written with; every typed reader gives nothing
// when the key is absent or holds another type, so callers fall back to their own default.
// Writes are durable when `set` or `remove` returns (as far as the system allows).
class Defaults {
 public:
  using TextList = std::vector<std::string>;
  using TextMap = std::map<std::string, std::string>;  // e.g. "account.devices"
  using Value = std::variant<bool, std::int64_t, double, std::string, Bytes, TextList, TextMap>;

  virtual ~Defaults() = default;

  virtual std::optional<Value> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, Value value) = 0;
  virtual void remove(const std::string& key) = 0;

  std::optional<bool> boolValue(const std::string& key) const { return get<bool>(key); }
  // An integer is never read as a double nor the other way round: types are not converted.
  std::optional<std::int64_t> integer(const std::string& key) const { return get<std::int64_t>(key); }
  std::optional<double> doubleValue(const std::string& key) const { return get<double>(key); }
  std::optional<std::string> text(const std::string& key) const { return get<std::string>(key); }
  std::optional<Bytes> data(const std::string& key) const { return get<Bytes>(key); }
  std::optional<TextList> textList(const std::string& key) const { return get<TextList>(key); }
  std::optional<TextMap> textMap(const std::string& key) const { return get<TextMap>(key); }

  // One overload per stored type, so that a literal keeps the type it names (without them
  // `true` or `1.5` would convert to the integer overload).
  void set(const std::string& key, Value value) { setValue(key, std::move(value)); }
  void set(const std::string& key, bool flag) { setValue(key, flag); }
  void set(const std::string& key, int number) { setValue(key, std::int64_t{number}); }
  void set(const std::string& key, std::int64_t number) { setValue(key, number); }
  void set(const std::string& key, double number) { setValue(key, number); }
  void set(const std::string& key, const char* text) { setValue(key, std::string(text)); }
  void set(const std::string& key, std::string_view text) { setValue(key, std::string(text)); }
  void set(const std::string& key, std::string text) { setValue(key, std::move(text)); }
  void set(const std::string& key, Bytes bytes) { setValue(key, std::move(bytes)); }
  void set(const std::string& key, TextList list) { setValue(key, std::move(list)); }
  void set(const std::string& key, TextMap map) { setValue(key, std::move(map)); }

 private:
  template <class T>
  std::optional<T> get(const std::string& key) const {
    std::optional<Value> stored = value(key);
    if (!stored) return std::nullopt;
    if (T* typed = std::get_if<T>(&*stored)) return std::move(*typed);
    return std::nullopt;
  }
};

}  // namespace tessline::platform
