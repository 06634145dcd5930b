/*
 * Turns a DNS-SD instance name into a host and port through Avahi's D-Bus interface. Each resolve
 * makes a fresh Lookup that holds the callback and the answers to two concurrent calls; each reply
 * stores its result there and lets the Lookup decide whether it can finish. The resolver owns the
 * Lookup, while replies and posted tasks hold only weak pointers, so they do nothing once it has
 * been replaced or destroyed. An empty callback marks a lookup as finished or dropped.
 */
#include "ServiceResolver.h"

#include <net/if.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QString>

#include <optional>

namespace tessline::viewer {
namespace {

constexpr char kService[] = "org.freedesktop.Avahi";
constexpr char kServerInterface[] = "org.freedesktop.Avahi.Server";
constexpr int kUnspecified = -1;  // AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC
constexpr int kProtocolInet = 0;

// Timeouts from Avahi and from D-Bus give the same text. The limit is rounded up to whole seconds:
// 1500 ms gives (1500 + 999) / 1000 = 2 s.
std::string reasonFor(const QDBusError& error, std::chrono::milliseconds timeout) {
  const QString name = error.name();
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return "the Avahi daemon is not running";
  if (name == "org.freedesktop.Avahi.TimeoutError" || error.type() == QDBusError::NoReply ||
      error.type() == QDBusError::Timeout || error.type() == QDBusError::TimedOut)
    return "no answer within " + std::to_string((timeout.count() + 999) / 1000) + " s";
  const std::string message = error.message().toStdString();
  return message.empty() ? name.toStdString() : message;
}

// The ResolveService answer: (interface, protocol, name, type, domain, host, aprotocol, address,
// port, txt, flags).
Result<ServiceEndpoint> endpointFrom(const QDBusMessage& reply) {
  const auto arguments = reply.arguments();
  // Host and port are arguments 7 and 8, so nine are the fewest that will do.
  if (arguments.size() < 9) return Error{"the Avahi daemon gave an answer of an unknown form"};
  ServiceEndpoint endpoint;
  endpoint.host = arguments[7].toString().toStdString();
  endpoint.port = static_cast<std::uint16_t>(arguments[8].toUInt());
  // toUInt gives 0 for a value it cannot convert, so that ends here too.
  if (endpoint.host.empty() || endpoint.port == 0) return Error{"the Avahi daemon gave no address"};
  // A link-local IPv6 address means nothing without the interface it was seen on.
  const QString address = arguments[7].toString();
  if (address.startsWith("fe80:", Qt::CaseInsensitive) && !address.contains('%')) {
    char name[IF_NAMESIZE] = {};
    const int index = arguments[0].toInt();
    // fe80::1 seen on interface 2, if that is eth0, becomes fe80::1%eth0. An address that already
    // has a % is left as it is.
    if (index <= 0 || !if_indextoname(static_cast<unsigned>(index), name))
      return Error{"the link-local address " + endpoint.host + " came without its interface"};
    endpoint.host += std::string("%") + name;
  }
  return endpoint;
}

// An IPv6 literal contains colons, an IPv4 one does not.
bool isIPv4(const ServiceEndpoint& endpoint) { return endpoint.host.find(':') == std::string::npos; }

}  // namespace

// Two questions go out at once: one for an IPv4 address and one for any address. The IPv4
// answer wins; an IPv6 answer is kept until the IPv4 question has failed.
struct ServiceResolver::Lookup {
  Done done;
  std::optional<Result<ServiceEndpoint>> inet, any;

  // Runs after each answer and returns without finishing while the other one could still change
  // the outcome. An IPv4 address from either question finishes at once; an IPv6 one waits until
  // `inet` holds a failure.
  void settle() {
    if (!done) return;
    if (inet && inet->ok()) return finish(*inet);
    if (any && any->ok() && (isIPv4(any->value()) || inet)) return finish(*any);
    if (inet && any) return finish(*inet);  // both failed: the IPv4 question's reason
  }
  // Clears `done` before calling it, so it cannot run twice even if the callback starts another
  // resolve or destroys the resolver.
  void finish(Result<ServiceEndpoint> result) { std::exchange(done, nullptr)(std::move(result)); }
};

ServiceResolver::ServiceResolver(platform::MainLoop& loop) : loop_(loop) {}

ServiceResolver::~ServiceResolver() {
  if (lookup_) lookup_->done = nullptr;
}

void ServiceResolver::resolve(const std::string& type, const std::string& name, std::chrono::milliseconds timeout,
                              Done done) {
  // Silences the previous lookup; its outstanding calls are not cancelled, but their replies no
  // longer reach a callback.
  if (lookup_) lookup_->done = nullptr;
  lookup_ = std::make_shared<Lookup>();
  lookup_->done = std::move(done);
  std::weak_ptr<Lookup> weak = lookup_;

  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    const std::string reason = "the system D-Bus is not reachable (" + bus.lastError().message().toStdString() + ")";
    // Posted rather than called, because `done` must not run inside resolve.
    loop_.post([weak, reason] {
      if (auto lookup = weak.lock(); lookup && lookup->done) lookup->finish(Error{reason});
    });
    return;
  }
  for (const bool inet : {true, false}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/", kServerInterface, "ResolveService");
    // The order is Avahi's, name before type, the reverse of this method's parameters. The sixth
    // argument asks for the address family and is all that differs between the two calls.
    call << kUnspecified << kUnspecified << QString::fromStdString(name) << QString::fromStdString(type)
         << QString("local") << (inet ? kProtocolInet : kUnspecified) << 0u;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak, inet, timeout](QDBusPendingCallWatcher* w) {
      // Comes first, so that the watcher is freed on every path; deleteLater because it is still
      // emitting this signal.
      w->deleteLater();
      // Keeps the lookup alive through settle, even if `done` destroys the resolver.
      auto lookup = weak.lock();
      if (!lookup) return;
      Result<ServiceEndpoint> result = w->isError() ? Result<ServiceEndpoint>(Error{reasonFor(w->error(), timeout)})
                                                    : endpointFrom(w->reply());
      (inet ? lookup->inet : lookup->any) = std::move(result);
      lookup->settle();
    });
  }
}

}  // namespace tessline::viewer
