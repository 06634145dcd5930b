/*
 * Decides which certificate authorities outgoing TLS connections accept and builds the Qt
 * configuration for them. `fromChoice` picks the source of the extra file, `withExtraAuthorities`
 * loads it once, and `clientConfiguration` combines the stored certificates with the system's on
 * each call.
 */
#include "platform/linux/TlsTrust.h"

#include <QFile>
#include <QSslSocket>

namespace tessline::platform::desktop {

Result<TlsTrust> TlsTrust::withExtraAuthorities(const std::string& caFile) {
  QFile file(QString::fromStdString(caFile));
  if (!file.open(QIODevice::ReadOnly))
    return Error{"Cannot read the certificate authority file " + caFile + ": " + file.errorString().toStdString()};
  const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  if (certificates.isEmpty()) return Error{"The file " + caFile + " holds no PEM certificate."};
  TlsTrust trust;
  trust.extra_ = certificates;
  return trust;
}

// A command-line file wins outright: if it fails to load, the error is returned and the setting is
// not tried. An empty setting counts as unset.
Result<TlsTrust> TlsTrust::fromChoice(const std::optional<std::string>& commandLineFile, const Defaults& defaults) {
  if (commandLineFile) return withExtraAuthorities(*commandLineFile);
  const std::optional<std::string> setting = defaults.text(settingKey);
  if (setting && !setting->empty()) return withExtraAuthorities(*setting);
  return TlsTrust();
}

QSslConfiguration TlsTrust::clientConfiguration() const {
  // This is a copy, so the changes below leave the process-wide default as it was.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setProtocol(QSsl::TlsV1_2OrLater);
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // Setting any authorities turns off Qt's loading of the system's store on demand, so the
  // system's are listed in full before the extra ones join them.
  QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
  authorities.append(extra_);
  configuration.setCaCertificates(authorities);
  return configuration;
}

}  // namespace tessline::platform::desktop
