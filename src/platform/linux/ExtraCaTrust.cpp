#include "platform/linux/ExtraCaTrust.h"

#include <QFile>
#include <QSslCertificate>

namespace tessline::platform::desktop {

Result<QSslConfiguration> tlsTrustingExtraCa(const std::string& caFile) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  if (caFile.empty()) return configuration;
  QFile file(QString::fromStdString(caFile));
  if (!file.open(QIODevice::ReadOnly))
    return Error{"cannot read the certificate authority file " + caFile + ": " +
                 file.errorString().toStdString()};
  const QList<QSslCertificate> extra = QSslCertificate::fromDevice(&file, QSsl::Pem);
  if (extra.isEmpty()) return Error{"no PEM certificate in " + caFile};
  // Set explicitly on top of the system's list: adding to the default configuration alone can
  // leave out system roots that Qt would otherwise load on demand.
  configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  return configuration;
}

}  // namespace tessline::platform::desktop
