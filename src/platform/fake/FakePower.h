#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Power.h"

namespace tessline::platform::fake {

// A power source the test sets (none: the system cannot tell) and holds that record their
// reason and whether they are still held.
class FakePower final : public Power {
 public:
  std::unique_ptr<Hold> holdAwake(std::string_view reason) override {
    reasons_.emplace_back(reason);
    ++*held_;
    return std::make_unique<FakeHold>(held_);
  }
  std::optional<Source> source() const override {
    ++queries_;
    return source_;
  }

  void setSource(std::optional<Source> source) { source_ = source; }
  // Holds taken and not yet released.
  int held() const { return *held_; }
  // The reason of every hold ever taken, in order.
  const std::vector<std::string>& reasons() const { return reasons_; }
  int queries() const { return queries_; }

 private:
  class FakeHold final : public Hold {
   public:
    explicit FakeHold(std::shared_ptr<int> held) : held_(std::move(held)) {}
    ~FakeHold() override { --*held_; }

   private:
    std::shared_ptr<int> held_;
  };

  std::optional<Source> source_ = Source::mains;
  std::shared_ptr<int> held_ = std::make_shared<int>(0);
  std::vector<std::string> reasons_;
  mutable int queries_ = 0;
};

}  // namespace tessline::platform::fake
