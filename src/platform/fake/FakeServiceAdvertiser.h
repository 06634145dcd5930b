/*
 * Stands in for network service advertising in tests: each call appends a shared record, and
 * ending the returned token marks that record withdrawn instead of removing it, so withdrawn
 * entries stay readable.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/ServiceAdvertiser.h"

namespace tessline::platform::fake {

// Records every advertisement and whether it is still up.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
 public:
  struct Advertisement {
    std::string type, name, address;
    std::uint16_t port = 0;
    bool withdrawn = false;
  };

  ObserverToken advertise(const std::string& type, const std::string& name,
                          const std::string& address, std::uint16_t port) override {
    auto record = std::make_shared<Advertisement>(Advertisement{type, name, address, port});
    advertisements.push_back(record);
    // Held weakly, so a token that ends after its record is gone does nothing.
    return ObserverToken([weak = std::weak_ptr<Advertisement>(record)] {
      if (auto record = weak.lock()) record->withdrawn = true;
    });
  }

  // Instances advertised and not withdrawn.
  std::size_t activeCount() const {
    std::size_t n = 0;
    // Adds 0 or 1 per record: three records, one withdrawn, give 2.
    for (const auto& record : advertisements) n += !record->withdrawn;
    return n;
  }

  std::vector<std::shared_ptr<Advertisement>> advertisements;
};

}  // namespace tessline::platform::fake
