#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ArchiveReader.h"
#include "platform/Bytes.h"
#include "platform/MainLoop.h"

namespace tessline::platform::fake {

// Plays a scripted entry: on the loop, after `readEntry` returns, the output in chunks of the
// asked size, then the scripted end. Records each extraction and how it went.
class FakeArchiveReader final : public ArchiveReader {
 public:
  struct Script {
    Bytes output;
    std::optional<Error> error;  // set: the extraction fails to start
    bool succeeds = true;        // the extractor's own verdict once its output is read
  };
  struct Extraction {
    std::string archivePath;
    std::string entryPath;
    std::size_t chunkSize = 0;
    std::size_t bytesDelivered = 0;
    std::size_t largestChunk = 0;
    bool stopped = false;  // the receiver asked to stop
    bool finished = false;
  };

  explicit FakeArchiveReader(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}

  void script(Script script) { script_ = std::move(script); }
  void readEntry(const std::string& archivePath, const std::string& entryPath, std::size_t chunkSize,
                 Chunk chunk, Finished finished) override;
  const std::vector<Extraction>& extractions() const { return *extractions_; }

 private:
  std::shared_ptr<MainLoop> loop_;
  Script script_;
  std::shared_ptr<std::vector<Extraction>> extractions_ = std::make_shared<std::vector<Extraction>>();
};

}  // namespace tessline::platform::fake
