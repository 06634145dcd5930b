#include "platform/linux/QtDownloader.h"

#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

namespace tessline::platform::desktop {

namespace {

constexpr int maxRedirects = 10;
constexpr int stallLimitMs = 30'000;

WebAddress webAddress(const QUrl& url) {
  WebAddress address{url.scheme().toLower().toStdString(), std::nullopt};
  if (!url.host().isEmpty()) address.host = url.host().toStdString();
  return address;
}

// One download: the reply, the file it fills, and the completion that runs once.
struct Transfer {
  QPointer<QNetworkReply> reply;
  QTemporaryFile* file = nullptr;  // child of the reply: deleted (and removed) with it
  QUrl requested;
  std::uint64_t sizeLimit = 0;
  std::uint64_t written = 0;
  Downloader::Completion completion;

  void finish(Result<DownloadedFile> result) {
    if (!completion) return;
    Downloader::Completion done = std::move(completion);
    completion = nullptr;
    if (reply) {
      reply->disconnect();
      reply->abort();
      reply->deleteLater();
    }
    done(std::move(result));
  }

  // The answer as far as it came: handed over, the file is no longer removed with the reply.
  void deliver() {
    DownloadedFile answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.httpResponse = status.isValid();
    answer.status = status.toInt();
    answer.requested = webAddress(requested);
    if (reply->url().isValid()) answer.final = webAddress(reply->url());
    if (!file->flush()) return finish(Error{file->errorString().toStdString()});
    answer.path = file->fileName().toStdString();
    file->setAutoRemove(false);
    file->close();
    finish(std::move(answer));
  }

  bool drain() {
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty()) return true;
    if (file->write(bytes) != bytes.size()) {
      finish(Error{file->errorString().toStdString()});
      return false;
    }
    written += static_cast<std::uint64_t>(bytes.size());
    return true;
  }
};

}  // namespace

QtDownloader::QtDownloader(QSslConfiguration tls)
    : tls_(std::move(tls)), manager_(std::make_unique<QNetworkAccessManager>()) {}

QtDownloader::~QtDownloader() {
  // Replies (and with them their files) go with the manager; their completions never run.
  for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) reply->disconnect();
}

void QtDownloader::download(const std::string& address, std::uint64_t sizeLimit, Completion completion) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  auto failLater = [&](std::string why) {
    QTimer::singleShot(0, manager_.get(), [completion = std::move(completion), why = std::move(why)] {
      completion(Error{why});
    });
  };
  if (!url.isValid() || url.host().isEmpty()) return failLater("not a download address: " + address);

  QNetworkRequest request(url);
  request.setSslConfiguration(tls_);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(maxRedirects);
  request.setTransferTimeout(stallLimitMs);

  auto transfer = std::make_shared<Transfer>();
  transfer->requested = url;
  transfer->sizeLimit = sizeLimit;
  transfer->completion = std::move(completion);
  QNetworkReply* reply = manager_->get(request);
  transfer->reply = reply;
  transfer->file = new QTemporaryFile(QDir::tempPath() + "/tessline-download-XXXXXX", reply);
  if (!transfer->file->open()) {
    const std::string why = transfer->file->errorString().toStdString();
    QTimer::singleShot(0, reply, [transfer, why] { transfer->finish(Error{why}); });
    return;
  }

  QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer] {
    if (!transfer->drain()) return;
    // Past the limit the rest cannot change the verdict: the caller sees an oversized file.
    if (transfer->written > transfer->sizeLimit) transfer->deliver();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [transfer] {
    if (!transfer->completion) return;
    const QVariant status = transfer->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports an HTTP error status as a reply error too; the caller judges statuses itself.
    if (transfer->reply->error() != QNetworkReply::NoError && !status.isValid())
      return transfer->finish(Error{transfer->reply->errorString().toStdString()});
    if (!transfer->drain()) return;
    transfer->deliver();
  });
}

}  // namespace tessline::platform::desktop
