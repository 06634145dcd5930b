/*
 * Checks how the Host loads the stored remote credential at construction and how forgetting
 * replaces it. A test seeds the fake secure store before it makes the Host, since a later change
 * of the store is not what the launch reads. Forgetting goes offline first, then saves a
 * replacement, and only after a successful save changes the credential in memory. The tests
 * therefore compare the host's copy with the stored one after success and after failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/HostTestFixture.h"
#include "pairing/CredentialStore.h"

namespace tessline::host::testing {
namespace {

using pairing::RemoteCredential;

const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";
const std::string kBeta = "FEDCBA9876543210FEDCBA9876543210";
const std::string kDevice = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

class HostCredentialTest : public HostTest {
 protected:
  // Seeding does not count as a save, so saves() lists only what the host wrote.
  void store(const RemoteCredential& credential) {
    fakes.secureStore->seed(pairing::remoteCredentialItem(), credential.write());
  }
  // Reads back through the credential's own parser, so equality with the host's copy also shows
  // that the saved bytes can be loaded again. Without an item the result is empty.
  std::optional<RemoteCredential> stored() const {
    const std::optional<Bytes> data = fakes.secureStore->item(pairing::remoteCredentialItem());
    return data ? RemoteCredential::read(*data) : std::nullopt;
  }
};

TEST_F(HostCredentialTest, ALaunchReadsTheStoredCredentialAndIgnoresAStoreItCannotRead) {
  const RemoteCredential paired{kKey, kBeta, pairing::textFingerprint(kDevice)};
  store(paired);
  makeHost();
  EXPECT_EQ(host->remoteCredential(), paired);
  EXPECT_TRUE(fakes.secureStore->saves().empty()) << "a launch writes nothing";

  host.reset();
  fakes.secureStore->lock();
  makeHost();
  EXPECT_FALSE(host->remoteCredential());
  EXPECT_EQ(host->phase(), "Offline");
}

TEST_F(HostCredentialTest, ACorruptStoredCredentialLeavesNoneAtLaunch) {
  // The JSON is well formed and the key is good; the beta is kBeta in lower case. One unacceptable
  // field drops the whole record, and the good key is not kept.
  fakes.secureStore->seed(pairing::remoteCredentialItem(),
                          toBytes(R"({"key":")" + kKey + R"(","beta":"fedcba9876543210fedcba9876543210"})"));
  makeHost();
  EXPECT_FALSE(host->remoteCredential());
}

TEST_F(HostCredentialTest, ForgetWithoutACredentialOnlyStopsSharing) {
  makeHost();
  loadSources();
  listener = startListening();
  ASSERT_TRUE(host->online());
  host->forgetRemoteDevice();
  settle();
  EXPECT_FALSE(host->online());
  EXPECT_EQ(host->phase(), "Offline");
  // This text comes from goOffline: without a credential the method returns before it makes or
  // saves a replacement.
  EXPECT_EQ(host->detail(), "Remote access stopped.");
  EXPECT_TRUE(fakes.secureStore->saves().empty());
}

TEST_F(HostCredentialTest, ForgetReplacesTheKeyKeepsTheBetaAndDropsTheDevice) {
  const RemoteCredential paired{kKey, kBeta, pairing::textFingerprint(kDevice)};
  store(paired);
  makeHost();
  changes.clear();
  host->forgetRemoteDevice();
  settle();
  ASSERT_TRUE(host->remoteCredential());
  EXPECT_NE(host->remoteCredential()->key, kKey);
  EXPECT_TRUE(host->remoteCredential()->pair());
  EXPECT_EQ(host->remoteCredential()->beta, kBeta);
  EXPECT_FALSE(host->remoteCredential()->device);
  EXPECT_EQ(stored(), host->remoteCredential());
  EXPECT_EQ(host->detail(), "Pellix revoked. Start sharing to pair again.");
  // Only membership is checked, because going offline and setting the detail may notify of other
  // fields as well.
  EXPECT_NE(std::find(changes.begin(), changes.end(), Host::Field::remoteCredential), changes.end());
}

TEST_F(HostCredentialTest, AForgetThatCannotSaveKeepsTheOldPairing) {
  const RemoteCredential paired{kKey, kBeta, pairing::textFingerprint(kDevice)};
  store(paired);
  makeHost();
  fakes.secureStore->failSaves(Error{"locked"});
  host->forgetRemoteDevice();
  settle();
  // The failed save returns before the credential is published, so memory and store still agree on
  // the old pairing. Sharing is off all the same, as it stopped before the save.
  EXPECT_EQ(host->remoteCredential(), paired);
  EXPECT_EQ(stored(), paired);
  EXPECT_FALSE(host->online());
  EXPECT_EQ(host->detail(),
            "Remote sharing is off. Unlock Keychain and choose Forget Pellix again to revoke pairing.");

  // The platform says where its own keyring is unlocked.
  host.reset();
  // The store still refuses saves and still holds the pairing, so the second host loads it and
  // fails in the same way. Only the text differs.
  texts::Directions directions;
  directions.forgetNeedsKeychain = "Unlock the test keyring, then forget again.";
  makeHost(directions);
  host->forgetRemoteDevice();
  settle();
  EXPECT_EQ(host->detail(), "Unlock the test keyring, then forget again.");
}

}  // namespace
}  // namespace tessline::host::testing
