#pragma once

#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/Result.h"

namespace tessline::platform {

// The user's secret store: items of data named by a service and an account, kept on this
// computer only and readable only while the store is unlocked. Main loop only; every call is
// synchronous and never asks the user anything: a locked store is reported, never unlocked.
class SecureStore {
 public:
  struct ItemName {
    std::string service;
    std::string account;
    bool operator==(const ItemName&) const = default;
  };

  virtual ~SecureStore() = default;

  // The item's data; none when the store answers that no such item exists. Every other outcome
  // (the store locked or not running, access refused, an item without data) is an Error, so that
  // a caller never takes a store it cannot read for an empty one.
  virtual Result<std::optional<Bytes>> load(const ItemName& item) = 0;
  // Replaces the item's data, or makes the item when none exists. On failure nothing changed.
  virtual std::optional<Error> save(const ItemName& item, const Bytes& data) = 0;
};

}  // namespace tessline::platform
