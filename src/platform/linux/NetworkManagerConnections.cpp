/*
 * Finds the UUID of an interface's active connection in three D-Bus questions: the device for the
 * interface name, that device's active connection, and the connection's UUID. The functions that
 * build questions and read replies are shared by askNow(), which blocks, and askLater(), which
 * chains callbacks. connection() blocks on the first read of an interface and later returns the
 * stored value while a new question runs. settle() takes each late outcome and decides whether the
 * stored value changes.
 */
#include "platform/linux/NetworkManagerConnections.h"

#include <functional>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace tessline::platform::desktop {
namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
// Questions asked without waiting may take longer than the first one: nothing waits on them.
constexpr int laterTimeoutMilliseconds = 5000;

using Answer = NetworkManagerConnections::Answer;

// One step of the three: the next object path, a final answer, or a failure.
struct Step {
  // Exactly one of the two is set: `next` is the path the following question is put to, `done`
  // ends the chain early.
  std::optional<QString> next;
  std::optional<Answer> done;
};

QDBusMessage deviceQuestion(const std::string& interface) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/NetworkManager"),
                                                        service, QStringLiteral("GetDeviceByIpIface"));
  message << QString::fromStdString(interface);
  // Asking must not make the bus launch NetworkManager. Where it is not running the call ends in
  // an error, which counts as failed.
  message.setAutoStartService(false);
  return message;
}

QDBusMessage propertyQuestion(const QString& path, const QString& interface, const QString& name) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  message << interface << name;
  message.setAutoStartService(false);
  return message;
}

Answer failed() { return Answer{Answer::Kind::failed, {}}; }
Answer none() { return Answer{Answer::Kind::none, {}}; }

// Unwraps the reply to a `Get`, whose value comes inside a D-Bus variant. An error, an empty reply
// or another type gives nullopt, which the callers turn into failed.
std::optional<QVariant> property(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const QVariant value = reply.arguments().front();
  if (!value.canConvert<QDBusVariant>()) return std::nullopt;
  return value.value<QDBusVariant>().variant();
}

Step deviceAnswered(const QDBusMessage& reply) {
  // This one error is a real answer: NetworkManager is there and does not know the interface. Any
  // other error says nothing about the network and must stay failed, or a timeout would look like
  // a lost connection.
  if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == u"org.freedesktop.NetworkManager.UnknownDevice")
    return {std::nullopt, none()};
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
      !reply.arguments().front().canConvert<QDBusObjectPath>())
    return {std::nullopt, failed()};
  return {reply.arguments().front().value<QDBusObjectPath>().path(), std::nullopt};
}

Step activeAnswered(const QDBusMessage& reply) {
  const auto value = property(reply);
  if (!value || !value->canConvert<QDBusObjectPath>()) return {std::nullopt, failed()};
  const QString path = value->value<QDBusObjectPath>().path();
  // An object path cannot be empty on the bus, so "/" is the usual way to say there is no object:
  // the device has no active connection.
  if (path.isEmpty() || path == u"/") return {std::nullopt, none()};
  return {path, std::nullopt};
}

Answer uuidAnswered(const QDBusMessage& reply) {
  const auto value = property(reply);
  if (!value || value->toString().isEmpty()) return failed();
  return Answer{Answer::Kind::connection, value->toString().toStdString()};
}

QDBusMessage activeQuestion(const QString& device) {
  return propertyQuestion(device, QStringLiteral("org.freedesktop.NetworkManager.Device"),
                          QStringLiteral("ActiveConnection"));
}
QDBusMessage uuidQuestion(const QString& active) {
  return propertyQuestion(active, QStringLiteral("org.freedesktop.NetworkManager.Connection.Active"),
                          QStringLiteral("Uuid"));
}

// Sends `question` without waiting and hands the reply to `then` on the main loop, unless
// `parent` went first.
void askAsync(QObject* parent, const QDBusConnection& bus, const QDBusMessage& question,
              std::function<void(const QDBusMessage&)> then) {
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(question, laterTimeoutMilliseconds), parent);
  // No context object is given; the callback ends with the watcher, which is a child of `parent`.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [then = std::move(then)](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    then(done->reply());
  });
}

}  // namespace

NetworkManagerConnections::NetworkManagerConnections(QDBusConnection bus) : bus_(std::move(bus)) {}

NetworkManagerConnections::~NetworkManagerConnections() = default;

Answer NetworkManagerConnections::askNow(const QDBusConnection& bus, const std::string& interface,
                                         int timeoutMilliseconds) {
  if (!bus.isConnected()) return failed();
  // The timeout applies to each call by itself, so with 250 ms all three together can block for up
  // to 750 ms.
  const auto ask = [&](const QDBusMessage& question) { return bus.call(question, QDBus::Block, timeoutMilliseconds); };
  const Step device = deviceAnswered(ask(deviceQuestion(interface)));
  if (device.done) return *device.done;
  const Step active = activeAnswered(ask(activeQuestion(*device.next)));
  if (active.done) return *active.done;
  return uuidAnswered(ask(uuidQuestion(*active.next)));
}

std::optional<std::string> NetworkManagerConnections::connection(const std::string& interface) {
  auto found = known_.find(interface);
  if (found == known_.end()) {
    Known first;
    const Answer answer = askNow(bus_, interface);
    if (answer.kind == Answer::Kind::connection) first.uuid = answer.uuid;
    // Failed and none both leave `uuid` empty, so the difference is kept here; settle() treats the
    // next answer differently because of it.
    first.unanswered = answer.kind == Answer::Kind::failed;
    found = known_.emplace(interface, std::move(first)).first;
    return found->second.uuid;
  }
  // The answer cannot arrive inside this call, so this read still gives the old value. With A
  // stored and B now active, this read gives A and a read after the answer gives B.
  askLater(interface);
  return found->second.uuid;
}

void NetworkManagerConnections::askLater(const std::string& interface) {
  Known& known = known_[interface];
  // Without a connection nothing is sent and `asking` stays false, so a later read can try again.
  if (known.asking || !bus_.isConnected()) return;
  known.asking = true;
  // The answers run only while `questions_`, and so this object, lives.
  QObject* parent = &questions_;
  const QDBusConnection bus = bus_;
  // Each path through the chain calls this once. Leaving one out would keep `asking` set and stop
  // all further questions for the interface.
  const auto finish = [this, interface](const Answer& answer) { settle(interface, answer); };
  askAsync(parent, bus, deviceQuestion(interface), [parent, bus, finish](const QDBusMessage& reply) {
    const Step device = deviceAnswered(reply);
    if (device.done) return finish(*device.done);
    askAsync(parent, bus, activeQuestion(*device.next), [parent, bus, finish](const QDBusMessage& reply) {
      const Step active = activeAnswered(reply);
      if (active.done) return finish(*active.done);
      askAsync(parent, bus, uuidQuestion(*active.next),
               [finish](const QDBusMessage& reply) { finish(uuidAnswered(reply)); });
    });
  });
}

void NetworkManagerConnections::settle(const std::string& interface, const Answer& answer) {
  Known& known = known_[interface];
  // Cleared before the early returns below, so a failed question does not block the next one.
  known.asking = false;
  ++settled_;
  if (answer.kind == Answer::Kind::failed) return;  // the last known answer stands
  std::optional<std::string> said;
  if (answer.kind == Answer::Kind::connection) said = answer.uuid;
  if (known.unanswered) {
    // The answer the first read did not get: the network as it was then, not a change.
    known.unanswered = false;
    // Also holds a value when the late answer was none: the outer optional is set and the inner
    // one empty, which differs from having had no late answer.
    known.lateFirst = std::move(said);
    return;
  }
  if (known.lateFirst) {
    // Say the first read failed and A then arrives: A is remembered here and reads give none. A
    // again changes nothing. When B arrives, the memory is cleared and reads give B; from then on
    // a return to A counts as a change too.
    if (*known.lateFirst == said) return;
    known.lateFirst.reset();
  }
  known.uuid = std::move(said);
}

}  // namespace tessline::platform::desktop
