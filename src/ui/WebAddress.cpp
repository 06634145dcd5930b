/*
 * Lets an address reach the desktop's URL handler only as a valid http or https link with a host.
 */
#include "ui/WebAddress.h"

#include <QDesktopServices>

namespace tessline::ui {

std::optional<QUrl> webAddress(const std::string& address) {
  // Tolerant mode would correct some malformed text; strict mode makes it invalid.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
  if (scheme != u"https" && scheme != u"http") return std::nullopt;
  return url;
}

bool openWebAddress(const std::string& address) {
  const std::optional<QUrl> url = webAddress(address);
  return url && QDesktopServices::openUrl(*url);
}

}  // namespace tessline::ui
