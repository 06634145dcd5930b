#pragma once

#include <QSslConfiguration>

#include <string>

#include "platform/Result.h"

namespace tessline::platform::desktop {

// TLS settings for connections that verify their server (the update download, the relay): the
// system's certificate authorities, plus those in one extra PEM file when `caFile` is not empty
// (a test's own authority, or a self-hosted server's). The extra file adds trust and never
// replaces the system's. Qt does not read SSL_CERT_FILE, so this is the one way in. An error
// names a file that cannot be read or holds no certificate. Any thread.
Result<QSslConfiguration> tlsTrustingExtraCa(const std::string& caFile);

// The setting that names the extra file when no `--ca-file` is given.
inline constexpr const char* extraCaSettingKey = "tls.caFile";

}  // namespace tessline::platform::desktop
