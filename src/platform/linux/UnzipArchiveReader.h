#pragma once

#include <QObject>
#include <QString>

#include "platform/ArchiveReader.h"

namespace tessline::platform::desktop {

// Streams a ZIP entry out of `unzip -p ARCHIVE ENTRY`, started without a shell, in a session of
// its own (no controlling terminal: asked for the password of an encrypted entry it gives up at
// once instead of waiting on the terminal), with no standard input, its errors discarded and
// the UNZIP option variables cleared. Stopping kills and reaps it. Main thread only; the reader
// kills what still runs when it goes, and then calls no callback.
class UnzipArchiveReader final : public ArchiveReader {
 public:
  explicit UnzipArchiveReader(QString program = QStringLiteral("/usr/bin/unzip"));
  ~UnzipArchiveReader() override;

  void readEntry(const std::string& archivePath, const std::string& entryPath, std::size_t chunkSize,
                 Chunk chunk, Finished finished) override;

 private:
  QString program_;
  QObject processes_;  // parent of the running extractions
};

}  // namespace tessline::platform::desktop
