#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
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
  virtual std::optional<Bytes> encode(const Image& image, double quality) = 0;
};

// Makes one encoder for one capture stream; called on the main loop, once per stream.
using JpegEncoderFactory = std::function<std::shared_ptr<JpegEncoder>()>;

}  // namespace tessline::platform
