// tessline-relay: a small relay service for Tessline's Remote access route. Hosts keep a
// WebSocket open here; each paired viewer that connects is joined with its host, and the two
// exchange their (TLS-encrypted) bytes through it.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <optional>
#include <string_view>

#include "RelayServer.h"
#include "core/RelayOptions.h"

using namespace tessline;
using namespace tessline::relay;

namespace {

// Blocked before Qt starts any thread, so that they reach the main loop through the descriptor.
int blockStopSignals() {
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  // Threads started later inherit this mask. A blocked signal stays pending for the descriptor to
  // read; left unblocked, its default action would end the process without the orderly stop in
  // main.
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
  // Non-blocking, because main reads until nothing is left and would otherwise hang on the last
  // read.
  return signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Called only when a certificate was given. Its errors carry neither the program's name nor a line
// feed; main adds both.
Result<QSslConfiguration> serverTls(const RelayOptions& options) {
  const QList<QSslCertificate> chain =
      QSslCertificate::fromPath(QString::fromStdString(options.certificateFile), QSsl::Pem);
  // fromPath reports no error of its own: a missing file and one without a certificate both come
  // back as an empty list.
  if (chain.isEmpty()) return Error{"no PEM certificate in " + options.certificateFile};
  QFile keyFile(QString::fromStdString(options.keyFile));
  if (!keyFile.open(QIODevice::ReadOnly)) return Error{"cannot read " + options.keyFile};
  const QByteArray pem = keyFile.readAll();
  // QSslKey must be told the algorithm and is null when the PEM does not fit it, so EC is tried
  // first and then RSA on the same bytes.
  QSslKey key(pem, QSsl::Ec, QSsl::Pem);
  if (key.isNull()) key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
  if (key.isNull()) return Error{"no PEM private key (EC or RSA, unencrypted) in " + options.keyFile};
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(chain);
  tls.setPrivateKey(key);
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients prove themselves by their token
  return tls;
}

void logLine(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  // Standard output into a pipe or file is buffered in blocks; without the flush a reader waiting
  // for the "listening on" line might not see it.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Goes before parseRelayOptions, which would refuse these as unknown options. With --help
  // present, the required options may be missing.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(relayUsage().c_str(), stdout);
      return 0;
    }
    if (argument == "--version") {
      std::fputs(relayVersionLine().c_str(), stdout);
      return 0;
    }
  }
  Result<RelayOptions> options = parseRelayOptions(argc, argv);
  if (!options) {
    // This text already has the program's name and its line feeds, so it is printed as it is,
    // unlike the errors below.
    std::fputs(options.error().description.c_str(), stderr);
    return 64;
  }
  Result<Enrolment> enrolment = Enrolment::load(options->enrolledFile);
  if (!enrolment) {
    std::fprintf(stderr, "tessline-relay: %s\n", enrolment.error().description.c_str());
    return 1;
  }
  const int stopSignals = blockStopSignals();
  QCoreApplication app(argc, argv);

  std::optional<QSslConfiguration> tls;
  if (options->secure()) {
    Result<QSslConfiguration> made = serverTls(*options);
    if (!made) {
      std::fprintf(stderr, "tessline-relay: %s\n", made.error().description.c_str());
      return 1;
    }
    tls = *made;
  }
  RelayLimits limits;
  limits.openingTimeout = options->openingTimeout;
  limits.heartbeatDeadline = options->heartbeatDeadline;
  int status = 0;
  {
    // The block ends the server and the notifier before the deferred deletions are run and the
    // descriptor is closed. The enrolment is moved from here and must not be used again.
    RelayServer server(std::move(*enrolment), limits, tls, logLine);
    if (std::optional<std::string> failure =
            server.listen(QHostAddress(QString::fromStdString(options->address)), options->port)) {
      std::fprintf(stderr, "tessline-relay: cannot listen on %s port %u: %s\n", options->address.c_str(),
                   static_cast<unsigned>(options->port), failure->c_str());
      return 1;
    }
    // Comes after a successful listen, since with port 0 the real port is not known earlier.
    logLine("listening on " + server.url());

    QSocketNotifier signalNotifier(stopSignals, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [stopSignals] {
      signalfd_siginfo info{};
      // Empties the descriptor: a SIGINT and a SIGTERM pending together are two records. The loop
      // ends when a read finds none and returns -1.
      while (read(stopSignals, &info, sizeof info) == sizeof info) {
      }
      QCoreApplication::quit();
    });
    status = app.exec();
  }
  // The connections' sockets go through deleteLater: let them go before the application.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The notifier that watched this descriptor went with the block above, so nothing is still
  // waiting on it.
  close(stopSignals);
  return status;
}
