#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/SecureStore.h"

namespace tessline::platform::fake {

// An in-memory secure store that records every save. A test locks it (loads and saves fail, the
// items stay), makes saves alone fail, or seeds items (not recorded).
class FakeSecureStore final : public SecureStore {
 public:
  struct Save {
    ItemName item;
    Bytes data;
    bool operator==(const Save&) const = default;
  };

  Result<std::optional<Bytes>> load(const ItemName& item) override {
    ++loadCount_;
    if (locked_) return *locked_;
    const auto found = items_.find(key(item));
    if (found == items_.end()) return std::optional<Bytes>();
    return std::optional<Bytes>(found->second);
  }

  std::optional<Error> save(const ItemName& item, const Bytes& data) override {
    if (locked_) return locked_;
    if (saveFailure_) return saveFailure_;
    items_[key(item)] = data;
    saves_.push_back({item, data});
    return std::nullopt;
  }

  void seed(const ItemName& item, Bytes data) { items_[key(item)] = std::move(data); }
  // While set, loads and saves fail with `error`.
  void lock(Error error = Error{"The keyring is locked."}) { locked_ = std::move(error); }
  void unlock() { locked_.reset(); }
  // While set, saves fail with `error`; loads still answer.
  void failSaves(std::optional<Error> error) { saveFailure_ = std::move(error); }

  std::optional<Bytes> item(const ItemName& name) const {
    const auto found = items_.find(key(name));
    return found == items_.end() ? std::nullopt : std::optional<Bytes>(found->second);
  }
  const std::vector<Save>& saves() const { return saves_; }
  int loadCount() const { return loadCount_; }

 private:
  static std::pair<std::string, std::string> key(const ItemName& item) { return {item.service, item.account}; }

  std::map<std::pair<std::string, std::string>, Bytes> items_;
  std::optional<Error> locked_;
  std::optional<Error> saveFailure_;
  std::vector<Save> saves_;
  int loadCount_ = 0;
};

}  // namespace tessline::platform::fake
