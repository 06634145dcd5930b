#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Bytes.h"

namespace tessline {

// One message's bytes as a sequence of pieces that are read, never written, each kept alive by
// a shared owner: a picture made of kept segments goes from the encoder through the channel to
// the socket without being copied into one buffer on the way. A chain may be moved to another
// thread and read there while its maker goes on (the owners' counts are the only shared state);
// whoever makes the pieces must not change them while any chain holds them.
class ByteChain {
 public:
  ByteChain() = default;
  // One piece that owns `bytes`. Implicit, so that a caller with plain bytes needs no ceremony.
  ByteChain(Bytes bytes);  // NOLINT(google-explicit-constructor)

  // `piece` stays valid while `owner` lives; no owner: storage that outlives every chain.
  void append(std::shared_ptr<const void> owner, std::span<const std::uint8_t> piece);
  void append(const ByteChain& other);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::span<const std::uint8_t>>& pieces() const { return pieces_; }

  // The bytes in one buffer (a copy): for callers that need them whole.
  Bytes flatten() const;
  friend bool operator==(const ByteChain& chain, const Bytes& bytes);

 private:
  std::vector<std::span<const std::uint8_t>> pieces_;  // none empty
  std::vector<std::shared_ptr<const void>> owners_;    // each once in a row
  std::size_t size_ = 0;
};

}  // namespace tessline
