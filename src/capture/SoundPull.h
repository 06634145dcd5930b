#pragma once

#include <optional>

#include "platform/Bytes.h"

namespace tessline::capture {

// The viewer's pull of the sound stream (`wantsAudio`): one `audioNext` lets exactly one chunk
// through; chunks that arrive while the viewer has not asked are dropped, never queued, so a
// slow link never builds up a backlog of sound.
//
// Thread: main loop only. The host keeps one per sharing run and resets it when a session
// starts or ends.
class SoundPull {
 public:
  // The viewer's desk request `audioNext`: asks for the next chunk only while sound sharing is on.
  void audioNext(bool shareSound) { wantsAudio_ = shareSound; }
  // The viewer's desk request `audioOff`.
  void audioOff() { wantsAudio_ = false; }
  void reset() { wantsAudio_ = false; }

  // A chunk of the current session reached the main loop: the chunk to send now (and the
  // request is used up), or nothing when it is to be dropped. `paired` and `shareSound` are
  // read at this moment: switching sound sharing off drops chunks already on their way.
  std::optional<Bytes> offer(Bytes chunk, bool paired, bool shareSound);

  bool wantsAudio() const { return wantsAudio_; }

 private:
  bool wantsAudio_ = false;
};

}  // namespace tessline::capture
