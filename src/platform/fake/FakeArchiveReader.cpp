/*
 * Replays a scripted extraction as one posted task: chunks until the output ends or the receiver
 * declines, then a single finish call. The script is copied at the request, so later scripting
 * leaves it alone. The task shares ownership of the log and can outlive the reader.
 */
#include "platform/fake/FakeArchiveReader.h"

#include <algorithm>

namespace tessline::platform::fake {

void FakeArchiveReader::readEntry(const std::string& archivePath, const std::string& entryPath,
                                  std::size_t chunkSize, Chunk chunk, Finished finished) {
  extractions_->push_back({archivePath, entryPath, chunkSize});
  // An index, since later reads may grow the vector and move its elements before the task runs.
  loop_->post([extractions = extractions_, index = extractions_->size() - 1, script = script_,
               chunk = std::move(chunk), finished = std::move(finished)] {
    Extraction& extraction = (*extractions)[index];
    extraction.finished = true;
    if (script.error) return finished(*script.error);
    // A chunk size of 0 counts as 1; otherwise the loop would never advance.
    const std::size_t step = std::max<std::size_t>(extraction.chunkSize, 1);
    for (std::size_t at = 0; at < script.output.size(); at += step) {
      // Ten bytes with a step of 4 arrive as 4, 4 and 2.
      const std::size_t size = std::min(step, script.output.size() - at);
      extraction.bytesDelivered += size;
      extraction.largestChunk = std::max(extraction.largestChunk, size);
      if (!chunk(std::span(script.output).subspan(at, size))) {
        extraction.stopped = true;
        return finished(false);
      }
    }
    finished(script.succeeds);
  });
}

}  // namespace tessline::platform::fake
