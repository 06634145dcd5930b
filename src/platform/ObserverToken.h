#pragma once

#include <functional>
#include <utility>

namespace tessline::platform {

// A registration that ends when the token is cancelled or destroyed. Move-only. Cancelling is
// idempotent and safe after the thing observed is gone (the cancel function must hold it
// weakly). Main loop only.
class [[nodiscard]] ObserverToken {
 public:
  ObserverToken() = default;
  explicit ObserverToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ObserverToken(ObserverToken&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  ObserverToken& operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace tessline::platform
