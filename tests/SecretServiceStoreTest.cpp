// The secure store against a real Secret Service: gnome-keyring-daemon on a private session bus
// with a home of its own. A missing item, a locked collection and a bus without any keyring are
// three different answers.
#include "platform/linux/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <string>

#include "pairing/CredentialStore.h"
#include "platform/linux/TestApplication.h"
#include "support/PrivateSecretService.h"

namespace tessline::platform::desktop {
namespace {

using pairing::RemoteCredential;

// Service and account of the one item these tests store. searchReply() spells out the same two
// strings in its query, so a change here has to be made there too, or the counts would look at a
// different item. The credential functions in the pairing namespace read this item as well: the
// last test damages it through kItem and expects them to notice.
const SecureStore::ItemName kItem{"com.harborlanterns.corvidale.host.remote.v1", "paired-device"};

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureTestApplication();
    if (auto failure = secrets.start()) GTEST_SKIP() << *failure;
    // Qt hands back the existing connection when connectToBus() is given a name already in use.
    // The counter gives each test a fresh name (secrets-1, then secrets-2), so none is left on the
    // bus of an earlier test.
    static int connections = 0;
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(secrets.busAddress()), QString("secrets-%1").arg(++connections)));
    ASSERT_TRUE(bus->isConnected());
    store = std::make_unique<SecretServiceStore>(*bus);
  }

  // The items matching the credential's attributes, as the Secret Service lists them.
  std::string searchReply() const {
    // The dict argument alternates keys and values: service, its value, account, its value.
    // SearchItems returns unlocked and locked matches in two lists, so an item still shows up here
    // after the collection is locked.
    return secrets.busCall(
        "org.freedesktop.Secret.Service.SearchItems dict:string:string:service,"
        "com.harborlanterns.corvidale.host.remote.v1,account,paired-device");
  }
  static int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // Members are destroyed in reverse order, so the store goes before its connection, and both go
  // before the private bus and keyring.
  testing::PrivateSecretService secrets;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<SecretServiceStore> store;
};

TEST_F(SecretServiceStoreTest, AMissingItemIsNoneAndASavedOneReadsBackAndIsReplacedInPlace) {
  // The result has two layers: the outer one is false on failure, the inner one is empty when the
  // item does not exist.
  Result<std::optional<Bytes>> missing = store->load(kItem);
  ASSERT_TRUE(missing) << missing.error().description;
  EXPECT_FALSE(*missing);

  // save() returns an optional error, so false means it succeeded.
  ASSERT_FALSE(store->save(kItem, toBytes("first")));
  Result<std::optional<Bytes>> first = store->load(kItem);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(toString(**first), "first");

  ASSERT_FALSE(store->save(kItem, toBytes("second")));
  Result<std::optional<Bytes>> second = store->load(kItem);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(toString(**second), "second");
  // The trailing slash limits the count to items inside the login collection. A second save that
  // added an item instead of replacing would give 2.
  EXPECT_EQ(countOf(searchReply(), "object path \"/org/freedesktop/secrets/collection/login/"), 1)
      << "one item, replaced in place:\n"
      << searchReply();

  // Another account of the same service is another item.
  Result<std::optional<Bytes>> other = store->load({kItem.service, "someone-else"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

TEST_F(SecretServiceStoreTest, ALockedItemIsAnErrorAndIsNeverShadowedByANewOne) {
  ASSERT_FALSE(store->save(kItem, toBytes("stored")));
  ASSERT_TRUE(secrets.lock());

  Result<std::optional<Bytes>> locked = store->load(kItem);
  ASSERT_FALSE(locked) << "a locked item must not read as a missing one";
  EXPECT_NE(locked.error().description.find("locked"), std::string::npos) << locked.error().description;
  // True here means an error came back: the save was refused.
  EXPECT_TRUE(store->save(kItem, toBytes("replacement")));
  // The credential layer on top makes nothing new either.
  EXPECT_FALSE(pairing::loadOrCreateCredential(*store));
  EXPECT_EQ(countOf(searchReply(), "object path \"/org/freedesktop/secrets/collection/login/"), 1)
      << searchReply();
}

TEST_F(SecretServiceStoreTest, ALockedCollectionWithoutTheItemTakesNoNewOne) {
  ASSERT_TRUE(secrets.lock());
  // Attributes can be searched while the collection is locked, so a missing item is still reported
  // as missing; only the save needs the lock opened.
  Result<std::optional<Bytes>> missing = store->load(kItem);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const std::optional<Error> error = store->save(kItem, toBytes("new"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->description.find("locked"), std::string::npos) << error->description;
  EXPECT_EQ(countOf(searchReply(), "object path \"/org/freedesktop/secrets/collection/login/"), 0);
}

TEST_F(SecretServiceStoreTest, ABusWithoutAKeyringIsAnErrorNotAnEmptyStore) {
  secrets.stopKeyring();
  Result<std::optional<Bytes>> absent = store->load(kItem);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().description.find("Secret Service"), std::string::npos) << absent.error().description;
  EXPECT_TRUE(store->save(kItem, toBytes("x")));

  // Here the connection itself fails, whereas above the bus was up and only the keyring was gone.
  SecretServiceStore unconnected(QDBusConnection::connectToBus(QString("unix:path=/nonexistent/tessline-bus"),
                                                               QString("no-bus")));
  EXPECT_FALSE(unconnected.load(kItem));
}

TEST_F(SecretServiceStoreTest, TheCredentialLivesInTheKeyringAcrossStores) {
  Result<std::string> id = pairing::privateBetaID(*store);
  ASSERT_TRUE(id) << id.error().description;
  // The second store shares only the bus with the first, so an equal identifier must have come
  // from the keyring.
  SecretServiceStore another(*bus);
  Result<std::string> again = pairing::privateBetaID(another);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);

  // A beta in lower case is damaged data, not a missing credential.
  Result<std::optional<RemoteCredential>> loaded = pairing::loadCredential(*store);
  ASSERT_TRUE(loaded && *loaded);
  RemoteCredential damaged = **loaded;
  for (char& c : damaged.beta) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_FALSE(store->save(kItem, damaged.write()));
  EXPECT_FALSE(pairing::loadCredential(*store));
  // Asking for the identifier must fail too, not replace the damaged credential with a new one.
  EXPECT_FALSE(pairing::privateBetaID(*store));
}

}  // namespace
}  // namespace tessline::platform::desktop
