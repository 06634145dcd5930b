#pragma once

// A certificate authority of the test's own and a server certificate it signed for the loopback
// names (127.0.0.1, ::1, localhost), made with the openssl tool in a fresh temporary folder that
// goes with the object. For TLS servers that real clients must verify; `serverConfiguration`
// is such a server's Qt configuration. Header-only.

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tessline::testing {

class TestCertificates {
 public:
  TestCertificates() = default;
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  // The reason on failure.
  std::optional<std::string> make() {
    char pattern[] = "/tmp/tessline-certificates-XXXXXX";
    if (!mkdtemp(pattern)) return "no temporary folder";
    directory_ = pattern;
    std::ofstream(directory_ / "server.ext") << "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                                "basicConstraints=CA:FALSE\n"
                                                "extendedKeyUsage=serverAuth\n";
    const std::string d = directory_.string();
    const std::string commands =
        "cd " + d + " && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=Tessline-Test-CA -keyout ca.key -out ca.pem && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=Tessline-Other-CA -keyout other-ca.key -out other-ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=localhost -keyout server.key -out server.csr && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out server.pem";
    if (std::system(("(" + commands + ") >" + d + "/openssl.log 2>&1").c_str()) != 0)
      return "openssl could not make the test certificates (see " + d + "/openssl.log)";
    return std::nullopt;
  }

  // The authority that signed the server's certificate, and one that did not.
  std::string authority() const { return (directory_ / "ca.pem").string(); }
  std::string otherAuthority() const { return (directory_ / "other-ca.pem").string(); }
  std::string serverCertificate() const { return (directory_ / "server.pem").string(); }
  std::string serverKey() const { return (directory_ / "server.key").string(); }
  const std::filesystem::path& directory() const { return directory_; }

  // A TLS server's configuration with the server's certificate and key, asking nothing of its
  // clients. Empty when the key cannot be read.
  std::optional<QSslConfiguration> serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromPath(QString::fromStdString(serverCertificate())));
    QFile key(QString::fromStdString(serverKey()));
    if (!key.open(QIODevice::ReadOnly)) return std::nullopt;
    configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
  }

 private:
  std::filesystem::path directory_;
};

}  // namespace tessline::testing
