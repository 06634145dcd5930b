#pragma once

#include <optional>
#include <string>

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "platform/Defaults.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// What every outgoing TLS connection of this program to a named service (the relay, the update
// download) trusts: the system's certificate authorities, always, plus those of one extra PEM
// file for a self-hosted service with its own authority. The extra file adds to the system's
// trust and never replaces it; certificate verification is always on. (Qt reads the system's
// store itself and ignores SSL_CERT_FILE, hence this.)
//
// A value type; make it on the main thread, after the QCoreApplication.
class TlsTrust {
 public:
  // The command-line option and the setting the extra file comes from.
  static constexpr const char* option = "--ca-file";
  static constexpr const char* settingKey = "tls.caFile";

  // The system's authorities alone.
  TlsTrust() = default;
  // The system's and every certificate in `caFile`. A file that cannot be read or holds no PEM
  // certificate is an error, never a silent fall-back.
  static Result<TlsTrust> withExtraAuthorities(const std::string& caFile);
  // `--ca-file` when given, else the setting "tls.caFile" when it is a non-empty text, else the
  // system's alone.
  static Result<TlsTrust> fromChoice(const std::optional<std::string>& commandLineFile, const Defaults& defaults);

  // A client configuration: TLS 1.2 or later, the peer verified (name and chain) against the
  // system's authorities and the extra ones.
  QSslConfiguration clientConfiguration() const;
  const QList<QSslCertificate>& extraAuthorities() const { return extra_; }

 private:
  QList<QSslCertificate> extra_;
};

}  // namespace tessline::platform::desktop
