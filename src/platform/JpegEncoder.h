#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ByteChain.h"
#include "platform/Bytes.h"
#include "platform/ChangedRows.h"
#include "platform/Image.h"

namespace tessline::platform {

// Encodes captured pictures as baseline JPEG in the sRGB colour space. Called on the capture's
// pixel worker thread only, one call at a time; the encoder keeps no reference to the image.
// Each capture stream has an encoder of its own (see JpegEncoderFactory): a stream that is
// still stopping on its thread may encode while the next session's stream already does.
class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;

  // `quality` is the lossy quality in 0…1 (0.78 means quality 78 of 100). Nothing on failure:
  // an empty image, a quality outside 0…1, or the library refusing the picture.
  // `changed`: the rows that may differ from the picture this encoder was last given; an encoder
  // may reuse what it made of the others. It must be true of every row outside it.
  virtual std::optional<Bytes> encode(const Image& image, double quality, const ChangedRows& changed) = 0;
  // The same picture as pieces, for an encoder that keeps parts of its pictures: they are handed
  // on without being copied into one buffer. The pieces stay valid while the chain lives.
  virtual std::optional<ByteChain> encodePieces(const Image& image, double quality, const ChangedRows& changed) {
    std::optional<Bytes> jpeg = encode(image, quality, changed);
    if (!jpeg) return std::nullopt;
    return ByteChain(std::move(*jpeg));
  }
  // A picture with no known relation to the last one.
  std::optional<Bytes> encode(const Image& image, double quality) {
    return encode(image, quality, ChangedRows::every());
  }
};

// Makes one encoder for one capture stream; called on the main loop, once per stream.
using JpegEncoderFactory = std::function<std::shared_ptr<JpegEncoder>()>;

}  // namespace tessline::platform
