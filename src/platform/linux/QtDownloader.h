#pragma once

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include <memory>

#include "platform/Downloader.h"

namespace tessline::platform::desktop {

// Downloads over QNetworkAccessManager into a QTemporaryFile under the system's temporary
// folder. Follows redirects that stay on HTTPS (at most 10), gives up when nothing arrives for
// 30 s, and stops reading a body once it passes the size limit. Main thread only; a download
// still running when the downloader goes is aborted and its file deleted.
class QtDownloader final : public Downloader {
 public:
  // `tls` is what every request verifies its server with (TlsTrust::clientConfiguration).
  explicit QtDownloader(QSslConfiguration tls);
  ~QtDownloader() override;

  void download(const std::string& address, std::uint64_t sizeLimit, Completion completion) override;

 private:
  QSslConfiguration tls_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace tessline::platform::desktop
