/*
 * Finds the UUID of the NetworkManager connection active on an interface, in three questions: the
 * device for the interface, its active connection, that connection's UUID. The first read of an
 * interface blocks for the answer; later reads return what is known at once and, when it may be
 * out of date, ask again in the background. Age is judged by changes_: an answer carries the value
 * from when its question was asked and is current while the two match. D-Bus signals and the
 * optional kernel counter both report changes through heard(). settle() takes in the background
 * answers.
 */
#include "platform/linux/NetworkManagerConnections.h"

#include <functional>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace tessline::platform::desktop {
namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Questions asked without waiting may take longer than the first one: nothing waits on them.
constexpr int laterTimeoutMilliseconds = 5000;

using Answer = NetworkManagerConnections::Answer;

// One step of the three: the next object path, a final answer, or a failure.
struct Step {
  // Exactly one of the two is set by the functions below, so a caller that finds done empty may
  // dereference next.
  std::optional<QString> next;
  std::optional<Answer> done;
};

QDBusMessage deviceQuestion(const std::string& interface) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/NetworkManager"),
                                                        service, QStringLiteral("GetDeviceByIpIface"));
  message << QString::fromStdString(interface);
  // A question must not launch NetworkManager on a machine where it is not running; the call then
  // comes back as an error, which counts as failed.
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

// Unwraps the variant in a Properties.Get reply. Empty for an error reply, no arguments or another
// type, which callers turn into failed.
std::optional<QVariant> property(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const QVariant value = reply.arguments().front();
  if (!value.canConvert<QDBusVariant>()) return std::nullopt;
  return value.value<QDBusVariant>().variant();
}

Step deviceAnswered(const QDBusMessage& reply) {
  // This one error is a real answer: NetworkManager does not know the interface, so it has no
  // connection. Other errors say nothing about the network and become failed, which keeps the
  // question open.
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
  // D-Bus has no null object path, so the root path stands for no active connection. That is none,
  // not failed, and ends the chain without a third question.
  if (path.isEmpty() || path == u"/") return {std::nullopt, none()};
  return {path, std::nullopt};
}

Answer uuidAnswered(const QDBusMessage& reply) {
  const auto value = property(reply);
  // An active connection has a UUID, so an empty one is taken as a failed read and not as the
  // absence of a connection.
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
  // Connected without a context object: the callback lives as long as the watcher, and the watcher
  // goes with its parent.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [then = std::move(then)](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    then(done->reply());
  });
}

}  // namespace

// What NetworkManager says when the connection on an interface may have changed. Properties of
// other kinds (an access point's strength, statistics, addresses) come often and say nothing of
// which connection is active: the bus daemon is asked only for the device's and the manager's.
class NetworkManagerSignals final : public QObject {
  Q_OBJECT

 public:
  // The subscriptions hold only if all of them succeed, as a partial set could miss a change
  // unnoticed. owner must outlive this object, which keeps a plain reference to it.
  NetworkManagerSignals(const QDBusConnection& bus, NetworkManagerConnections& owner)
      : owner_(owner), owners_(service, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    const auto properties = [&](const QString& path, const QString& interface) {
      // An empty path matches every device object. The interface in braces is matched against the
      // signal's first argument, which names the interface whose properties changed. connect() is
      // not const, hence the copy, which refers to the same connection.
      return QDBusConnection(bus).connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"),
                                          {interface}, QString(), this,
                                          SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
    };
    const auto any = [&](const QString& path, const QString& interface, const QString& name) {
      // changed() takes no parameters, which Qt accepts for signals that carry some; the arguments
      // are not needed, as the state is asked for anew.
      return QDBusConnection(bus).connect(service, path, interface, name, this, SLOT(changed()));
    };
    listening_ = bus.isConnected() && properties(QString(), deviceInterface) && properties(managerPath, service) &&
                 any(QString(), deviceInterface, QStringLiteral("StateChanged")) &&
                 any(managerPath, service, QStringLiteral("StateChanged")) &&
                 any(managerPath, service, QStringLiteral("DeviceAdded")) &&
                 any(managerPath, service, QStringLiteral("DeviceRemoved"));
    // NetworkManager restarted, or gone: what it said before may no longer hold.
    QObject::connect(&owners_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { changed(); });
  }

  bool listening() const { return listening_; }

 private slots:
  void changed() { owner_.heard(); }

  void propertiesChanged(const QString& interface, const QVariantMap& values, const QStringList& invalidated) {
    static const QStringList deviceNames = {QStringLiteral("ActiveConnection"), QStringLiteral("IpInterface")};
    static const QStringList managerNames = {QStringLiteral("Devices"), QStringLiteral("AllDevices"),
                                             QStringLiteral("ActiveConnections")};
    // Two interfaces are subscribed to, so what is not the device's is the manager's. Another
    // subscription would need its own list here.
    const QStringList& names = interface == deviceInterface ? deviceNames : managerNames;
    for (const QString& name : names) {
      // A property may be listed as invalidated without its new value, so both places are
      // searched. Returning at the first match makes one signal count as one change, however many
      // names it holds.
      if (values.contains(name) || invalidated.contains(name)) return changed();
    }
  }

 private:
  NetworkManagerConnections& owner_;
  QDBusServiceWatcher owners_;
  bool listening_ = false;
};

NetworkManagerConnections::NetworkManagerConnections(QDBusConnection bus, KernelChanges kernelChanges)
    : bus_(std::move(bus)), kernelChanges_(std::move(kernelChanges)) {
  // Takes the present count as the baseline, so changes from before this object existed are not
  // reported as new.
  if (kernelChanges_) kernelCount_ = kernelChanges_();
  // Before the first question: a change made while it is answered is heard.
  signals_ = std::make_unique<NetworkManagerSignals>(bus_, *this);
  // With signals_ empty, current() is false for every answer, and each later read asks again in
  // the background instead of trusting what it has.
  if (!signals_->listening()) signals_.reset();
}

NetworkManagerConnections::~NetworkManagerConnections() = default;

// Asks the questions in turn and stops at the first final answer. The timeout applies to each one,
// so with 100 ms the caller may be held for up to 300 ms.
Answer NetworkManagerConnections::askNow(const QDBusConnection& bus, const std::string& interface,
                                         int timeoutMilliseconds) {
  if (!bus.isConnected()) return failed();
  const auto ask = [&](const QDBusMessage& question) { return bus.call(question, QDBus::Block, timeoutMilliseconds); };
  const Step device = deviceAnswered(ask(deviceQuestion(interface)));
  if (device.done) return *device.done;
  const Step active = activeAnswered(ask(activeQuestion(*device.next)));
  if (active.done) return *active.done;
  return uuidAnswered(ask(uuidQuestion(*active.next)));
}

// Compares the kernel counter with the value last seen. However far it has moved, from 7 to 10
// say, heard() is called once.
void NetworkManagerConnections::catchUp() {
  if (!kernelChanges_) return;
  const std::uint64_t count = kernelChanges_();
  if (count == kernelCount_) return;
  kernelCount_ = count;
  heard();
}

bool NetworkManagerConnections::current(const Known& known) {
  catchUp();
  // The kernel counter has to be taken in first, or an answer could pass as current although the
  // counter has moved since.
  return signals_ && known.answeredAt == changes_;
}

std::optional<std::string> NetworkManagerConnections::connection(const std::string& interface) {
  auto found = known_.find(interface);
  if (found == known_.end()) {
    Known first;
    catchUp();
    // Noted before asking, so a change that arrives during the blocking call leaves the answer
    // marked as older and it is asked for again.
    const std::uint64_t askedAt = changes_;
    const Answer answer = askNow(bus_, interface);
    if (answer.kind == Answer::Kind::connection) first.uuid = answer.uuid;
    if (answer.kind != Answer::Kind::failed) first.answeredAt = askedAt;
    // Remembered so that settle() can tell the late answer to this first read from a real change.
    // The entry is stored even after a failure, so later reads do not block again.
    first.unanswered = answer.kind == Answer::Kind::failed;
    found = known_.emplace(interface, std::move(first)).first;
    return found->second.uuid;
  }
  // The background question cannot settle inside this call, so the value returned is the one
  // already known and a newer one shows at a later read.
  if (!current(found->second)) askLater(interface);
  return found->second.uuid;
}

void NetworkManagerConnections::askLater(const std::string& interface) {
  Known& known = known_[interface];
  // One chain at a time per interface. The flag is cleared in settle(), so every way out of the
  // chain has to go through finish.
  if (known.asking || !bus_.isConnected()) return;
  known.asking = true;
  // The answers run only while `questions_`, and so this object, lives.
  QObject* parent = &questions_;
  const QDBusConnection bus = bus_;
  // Holds changes_ as it is now, for the same reason as in the first read. If it is 4 here and 5
  // when the answer comes, the answer is stored as 4 and the next read asks again.
  const auto finish = [this, interface, askedAt = changes_](const Answer& answer) {
    settle(interface, askedAt, answer);
  };
  // Each reply sends the next question, with the parent, bus and finish copied along, since this
  // function has long returned by then. The timeout is per question, so a chain may take up to 3 x
  // 5000 = 15000 ms, during which reads go on returning the old value.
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

void NetworkManagerConnections::settle(const std::string& interface, std::uint64_t askedAt, const Answer& answer) {
  Known& known = known_[interface];
  known.asking = false;
  // Counts failed answers as well, as it comes before the check for them.
  ++settled_;
  if (answer.kind == Answer::Kind::failed) return;  // the last known answer stands, asked again
  // An answer of none is recorded here too, so an interface without a connection is not asked
  // about again until something changes.
  known.answeredAt = askedAt;
  std::optional<std::string> said;
  if (answer.kind == Answer::Kind::connection) said = answer.uuid;
  if (known.unanswered) {
    // The answer the first read did not get: the network as it was then, not a change.
    known.unanswered = false;
    // uuid is left as it is, so readers do not see a change that did not happen. Say the first
    // read failed and A comes later: connection() goes on returning nothing, and A is kept here
    // for comparison.
    known.lateFirst = std::move(said);
    return;
  }
  if (known.lateFirst) {
    // With A kept from before, another A changes nothing and uuid stays empty. A later B differs,
    // so the kept answer is dropped and uuid becomes B; from then on each successful answer is
    // stored directly, even A again.
    if (*known.lateFirst == said) return;
    known.lateFirst.reset();
  }
  known.uuid = std::move(said);
}

}  // namespace tessline::platform::desktop

#include "NetworkManagerConnections.moc"
