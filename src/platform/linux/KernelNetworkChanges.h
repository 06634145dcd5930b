#pragma once

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace tessline::platform::desktop {

// Counts the kernel's announcements of link, address and route changes (the rtnetlink multicast
// groups), read on the main loop when they come, so that what was read from the kernel can be
// kept until the count moves. A lost announcement (the socket's buffer overran) counts too.
//
// Main loop only, with a Qt application (its loop reads the socket). The count has moved by the
// loop's turn after the kernel announced a change.
class KernelNetworkChanges final {
 public:
  // None when no Qt application runs or the socket cannot be had.
  static std::unique_ptr<KernelNetworkChanges> open();
  ~KernelNetworkChanges();
  KernelNetworkChanges(const KernelNetworkChanges&) = delete;
  KernelNetworkChanges& operator=(const KernelNetworkChanges&) = delete;

  std::uint64_t count() const { return count_; }

 private:
  explicit KernelNetworkChanges(int socket);
  void drain();

  const int socket_;
  std::uint64_t count_ = 0;
  std::unique_ptr<QSocketNotifier> readable_;
};

}  // namespace tessline::platform::desktop
