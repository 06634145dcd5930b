/*
 * Publishes a DNS-SD instance through a chain of asynchronous D-Bus calls: EntryGroupNew yields a
 * group path, AddService fills that group and Commit announces it. Each step is sent from the
 * reply handler of the one before, so advertise returns before anything is published. A shared
 * Registration carries the group path and the cancelled flag between the handlers and the returned
 * token. An error reply to either of the first two calls ends the chain silently.
 */
#include "platform/linux/AvahiAdvertiser.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QString>

#include <cstring>

namespace tessline::platform::desktop {
namespace {

constexpr char kService[] = "org.freedesktop.Avahi";
constexpr char kServerInterface[] = "org.freedesktop.Avahi.Server";
constexpr char kGroupInterface[] = "org.freedesktop.Avahi.EntryGroup";
constexpr int kUnspecified = -1;  // AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC
constexpr int kProtocolInet = 0, kProtocolInet6 = 1;

struct Scope {
  int interfaceIndex = kUnspecified;
  int protocol = kUnspecified;
};

// The interface that carries `address`, so that the instance is announced where the listener
// actually accepts connections.
Scope scopeOf(const std::string& address) {
  Scope scope;
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
  const bool isV6 = !isV4 && inet_pton(AF_INET6, address.c_str(), &v6) == 1;
  // Text that is neither an IPv4 nor an IPv6 literal, such as a host name, leaves both fields at
  // -1, so the instance is tied to no interface or family.
  if (!isV4 && !isV6) return scope;
  scope.protocol = isV4 ? kProtocolInet : kProtocolInet6;
  ifaddrs* list = nullptr;
  // The protocol is already set here, so a failed listing, or one without a match, still limits
  // the instance to the address's family.
  if (getifaddrs(&list) != 0) return scope;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, and the family checks below dereference
    // this pointer.
    if (!entry->ifa_addr) continue;
    bool match = false;
    if (isV4 && entry->ifa_addr->sa_family == AF_INET)
      match = std::memcmp(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, &v4, sizeof v4) == 0;
    if (isV6 && entry->ifa_addr->sa_family == AF_INET6)
      match = std::memcmp(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
    if (match) {
      scope.interfaceIndex = static_cast<int>(if_nametoindex(entry->ifa_name));
      break;
    }
  }
  freeifaddrs(list);
  return scope;
}

}  // namespace

struct AvahiAdvertiser::Bus {
  // QDBusConnection is a handle, so the copy each Registration takes still talks over this same
  // connection.
  QDBusConnection connection = QDBusConnection::systemBus();
};

namespace {

// One advertised instance. The entry group's path arrives asynchronously; a cancel that comes
// first is remembered and carried out when it does.
struct Registration {
  QDBusConnection connection;
  QString groupPath;
  bool cancelled = false;

  void freeGroup() {
    // An empty path means there is no group to free: it has not arrived yet, or an earlier call
    // already cleared it. That makes repeated calls harmless.
    if (groupPath.isEmpty()) return;
    connection.asyncCall(QDBusMessage::createMethodCall(kService, groupPath, kGroupInterface, "Free"));
    groupPath.clear();
  }
};

void addService(const std::shared_ptr<Registration>& registration, const QString& type, const QString& name,
                Scope scope, std::uint16_t port) {
  QDBusMessage add = QDBusMessage::createMethodCall(kService, registration->groupPath, kGroupInterface, "AddService");
  // The C++ types decide the D-Bus signature: the flags must be unsigned and the port a quint16,
  // or the call would not match AddService.
  add << scope.interfaceIndex << scope.protocol << 0u << name << type << QString() << QString()
      << QVariant::fromValue<quint16>(port) << QVariant::fromValue(QList<QByteArray>{});
  auto* watcher = new QDBusPendingCallWatcher(registration->connection.asyncCall(add));
  std::weak_ptr<Registration> weak = registration;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    auto registration = weak.lock();
    // A cancel while AddService was pending has already freed the group and cleared its path, so
    // there is nothing left to commit.
    if (!registration || registration->cancelled || call->isError()) return;
    registration->connection.asyncCall(
        QDBusMessage::createMethodCall(kService, registration->groupPath, kGroupInterface, "Commit"));
  });
}

}  // namespace

AvahiAdvertiser::AvahiAdvertiser() : bus_(std::make_shared<Bus>()) {
  qDBusRegisterMetaType<QList<QByteArray>>();  // the TXT record's "aay"
}
AvahiAdvertiser::~AvahiAdvertiser() = default;

ObserverToken AvahiAdvertiser::advertise(const std::string& type, const std::string& name,
                                         const std::string& address, std::uint16_t port) {
  auto registration = std::make_shared<Registration>(Registration{bus_->connection, {}, false});
  if (!registration->connection.isConnected()) return ObserverToken([] {});

  const Scope scope = scopeOf(address);
  const QString serviceType = QString::fromStdString(type), serviceName = QString::fromStdString(name);
  auto* watcher = new QDBusPendingCallWatcher(registration->connection.asyncCall(
      QDBusMessage::createMethodCall(kService, "/", kServerInterface, "EntryGroupNew")));
  // Held strongly until the daemon answers (bounded by the D-Bus reply timeout), so that a token
  // cancelled before then still frees the group it asked for.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [registration, serviceType, serviceName, scope, port](QDBusPendingCallWatcher* call) {
                     // The watcher has no parent, so its handler disposes of it, deferred because
                     // its own signal is still being delivered.
                     call->deleteLater();
                     QDBusPendingReply<QDBusObjectPath> reply = *call;
                     if (reply.isError()) return;
                     registration->groupPath = reply.value().path();
                     if (registration->cancelled) {
                       registration->freeGroup();
                       return;
                     }
                     addService(registration, serviceType, serviceName, scope, port);
                   });

  return ObserverToken([registration] {
    // Before the group path arrives only the flag has an effect, and the reply handler then frees
    // the group; afterwards freeGroup sends Free at once.
    registration->cancelled = true;
    registration->freeGroup();
  });
}

}  // namespace tessline::platform::desktop
