/*
 * Lets a chunk through against a standing request, which a refused chunk leaves standing.
 */
#include "capture/SoundPull.h"


namespace tessline::capture {

std::optional<Bytes> SoundPull::offer(Bytes chunk, bool paired, bool shareSound) {
  if (!wantsAudio_ || !paired || !shareSound) return std::nullopt;
  wantsAudio_ = false;
  return chunk;
}

}  // namespace tessline::capture
