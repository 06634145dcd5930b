#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Defaults.h"

namespace tessline::platform::fake {

// An in-memory defaults store that records every write. Pre-load it with `seed` (not
// recorded), including values of a type the reader does not expect.
class FakeDefaults final : public Defaults {
 public:
  struct Write {
    std::string key;
    std::optional<Value> value;  // none: removed
    bool operator==(const Write&) const = default;
  };

  FakeDefaults() = default;
  explicit FakeDefaults(std::map<std::string, Value> seeded) : values_(std::move(seeded)) {}

  std::optional<Value> value(const std::string& key) const override;
  void setValue(const std::string& key, Value value) override;
  void remove(const std::string& key) override;

  void seed(const std::string& key, Value value) { values_[key] = std::move(value); }
  const std::map<std::string, Value>& values() const { return values_; }
  const std::vector<Write>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }

 private:
  std::map<std::string, Value> values_;
  std::vector<Write> writes_;
};

}  // namespace tessline::platform::fake
