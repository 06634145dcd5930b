/*
 * Changes are logged in call order and then applied to an in-memory map, which alone answers
 * lookups.
 */
#include "platform/fake/FakeDefaults.h"

#include <utility>

namespace tessline::platform::fake {

std::optional<Defaults::Value> FakeDefaults::value(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FakeDefaults::setValue(const std::string& key, Value value) {
  writes_.push_back({key, value});
  values_[key] = std::move(value);
}

void FakeDefaults::remove(const std::string& key) {
  // Logged even when the key is absent.
  writes_.push_back({key, std::nullopt});
  values_.erase(key);
}

}  // namespace tessline::platform::fake
