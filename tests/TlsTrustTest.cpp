// The trust of the program's TLS clients against a real TLS server on loopback whose certificate
// a test authority signed: the system's store alone refuses it, the extra authority file admits
// it, and the extra file never takes the system's authorities away.
#include "platform/linux/TlsTrust.h"

#include <gtest/gtest.h>

#include <QSslServer>
#include <QSslSocket>

#include <fstream>
#include <memory>

#include "platform/fake/FakeDefaults.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/TestApplication.h"
#include "support/TestCertificates.h"

namespace tessline::platform::desktop {
namespace {

// Each case builds a TlsTrust, either directly, from a file path or from an option plus a stored
// setting, and then judges it by a real handshake or by inspecting the configuration it yields.
// SetUp prepares the certificates first, because the server cannot listen usefully until it has
// its TLS configuration. handshakeSucceeds then connects a fresh client to that server, which
// shares the test's thread and event loop. The certificates object also supplies a second
// authority that did not sign the server's certificate, used as the counterexample.
class TlsTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureTestApplication();
    // make() returns a description only when it fails; skipping here keeps the test body from
    // running without certificates.
    if (auto failure = certificates.make()) GTEST_SKIP() << *failure;
    const std::optional<QSslConfiguration> configuration = certificates.serverConfiguration();
    ASSERT_TRUE(configuration);
    server.setSslConfiguration(*configuration);
    // Port 0 lets the system pick a free port, which handshakeSucceeds reads back through
    // serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  }

  // Whether a client with `trust` completes its handshake with the server, verifying it.
  bool handshakeSucceeds(const TlsTrust& trust) {
    QSslSocket client;
    client.setSslConfiguration(trust.clientConfiguration());
    // Both flags are set from signals, so they change only while the loop below turns.
    bool encrypted = false, failed = false;
    QObject::connect(&client, &QSslSocket::encrypted, [&] { encrypted = true; });
    QObject::connect(&client, &QSslSocket::sslErrors, [&](const QList<QSslError>&) { failed = true; });
    QObject::connect(&client, &QSslSocket::errorOccurred, [&](QAbstractSocket::SocketError) { failed = true; });
    client.connectToHostEncrypted("127.0.0.1", server.serverPort());
    // The wait ends at the first outcome of either kind. If ten seconds pass with neither, both
    // flags are still false and the result counts as a refusal.
    QtLoop::spinUntil([&] { return encrypted || failed; }, seconds(10));
    return encrypted && !failed;
  }

  testing::TestCertificates certificates;
  QSslServer server;
};

TEST_F(TlsTrustTest, TheSystemStoreAloneRefusesAServerOfAnUnknownAuthority) {
  EXPECT_FALSE(handshakeSucceeds(TlsTrust()));
}

TEST_F(TlsTrustTest, TheExtraAuthorityAdmitsItsServerAndAnotherAuthorityDoesNot) {
  Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(certificates.authority());
  ASSERT_TRUE(trust) << trust.error().description;
  EXPECT_EQ(trust->extraAuthorities().size(), 1);
  EXPECT_TRUE(handshakeSucceeds(*trust));

  Result<TlsTrust> other = TlsTrust::withExtraAuthorities(certificates.otherAuthority());
  ASSERT_TRUE(other);
  EXPECT_FALSE(handshakeSucceeds(*other));
}

TEST_F(TlsTrustTest, TheExtraFileAddsToTheSystemsAuthoritiesAndVerificationStaysOn) {
  Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(certificates.authority());
  ASSERT_TRUE(trust);
  const QSslConfiguration configuration = trust->clientConfiguration();
  EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
  const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  const QList<QSslCertificate> trusted = configuration.caCertificates();
  for (const QSslCertificate& authority : system) EXPECT_TRUE(trusted.contains(authority));
  EXPECT_TRUE(trusted.contains(trust->extraAuthorities().front()));
  // Together with the checks above, the exact size rules out stray additions: with 140 system
  // authorities the list must hold 141.
  EXPECT_EQ(trusted.size(), system.size() + 1);
}

TEST_F(TlsTrustTest, AFileThatCannotBeReadOrHoldsNoCertificateIsAnError) {
  const std::string garbage = (certificates.directory() / "garbage.pem").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loop reads the file.
  std::ofstream(garbage) << "not a certificate\n";
  for (const std::string& path : {garbage, (certificates.directory() / "missing.pem").string(), std::string()}) {
    SCOPED_TRACE(path);
    Result<TlsTrust> trust = TlsTrust::withExtraAuthorities(path);
    ASSERT_FALSE(trust);
    EXPECT_NE(trust.error().description.find(path), std::string::npos) << trust.error().description;
  }
}

TEST_F(TlsTrustTest, TheCommandLineFileWinsOverTheSettingAndAnEmptySettingMeansNone) {
  fake::FakeDefaults defaults;
  // The setting names the authority that the server's certificate does not chain to, so the
  // handshake below can succeed only if the option's file was used.
  defaults.seed("tls.caFile", certificates.otherAuthority());
  Result<TlsTrust> fromOption = TlsTrust::fromChoice(certificates.authority(), defaults);
  ASSERT_TRUE(fromOption);
  EXPECT_TRUE(handshakeSucceeds(*fromOption));

  Result<TlsTrust> fromSetting = TlsTrust::fromChoice(std::nullopt, defaults);
  ASSERT_TRUE(fromSetting);
  EXPECT_EQ(fromSetting->extraAuthorities(), QSslCertificate::fromPath(QString::fromStdString(certificates.otherAuthority())));

  defaults.seed("tls.caFile", std::string());
  Result<TlsTrust> none = TlsTrust::fromChoice(std::nullopt, defaults);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->extraAuthorities().isEmpty());

  // A setting that names a missing file must fail, not fall back to the system's store as the
  // empty one does.
  defaults.seed("tls.caFile", std::string("/nonexistent/ca.pem"));
  EXPECT_FALSE(TlsTrust::fromChoice(std::nullopt, defaults));
}

}  // namespace
}  // namespace tessline::platform::desktop
