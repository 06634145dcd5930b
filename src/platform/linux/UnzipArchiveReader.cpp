/*
 * Extracts one archive entry by running an external program and streaming its standard output to
 * the caller. `readEntry` only starts the process; Qt's signals then drive an `Extraction`, which
 * the connected handlers share and keep alive. Output goes through `drain`, and `end` reports the
 * outcome. Destroying the reader kills running processes without reporting.
 */
#include "platform/linux/UnzipArchiveReader.h"

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace tessline::platform::desktop {

namespace {

// Ends an extraction: once, with the process gone and reaped first.
struct Extraction {
  QProcess* process = nullptr;
  std::size_t chunkSize = 0;
  ArchiveReader::Chunk chunk;
  ArchiveReader::Finished finished;

  void end(Result<bool> outcome) {
    // An empty `finished` marks an extraction that has ended, so later calls do nothing.
    if (!finished) return;
    ArchiveReader::Finished done = std::move(finished);
    finished = nullptr;
    // Disconnecting first keeps the kill and the wait from calling the handlers again.
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
    // This may run inside one of the process's own signals, so deletion waits for the event loop.
    process->deleteLater();
    done(std::move(outcome));
  }

  // Hands on what the pipe holds, a chunk at a time; false once the receiver stopped it.
  bool drain() {
    QByteArray bytes;
    // `finished` is checked on each round because the receiver's callback runs in between.
    while (finished && !(bytes = process->read(static_cast<qint64>(chunkSize))).isEmpty()) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
      if (!chunk(std::span(data, static_cast<std::size_t>(bytes.size())))) {
        end(false);
        return false;
      }
    }
    return static_cast<bool>(finished);
  }
};

}  // namespace

UnzipArchiveReader::UnzipArchiveReader(QString program) : program_(std::move(program)) {}

UnzipArchiveReader::~UnzipArchiveReader() {
  // Handlers are cut off before the kill, so no callback runs during destruction.
  for (QProcess* process : processes_.findChildren<QProcess*>()) {
    process->disconnect();
    process->kill();
    process->waitForFinished(5000);
  }
}

void UnzipArchiveReader::readEntry(const std::string& archivePath, const std::string& entryPath,
                                   std::size_t chunkSize, Chunk chunk, Finished finished) {
  auto* process = new QProcess(&processes_);
  auto extraction = std::make_shared<Extraction>();
  extraction->process = process;
  // A read of 0 bytes returns nothing, which `drain` would take for an empty pipe.
  extraction->chunkSize = chunkSize == 0 ? 1 : chunkSize;
  extraction->chunk = std::move(chunk);
  extraction->finished = std::move(finished);

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // unzip takes extra default options from these variables, which could change what it does.
  environment.remove(QStringLiteral("UNZIP"));
  environment.remove(QStringLiteral("UNZIPOPT"));
  process->setProcessEnvironment(environment);
  process->setProgram(program_);
  process->setArguments({QStringLiteral("-p"), QString::fromStdString(archivePath),
                         QString::fromStdString(entryPath)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // A new session has no controlling terminal, so unzip cannot prompt there for a password.
  process->setChildProcessModifier([] { ::setsid(); });

  QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                   [extraction] { extraction->drain(); });
  QObject::connect(process, &QProcess::finished, process,
                   [extraction](int exitCode, QProcess::ExitStatus status) {
                     // Output may still be buffered when the process exits, so it is delivered
                     // before the outcome.
                     if (!extraction->drain()) return;
                     extraction->end(status == QProcess::NormalExit && exitCode == 0);
                   });
  // A crash is not handled here: `finished` follows it and reports false.
  QObject::connect(process, &QProcess::errorOccurred, process, [extraction](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart)
      extraction->end(Error{extraction->process->errorString().toStdString()});
    else if (error == QProcess::ReadError)
      extraction->end(Error{extraction->process->errorString().toStdString()});
  });
  process->start(QIODevice::ReadOnly);
}

}  // namespace tessline::platform::desktop
