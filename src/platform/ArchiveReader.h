#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Result.h"

namespace tessline::platform {

// Streams one entry of a ZIP archive without writing it to disk. Main loop only.
//
// `readEntry` starts the extraction and returns; `chunk` then hears the entry's bytes in order,
// at most `chunkSize` at a time, each call on the main loop. When `chunk` returns false the
// extraction is stopped at once and no further chunk comes. `finished` runs exactly once, after
// the last chunk: with an error when the extraction could not be started or its output could not
// be read, otherwise with whether the extraction succeeded (false also when it was stopped). By
// the time `finished` runs the extractor holds nothing open: no process, pipe or handle.
class ArchiveReader {
 public:
  using Chunk = std::function<bool(std::span<const std::uint8_t> bytes)>;
  using Finished = std::function<void(Result<bool> succeeded)>;

  virtual ~ArchiveReader() = default;
  virtual void readEntry(const std::string& archivePath, const std::string& entryPath,
                         std::size_t chunkSize, Chunk chunk, Finished finished) = 0;
};

}  // namespace tessline::platform
