/*
 * Holds a message as spans over memory that shared owners keep alive, so appending copies no
 * payload bytes. Pieces and owners are separate lists with no pairing between them; flatten copies
 * the bytes out, while comparison walks the pieces in place.
 */
#include "platform/ByteChain.h"

#include <algorithm>

namespace tessline {

ByteChain::ByteChain(Bytes bytes) {
  if (bytes.empty()) return;
  auto owner = std::make_shared<const Bytes>(std::move(bytes));
  const std::span<const std::uint8_t> whole(*owner);
  append(std::move(owner), whole);
}

void ByteChain::append(std::shared_ptr<const void> owner, std::span<const std::uint8_t> piece) {
  // Returning here also leaves the owner out, so an empty piece holds no memory.
  if (piece.empty()) return;
  // Pieces that continue each other in memory become one: fewer, larger writes further down.
  // Every owner is kept as long as the chain, so the joined piece stays valid.
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data()) {
    pieces_.back() = {pieces_.back().data(), pieces_.back().size() + piece.size()};
  } else {
    pieces_.push_back(piece);
  }
  size_ += piece.size();
  // Only the latest owner is compared: A, A, B, A is kept as A, B, A.
  if (owner && (owners_.empty() || owners_.back() != owner)) owners_.push_back(std::move(owner));
}

void ByteChain::append(const ByteChain& other) {
  for (const auto& owner : other.owners_)
    if (owners_.empty() || owners_.back() != owner) owners_.push_back(owner);
  // The other chain's pieces are already joined, so only its first can continue this chain's last.
  for (const auto& piece : other.pieces_) {
    if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data())
      pieces_.back() = {pieces_.back().data(), pieces_.back().size() + piece.size()};
    else
      pieces_.push_back(piece);
  }
  size_ += other.size_;
}

Bytes ByteChain::flatten() const {
  Bytes bytes;
  bytes.reserve(size_);
  for (const auto& piece : pieces_) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

bool operator==(const ByteChain& chain, const Bytes& bytes) {
  if (chain.size() != bytes.size()) return false;
  auto at = bytes.begin();
  for (const auto& piece : chain.pieces_) {
    // The size check above keeps `at` within `bytes`, as this std::equal takes no second end.
    if (!std::equal(piece.begin(), piece.end(), at)) return false;
    at += static_cast<std::ptrdiff_t>(piece.size());
  }
  return true;
}

}  // namespace tessline
