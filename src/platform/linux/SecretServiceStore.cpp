/*
 * Saves and loads secrets in the user's keyring through blocking D-Bus calls. Both operations
 * search by attributes and act on the first unlocked match; if the matches are all locked they
 * fail, and with no match load returns an empty result while save creates an item. A secret
 * crosses the bus within a TransferSession, which has to be open first because its path is part of
 * the request. A failed step ends the operation with an Error worded for the user.
 */
#include "platform/linux/SecretServiceStore.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace {

// The Secret Service's (oayays): a secret as it crosses the bus.
struct SecretValue {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// The field order is the wire format, so it must change together with operator>> or the service
// and this code no longer understand each other.
QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

}  // namespace

// Has to stand at global scope, which is why the unnamed namespace above closes before it and
// another opens below.
Q_DECLARE_METATYPE(SecretValue)

namespace tessline::platform::desktop {
namespace {

using Attributes = QMap<QString, QString>;

constexpr char kService[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kSessionInterface[] = "org.freedesktop.Secret.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// The schema of generic passwords, so that other Secret Service clients show the item as one.
constexpr char kGenericSchema[] = "org.freedesktop.Secret.Generic";
// What the keyring manager shows for the item.
constexpr char kItemLabel[] = "Tessline remote access";
// Applies per call, not per operation: loading an existing item takes four calls (SearchItems,
// OpenSession, GetSecret, Close), so a service that barely meets the limit each time holds the
// caller for nearly 20 seconds.
constexpr int kCallTimeoutMs = 5000;

// QtDBus can marshal these types inside a QVariant only once they are registered, so the
// constructor calls this before any request. The static initializer runs the registration once per
// process.
void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<SecretValue>();
    qDBusRegisterMetaType<Attributes>();
    return true;
  }();
  (void)registered;
}

// Serves both searching and creating, so a new item is found again by the same three pairs.
// Changing a key or the schema would leave items saved earlier unfindable.
Attributes attributesOf(const SecureStore::ItemName& item) {
  return {{"service", QString::fromStdString(item.service)},
          {"account", QString::fromStdString(item.account)},
          {"xdg:schema", kGenericSchema}};
}

// One blocking call; the reply, or the bus's error in words.
Result<QList<QVariant>> call(QDBusConnection& bus, const QString& path, const char* interface, const char* method,
                             const QList<QVariant>& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
  message.setArguments(arguments);
  const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return reply.arguments();
  if (reply.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      reply.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return Error{"No Secret Service (keyring) is running for this user."};
  if (reply.errorName() == "org.freedesktop.Secret.Error.IsLocked") return Error{"The keyring is locked."};
  // A timeout also ends here, and the service may still have carried out the request. An error
  // reply can lack a text, hence the fallback to its name.
  const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
  return Error{"The keyring refused the request: " + text.toStdString()};
}

struct Search {
  QList<QDBusObjectPath> unlocked;
  QList<QDBusObjectPath> locked;
};

Result<Search> search(QDBusConnection& bus, const SecureStore::ItemName& item) {
  auto reply = call(bus, kServicePath, kServiceInterface, "SearchItems",
                    {QVariant::fromValue(attributesOf(item))});
  if (!reply) return reply.error();
  if (reply->size() != 2) return Error{"The keyring answered a search in an unknown form."};
  return Search{qdbus_cast<QList<QDBusObjectPath>>(reply->at(0)), qdbus_cast<QList<QDBusObjectPath>>(reply->at(1))};
}

// A transfer session for one operation; closed when it goes.
class TransferSession {
 public:
  static Result<TransferSession> open(QDBusConnection& bus) {
    auto reply = call(bus, kServicePath, kServiceInterface, "OpenSession",
                      {QString("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (!reply) return reply.error();
    if (reply->size() != 2) return Error{"The keyring answered in an unknown form."};
    // The first value is the algorithm's output, which the plain transfer does not use; the second
    // is the session's path.
    return TransferSession(bus, qdbus_cast<QDBusObjectPath>(reply->at(1)));
  }
  // Empties the source's path so that just one of the two destructors sends Close.
  TransferSession(TransferSession&& other) noexcept : bus_(other.bus_), path_(std::exchange(other.path_, {})) {}
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;
  TransferSession& operator=(TransferSession&&) = delete;
  ~TransferSession() {
    if (!path_.path().isEmpty()) call(bus_, path_.path(), kSessionInterface, "Close");
  }
  const QDBusObjectPath& path() const { return path_; }

 private:
  TransferSession(QDBusConnection& bus, QDBusObjectPath path) : bus_(bus), path_(std::move(path)) {}
  // A reference, so the connection must outlive the session.
  QDBusConnection& bus_;
  QDBusObjectPath path_;
};

std::optional<Error> noPromptNeeded(QDBusConnection& bus, const QDBusObjectPath& prompt) {
  // The Secret Service answers with the path "/" when no prompt is required.
  if (prompt.path() == "/") return std::nullopt;
  // Nothing is ever asked of the user from here: a prompt is dismissed and the step fails.
  call(bus, prompt.path(), "org.freedesktop.Secret.Prompt", "Dismiss");
  return Error{"The keyring wants to ask for a password first; unlock it and try again."};
}

std::optional<Error> createItem(QDBusConnection& bus, const SecureStore::ItemName& item, const Bytes& data) {
  auto alias = call(bus, kServicePath, kServiceInterface, "ReadAlias", {QString("default")});
  if (!alias) return alias.error();
  const QString collection = alias->isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(alias->at(0)).path();
  // An alias that points to no collection is answered with "/", so that counts as having no
  // default, like an empty answer.
  if (collection.isEmpty() || collection == "/") return Error{"The keyring has no default collection."};
  // Asked before the session opens, so that a collection found locked fails without the secret
  // being sent.
  auto locked = call(bus, collection, kPropertiesInterface, "Get",
                     {QString(kCollectionInterface), QString("Locked")});
  if (!locked) return locked.error();
  // Properties.Get wraps the value in a variant, hence the second unwrapping. An answer without a
  // value counts as locked.
  if (locked->isEmpty() || qdbus_cast<QDBusVariant>(locked->at(0)).variant().toBool())
    return Error{"The keyring is locked."};

  auto session = TransferSession::open(bus);
  if (!session) return session.error();
  QVariantMap properties;
  properties.insert(QString(kItemInterface) + ".Label", QString(kItemLabel));
  properties.insert(QString(kItemInterface) + ".Attributes", QVariant::fromValue(attributesOf(item)));
  const SecretValue secret{session->path(), {}, QByteArray(reinterpret_cast<const char*>(data.data()),
                                                           static_cast<qsizetype>(data.size())),
                           "application/json"};
  // The last argument is the replace flag: an item with equal attributes that appeared since the
  // search is overwritten, not duplicated. The answer holds the item's path, then the prompt's.
  auto created = call(bus, collection, kCollectionInterface, "CreateItem",
                      {properties, QVariant::fromValue(secret), true});
  if (!created) return created.error();
  if (created->size() != 2) return Error{"The keyring answered in an unknown form."};
  return noPromptNeeded(bus, qdbus_cast<QDBusObjectPath>(created->at(1)));
}

}  // namespace

SecretServiceStore::SecretServiceStore() : SecretServiceStore(QDBusConnection::sessionBus()) {}

SecretServiceStore::SecretServiceStore(QDBusConnection bus) : bus_(std::move(bus)) { registerTypes(); }

Result<std::optional<Bytes>> SecretServiceStore::load(const ItemName& item) {
  if (!bus_.isConnected()) return Error{"No session bus is available to reach the keyring."};
  Result<Search> found = search(bus_, item);
  if (!found) return found.error();
  // An unlocked match is used even when locked ones exist too: with one of each, this block is
  // skipped. The empty optional below is a success that means nothing is stored, distinct from an
  // Error.
  if (found->unlocked.isEmpty()) {
    if (!found->locked.isEmpty()) return Error{"The keyring is locked."};
    return std::optional<Bytes>();
  }
  auto session = TransferSession::open(bus_);
  if (!session) return session.error();
  auto reply = call(bus_, found->unlocked.front().path(), kItemInterface, "GetSecret",
                    {QVariant::fromValue(session->path())});
  if (!reply) return reply.error();
  if (reply->isEmpty()) return Error{"The keyring answered in an unknown form."};
  const SecretValue secret = qdbus_cast<SecretValue>(reply->at(0));
  // An error and not an empty optional, so that a caller does not take an existing item for a
  // missing one.
  if (secret.value.isEmpty()) return Error{"The keyring item holds no data."};
  return std::optional<Bytes>(Bytes(secret.value.begin(), secret.value.end()));
}

std::optional<Error> SecretServiceStore::save(const ItemName& item, const Bytes& data) {
  if (!bus_.isConnected()) return Error{"No session bus is available to reach the keyring."};
  Result<Search> found = search(bus_, item);
  if (!found) return found.error();
  if (found->unlocked.isEmpty()) {
    // A locked item of this name is never shadowed by a new one.
    if (!found->locked.isEmpty()) return Error{"The keyring is locked."};
    return createItem(bus_, item, data);
  }
  auto session = TransferSession::open(bus_);
  if (!session) return session.error();
  const SecretValue secret{session->path(), {}, QByteArray(reinterpret_cast<const char*>(data.data()),
                                                           static_cast<qsizetype>(data.size())),
                           "application/json"};
  // Replaces the value in place, leaving label and attributes alone. With several unlocked matches
  // only the first is updated, the same position load reads from.
  auto reply = call(bus_, found->unlocked.front().path(), kItemInterface, "SetSecret", {QVariant::fromValue(secret)});
  if (!reply) return reply.error();
  return std::nullopt;
}

}  // namespace tessline::platform::desktop
