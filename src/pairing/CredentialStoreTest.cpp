/*
 * Tests the credential's own rules first (valid pairs, fingerprint, stored JSON) and then the
 * store operations against an in-memory fake. The fake can be locked, told to refuse saves, and
 * asked which saves it received, so the tests can check what was written as well as what was
 * returned. The fixture gives each store test a fresh, empty store.
 */
#include "pairing/CredentialStore.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/FakeSecureStore.h"

namespace tessline::pairing {
namespace {

using platform::fake::FakeSecureStore;

// Three different values of 32 upper-case hex digits, so that a mix-up of key, beta and device
// shows up as a failed comparison.
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";
const std::string kBeta = "FEDCBA9876543210FEDCBA9876543210";
const std::string kDevice = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

TEST(RemoteCredential, TheItemIsNamedAfterTheApplication) {
  EXPECT_EQ(remoteCredentialItem(), (platform::SecureStore::ItemName{"com.harborlanterns.corvidale.host.remote.v1",
                                                                     "paired-device"}));
  EXPECT_EQ(remoteCredentialItem("").service, "corvidale.qa.remote.v1");
}

TEST(RemoteCredential, ValidPairTakesOnlyUpperCaseHexOfExactly32Characters) {
  struct Case {
    const char* name;
    std::string key, beta;
    bool valid;
  };
  // validPair judges the text as it stands and normalises nothing. The dash row has 33 characters
  // that would shrink to 32 good ones, and the blank row would become valid if blanks were
  // dropped; both must fail. Key and beta each get a lower-case row, because both halves are
  // checked.
  const Case cases[] = {
      {"upper case", kKey, kBeta, true},
      {"lower-case key", "0123456789abcdef0123456789abcdef", kBeta, false},
      {"lower-case beta", kKey, "fedcba9876543210fedcba9876543210", false},
      {"31 characters", kKey.substr(1), kBeta, false},
      {"33 characters", kKey + "0", kBeta, false},
      {"a dash that normalising would drop", kKey, "FEDCBA98-76543210FEDCBA9876543210", false},
      {"a blank", " " + kKey, kBeta, false},
      {"not hexadecimal", "0123456789ABCDEG0123456789ABCDEF", kBeta, false},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RemotePair> pair = validPair(c.key, c.beta);
    EXPECT_EQ(pair.has_value(), c.valid);
    if (pair) {
      // An accepted pair holds the input unchanged.
      EXPECT_EQ(*pair, (RemotePair{c.key, c.beta}));
    }
  }
}

TEST(RemoteCredential, TextFingerprintIsLowerCaseSha256Hex) {
  EXPECT_EQ(textFingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(textFingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // UTF-8 bytes, not code units: "é" is C3 A9.
  EXPECT_EQ(textFingerprint("\xc3\xa9"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

TEST(RemoteCredential, StoredFormIsJsonWithTheDeviceLeftOutWhenAbsent) {
  const RemoteCredential unpaired{kKey, kBeta, std::nullopt};
  // The text is compared exactly, so an absent device must leave no "device" member behind, not
  // even a null one.
  EXPECT_EQ(toString(unpaired.write()), R"({"key":")" + kKey + R"(","beta":")" + kBeta + R"("})");
  EXPECT_EQ(RemoteCredential::read(unpaired.write()), unpaired);
  const RemoteCredential paired{kKey, kBeta, textFingerprint(kDevice)};
  EXPECT_EQ(RemoteCredential::read(paired.write()), paired);
  // Key order does not matter.
  EXPECT_EQ(RemoteCredential::read(toBytes(R"({"beta":")" + kBeta + R"(","key":")" + kKey + R"("})")), unpaired);

  // Covers empty input, JSON that is not an object, a missing member, members of the wrong type
  // and a byte that is not UTF-8. An explicit null device is refused although a device left out is
  // accepted.
  for (const char* text : {"", "[]", "null", R"({"key":"K"})", R"({"beta":"B"})", R"({"key":1,"beta":"B"})",
                           R"({"key":"K","beta":"B","device":null})", R"({"key":"K","beta":"B","device":7})",
                           "{\"key\":\"\xff\",\"beta\":\"B\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(RemoteCredential::read(toBytes(text)));
  }
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  FakeSecureStore store;

  // Both overloads put the item in place without it counting in saves(), which lets tests seed a
  // store and then require that saves() is empty.
  void seed(const std::string& json) { store.seed(remoteCredentialItem(), toBytes(json)); }
  void seed(const RemoteCredential& credential) { store.seed(remoteCredentialItem(), credential.write()); }
  // Reads the item from the fake directly, not through loadCredential, so a check of what was
  // stored does not lean on the code under test for loading.
  std::optional<RemoteCredential> stored() const {
    const std::optional<Bytes> data = store.item(remoteCredentialItem());
    return data ? RemoteCredential::read(*data) : std::nullopt;
  }
};

TEST_F(CredentialStoreTest, LoadTellsAMissingItemFromOneThatCannotBeRead) {
  Result<std::optional<RemoteCredential>> missing = loadCredential(store);
  // Two layers are tested: the result itself is a success, and the optional inside it is empty.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  seed(RemoteCredential{kKey, kBeta, std::nullopt});
  Result<std::optional<RemoteCredential>> found = loadCredential(store);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (RemoteCredential{kKey, kBeta, std::nullopt}));

  // The item is still there but cannot be read, and this must come back as an error, not as a
  // missing item.
  store.lock();
  EXPECT_FALSE(loadCredential(store));
}

TEST_F(CredentialStoreTest, DataThatDoesNotDecodeOrHoldsAMalformedPairIsAnError) {
  const std::string lowerBeta = "fedcba9876543210fedcba9876543210";
  // The first element is spelled as std::string because the others are string sums, and a braced
  // list in a range-for needs a single element type.
  for (const std::string& json :
       {std::string("not json"), R"({"key":")" + kKey + R"("})",
        R"({"key":")" + kKey + R"(","beta":")" + lowerBeta + R"("})",
        R"({"key":")" + kKey.substr(2) + R"(","beta":")" + kBeta + R"("})"}) {
    SCOPED_TRACE(json);
    seed(json);
    EXPECT_FALSE(loadCredential(store));
    // Nor is a new credential made over it.
    EXPECT_FALSE(loadOrCreateCredential(store));
    // The seeded data survives: an overwrite here would lose a pairing that might still be
    // recovered.
    EXPECT_TRUE(store.saves().empty());
  }
}

TEST_F(CredentialStoreTest, AFirstLoadOrCreateStoresAFreshCredentialWithADifferentKeyAndBeta) {
  Result<RemoteCredential> made = loadOrCreateCredential(store);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->pair());
  // Key and beta come from separate calls to makePairingKey; the beta outlives a change of key, so
  // the two must not be the same value.
  EXPECT_NE(made->key, made->beta);
  EXPECT_FALSE(made->device);
  ASSERT_EQ(store.saves().size(), 1u);
  EXPECT_EQ(stored(), *made);

  Result<RemoteCredential> again = loadOrCreateCredential(store);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  // The count stays at 1 from the first call.
  EXPECT_EQ(store.saves().size(), 1u) << "an existing credential is not written again";
}

TEST_F(CredentialStoreTest, LoadOrCreateWritesNothingWhenTheStoreIsLockedAndFailsWhenSavingFails) {
  store.lock();
  EXPECT_FALSE(loadOrCreateCredential(store));
  // The locked call left the store empty, so after unlocking, the next call finds no item, makes a
  // credential and then fails at the save.
  store.unlock();
  store.failSaves(Error{"refused"});
  Result<RemoteCredential> made = loadOrCreateCredential(store);
  ASSERT_FALSE(made);
  // The store's own error is passed on unchanged.
  EXPECT_EQ(made.error().description, "refused");
  EXPECT_FALSE(stored());
}

TEST_F(CredentialStoreTest, PrivateBetaIDIsTheBetasFingerprintAndSurvivesForgetting) {
  Result<std::string> first = privateBetaID(store);
  ASSERT_TRUE(first);
  // SHA-256 gives 32 bytes, written as two hex digits each.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(*first, textFingerprint(stored()->beta));
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

  // The replacement exists only in memory at this point, so stored() still returns the old
  // credential for the comparisons below.
  const RemoteCredential replacement = replacementCredential(*stored());
  EXPECT_NE(replacement.key, stored()->key);
  EXPECT_EQ(replacement.beta, stored()->beta);
  // False means success here, since saveCredential returns an error when it fails.
  ASSERT_FALSE(saveCredential(store, replacement));
  Result<std::string> second = privateBetaID(store);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  store.lock();
  EXPECT_FALSE(privateBetaID(store));
}

TEST_F(CredentialStoreTest, BindDeviceTakesOnlyExactUpperCaseIdentifiers) {
  const RemoteCredential unpaired{kKey, kBeta, std::nullopt};
  struct Case {
    const char* name;
    std::string payload;
  };
  // Lower case and the \xff row are both 32 bytes long, so the length test alone does not catch
  // them; they must fail on normalising or on the comparison with the normalised text. The dash
  // row is 8 + 1 + 24 = 33 bytes and fails on length, even though its normalised form is a good
  // identifier.
  const Case rejected[] = {
      {"lower case", "a1b2c3d4e5f60718293a4b5c6d7e8f90"},
      {"31 characters", kDevice.substr(1)},
      {"33 characters", kDevice + "0"},
      {"a dash (33 bytes that normalise to 32)", kDevice.substr(0, 8) + "-" + kDevice.substr(8)},
      {"a trailing newline", kDevice + "\n"},
      {"not UTF-8", std::string("\xff") + kDevice.substr(1)},
      {"empty", ""},
  };
  for (const Case& c : rejected) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bindDevice(store, unpaired, toBytes(c.payload)));
  }
  // A refused payload must not leave a binding behind, or the real device would be locked out
  // afterwards.
  EXPECT_TRUE(store.saves().empty());

  const std::optional<RemoteCredential> bound = bindDevice(store, unpaired, toBytes(kDevice));
  ASSERT_TRUE(bound);
  // The device is kept as its fingerprint, not as the identifier it sent.
  EXPECT_EQ(bound->device, textFingerprint(kDevice));
  EXPECT_EQ(bound->key, kKey);
  EXPECT_EQ(stored(), *bound);
}

TEST_F(CredentialStoreTest, ABoundDeviceAdmitsOnlyItselfAndWritesNothing) {
  const RemoteCredential paired{kKey, kBeta, textFingerprint(kDevice)};
  seed(paired);
  EXPECT_EQ(bindDevice(store, paired, toBytes(kDevice)), paired);
  // Thirty-two zeros are a well-formed identifier, so only the fingerprint comparison can refuse
  // this one.
  EXPECT_FALSE(bindDevice(store, paired, toBytes("00000000000000000000000000000000")));
  EXPECT_TRUE(store.saves().empty());
  EXPECT_EQ(stored(), paired);
}

TEST_F(CredentialStoreTest, BindDeviceRejectsWithoutACredentialOrWhenSavingTheBindingFails) {
  EXPECT_FALSE(bindDevice(store, std::nullopt, toBytes(kDevice)));
  store.failSaves(Error{"locked"});
  // The payload is good and nothing is bound yet, so the refusal comes from the failed save alone:
  // a binding that was not stored does not admit the viewer.
  EXPECT_FALSE(bindDevice(store, RemoteCredential{kKey, kBeta, std::nullopt}, toBytes(kDevice)));
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace tessline::pairing
