/*
 * Answers questions about other applications' interface objects by sending blocking D-Bus calls on
 * the AT-SPI accessibility bus and translating the replies into AX-style names and values. Work
 * handed to perform() runs in order on one worker thread. The reading methods run on whichever
 * thread calls them and use the Worker's connection and caches without a lock, so they belong
 * inside such work. A query usually starts at applicationElement(), asks that element for its
 * focused object, then reads attributes of the result. A failed or timed-out call ends as nullopt,
 * null or false, not as an exception.
 */
#include "platform/linux/AtspiAccessibilityElements.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atspi/atspi-constants.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/AtspiFocusTracker.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11GlobalSpace.h"
#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

namespace {

using Clock = std::chrono::steady_clock;

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString registryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// AT-SPI's way of saying "no object", for example as the parent of a topmost one; readReference
// turns it into nullopt.
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString collectionInterface = QStringLiteral("org.a11y.atspi.Collection");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");

// Used until setMessagingTimeout changes an element; elements reached from another one take over
// its timeout.
constexpr int defaultTimeoutMs = 150;
// Finding the bus may start the bus launcher; that is allowed longer than a message.
constexpr int busLookupTimeoutMs = 1000;
// Without this pause, every call made while the bus is missing would block for a new lookup.
constexpr auto retryPause = std::chrono::seconds(5);
// Ends the walk towards the root even if an application reports parents that form a loop.
constexpr int maxAncestors = 64;

using StateSet = std::array<quint32, 2>;

// The state set is two 32-bit words, low states first: state 40 is bit 8 of word 1. A state of 64
// or more reads as unset instead of indexing past the array.
bool has(const StateSet& states, AtspiStateType state) {
  const auto index = static_cast<unsigned>(state);
  return index < 64 && ((states[index / 32] >> (index % 32)) & 1u) != 0;
}

// Qt marks a read-only line edit both editable and read-only; what the user cannot change is
// not an input, whichever toolkit says so.
bool editable(const StateSet& states) {
  return has(states, ATSPI_STATE_EDITABLE) && !has(states, ATSPI_STATE_READ_ONLY);
}

// Several AT-SPI roles fold into one AX name, so the original role cannot be recovered from the
// result. A role not listed here becomes "AXUnknown", which is an answer and not a failure.
std::string roleName(quint32 role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return "AXTextField";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return "AXTextArea";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return "AXWebArea";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_BLOCK_QUOTE:
      return "AXGroup";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_CAPTION:
      return "AXStaticText";
    default:
      return "AXUnknown";
  }
}

// One object on the accessibility bus. What one query reads of it is kept for the rest of the
// query (elements are made afresh for each).
struct AtspiElement final : AccessibilityElements::Element {
  AtspiElement(QString service, QString path, int timeoutMs, bool application = false)
      : service(std::move(service)), path(std::move(path)), timeoutMs(timeoutMs), application(application) {}

  QString service, path;
  int timeoutMs;
  // True just for the root objects made by Worker::application; the focused-element attribute is
  // refused on others.
  bool application;
  // Empty until read successfully. A failed read leaves it empty, so the next question asks the
  // application again.
  std::optional<StateSet> states;
  std::optional<QStringList> interfaces;
};

struct Reference {
  QString service, path;
};

// Takes one (bus name, object path) pair. The signature is checked before anything is extracted,
// so a reply of another type gives nullopt and is not misread.
std::optional<Reference> readReference(const QDBusArgument& argument) {
  if (argument.currentSignature() != QLatin1String("(so)")) return std::nullopt;
  Reference reference;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> reference.service >> path;
  argument.endStructure();
  reference.path = path.path();
  // Checked after the structure has been consumed, so that a caller reading an array is already
  // past a null entry.
  if (reference.service.isEmpty() || reference.path.isEmpty() || reference.path == nullPath)
    return std::nullopt;
  return reference;
}

std::vector<Reference> readReferences(const QDBusArgument& argument) {
  std::vector<Reference> references;
  if (argument.currentSignature() != QLatin1String("a(so)")) return references;
  argument.beginArray();
  while (!argument.atEnd()) {
    // Null references are dropped, so the result can be shorter than the array that was sent.
    if (auto reference = readReference(argument)) references.push_back(*reference);
  }
  argument.endArray();
  return references;
}

// The environment variable wins. Otherwise the conventional socket is used if it exists:
// XDG_RUNTIME_DIR=/run/user/1000 gives "unix:path=/run/user/1000/bus". Returns an empty string
// when neither is found.
QString sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return QString::fromLocal8Bit(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string path = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      return QStringLiteral("unix:path=") + QString::fromStdString(path);
    }
  }
  return {};
}

}  // namespace

// The state behind every query: the bus connection, the X display and the process cache. None of
// it is locked; it is used from the worker thread, and by the owner's destructor once that thread
// has ended.
struct AtspiAccessibilityElements::Worker {
  Worker(AtspiFocusTracker* tracker, std::string displayName) : tracker(tracker), displayName(std::move(displayName)) {}

  AtspiFocusTracker* tracker;  // lives on the worker thread
  std::string displayName;
  X11Connection display;  // opened on the worker, on first use
  // Opening the display is tried once. After a failure, positions and sizes stay unavailable for
  // the life of this object.
  bool displayTried = false;
  std::optional<QDBusConnection> bus;
  QString busName;
  // Makes each connection name new. Qt keeps connections by name and would hand back the old one
  // if a name were reused.
  int serial = 0;
  std::optional<Clock::time_point> lastAttempt;
  std::map<QString, ProcessID> processes;  // bus name → process, as the bus reports it

  // Our own handle goes first, because Qt closes a named connection only when the last handle to
  // it is gone. The process cache goes too, since bus names mean nothing on another bus. Does
  // nothing when there is no bus.
  void dropBus() {
    if (!bus) return;
    bus.reset();
    QDBusConnection::disconnectFromBus(busName);
    processes.clear();
  }

  // The environment can name the accessibility bus directly; otherwise the session bus is asked
  // through a short-lived connection. Returns an empty string on failure.
  QString accessibilityBusAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
      return QString::fromLocal8Bit(address);
    }
    const QString session = sessionBusAddress();
    if (session.isEmpty()) return {};
    const QString name = QStringLiteral("tessline-a11y-lookup-%1").arg(++serial);
    QString address;
    {
      QDBusConnection connection = QDBusConnection::connectToBus(session, name);
      if (connection.isConnected()) {
        const auto reply = connection.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, busLookupTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
          address = reply.arguments().first().toString();
        }
      }
    }
    QDBusConnection::disconnectFromBus(name);
    return address;
  }

  // Returns true at once on a live connection, otherwise makes at most one attempt per retryPause.
  // After a failed attempt at 0 s, a call at 3 s returns false without any traffic and a call at 5
  // s tries again. The time is noted for successful attempts too, so a connection lost early waits
  // out the rest of the pause.
  bool ensureBus() {
    if (bus && bus->isConnected()) return true;
    const auto now = Clock::now();
    if (lastAttempt && now - *lastAttempt < retryPause) return false;
    lastAttempt = now;
    dropBus();

    const QString address = accessibilityBusAddress();
    if (address.isEmpty()) return false;
    const QString name = QStringLiteral("tessline-a11y-%1").arg(++serial);
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
      QDBusConnection::disconnectFromBus(name);
      return false;
    }
    bus = connection;
    busName = name;
    // Empty service and path match every sender. Subscribing comes before the registration below,
    // so events it sets off already have a receiver.
    connection.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                       QStringLiteral("StateChanged"), tracker, SLOT(onStateChanged(QDBusMessage)));
    // Applications send focus events only while someone has asked the registry for them.
    QDBusMessage registration = QDBusMessage::createMethodCall(registryService, registryPath,
                                                               QStringLiteral("org.a11y.atspi.Registry"),
                                                               QStringLiteral("RegisterEvent"));
    registration << QStringLiteral("object:state-changed:focused");
    // The reply is not examined: if registration fails the bus still serves queries, and focused()
    // can fall back on asking the application.
    connection.call(registration, QDBus::Block, busLookupTimeoutMs);
    return true;
  }

  // Blocks the calling thread for up to timeoutMs. An error, a timeout and a reply without
  // arguments all give nullopt, so callers may take arguments().first() unchecked.
  std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& interface,
                                   const QString& method, const QVariantList& arguments, int timeoutMs) {
    if (service.isEmpty() || !ensureBus()) return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = bus->call(message, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply;
  }

  std::optional<QDBusMessage> call(const AtspiElement& element, const QString& interface,
                                   const QString& method, const QVariantList& arguments = {}) {
    return call(element.service, element.path, interface, method, arguments, element.timeoutMs);
  }

  // Caches the set in the element, so the attributes that depend on states are judged from one
  // snapshot and cost one message.
  std::optional<StateSet> states(AtspiElement& element) {
    if (element.states) return element.states;
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetState"));
    if (!reply) return std::nullopt;
    const auto words = qdbus_cast<QList<quint32>>(reply->arguments().first());
    if (words.size() < 2) return std::nullopt;
    element.states = StateSet{words[0], words[1]};
    return element.states;
  }

  std::optional<QStringList> interfaces(AtspiElement& element) {
    if (element.interfaces) return element.interfaces;
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetInterfaces"));
    if (!reply) return std::nullopt;
    element.interfaces = reply->arguments().first().toStringList();
    return element.interfaces;
  }

  std::optional<Reference> parent(const AtspiElement& element) {
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {accessibleInterface, QStringLiteral("Parent")});
    if (!reply) return std::nullopt;
    // Properties.Get wraps its value in a variant, which has to be opened before the reference
    // inside can be read.
    const QVariant value = reply->arguments().first().value<QDBusVariant>().variant();
    return readReference(value.value<QDBusArgument>());
  }

  // Asks the bus daemon, not the application, so a hung application does not delay the answer.
  // Failures are not cached.
  std::optional<ProcessID> process(const QString& service) {
    if (auto found = processes.find(service); found != processes.end()) return found->second;
    const auto reply = call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"),
                            QStringLiteral("GetConnectionUnixProcessID"), {service}, defaultTimeoutMs);
    if (!reply) return std::nullopt;
    const auto id = static_cast<ProcessID>(reply->arguments().first().toUInt());
    processes[service] = id;
    return id;
  }

  // The children of the registry's root are the applications' own root objects. Returns the first
  // whose bus connection belongs to the process, or null.
  ElementRef application(ProcessID process) {
    const auto reply = call(registryService, rootPath, accessibleInterface, QStringLiteral("GetChildren"), {},
                            defaultTimeoutMs);
    if (!reply) return nullptr;
    for (const auto& reference : readReferences(reply->arguments().first().value<QDBusArgument>())) {
      // The parameter hides the method of the same name, hence this->.
      if (this->process(reference.service) == process) {
        return std::make_shared<AtspiElement>(reference.service, reference.path, defaultTimeoutMs, true);
      }
    }
    return nullptr;
  }

  ElementRef focused(AtspiElement& application) {
    if (const auto path = tracker->focusedPath(application.service)) {
      auto candidate = std::make_shared<AtspiElement>(application.service, *path, application.timeoutMs);
      // The tracked path may be out of date, so the object must confirm that it is focused now.
      // The states read here stay in the returned element.
      if (const auto s = states(*candidate); s && has(*s, ATSPI_STATE_FOCUSED)) return candidate;
    }
    // No focus event heard (yet): ask the application to find its focused object.
    StateSet focusedOnly{0, 0};
    focusedOnly[ATSPI_STATE_FOCUSED / 32] |= 1u << (ATSPI_STATE_FOCUSED % 32);
    // The rule's fields are positional: states, attributes, roles, interfaces, each followed by
    // its match type, then the invert flag. The empty lists restrict nothing but must still be
    // written.
    QDBusArgument rule;
    rule.beginStructure();
    rule << QList<qint32>{static_cast<qint32>(focusedOnly[0]), static_cast<qint32>(focusedOnly[1])}
         << qint32(ATSPI_Collection_MATCH_ALL);
    rule.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    rule.endMap();
    rule << qint32(ATSPI_Collection_MATCH_ALL) << QList<qint32>() << qint32(ATSPI_Collection_MATCH_ALL)
         << QStringList() << qint32(ATSPI_Collection_MATCH_ALL) << false;
    rule.endStructure();
    const auto reply =
        call(application, collectionInterface, QStringLiteral("GetMatches"),
             {QVariant::fromValue(rule), quint32(ATSPI_Collection_SORT_ORDER_CANONICAL), qint32(1), true});
    if (!reply) return nullptr;
    const auto matches = readReferences(reply->arguments().first().value<QDBusArgument>());
    if (matches.empty()) return nullptr;
    return std::make_shared<AtspiElement>(matches.front().service, matches.front().path,
                                          application.timeoutMs);
  }

  // Starts at the parent; the element itself is not tested. Returns null when the chain ends, a
  // parent cannot be read, or the level or time limit is reached.
  ElementRef editableAncestor(const AtspiElement& element) {
    // The walk as a whole stays within one message's time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(element.timeoutMs);
    AtspiElement current(element.service, element.path, element.timeoutMs);
    for (int level = 0; level < maxAncestors && Clock::now() < deadline; ++level) {
      const auto up = parent(current);
      if (!up) return nullptr;
      auto ancestor = std::make_shared<AtspiElement>(up->service, up->path, element.timeoutMs);
      // An ancestor whose states cannot be read is passed over, and the walk goes on from it.
      if (const auto s = states(*ancestor); s && editable(*s)) return ancestor;
      current = AtspiElement(up->service, up->path, element.timeoutMs);
    }
    return nullptr;
  }

  // The global display space now, as the main thread's backends count it.
  std::optional<X11GlobalSpace> space() {
    if (!display && !displayTried) {
      displayTried = true;
      display = X11Connection::open(displayName);
    }
    if (!display) return std::nullopt;
    // Read afresh each time, so a changed screen layout or scale is taken into account.
    return X11GlobalSpace::read(display, X11PixelScale::read(display));
  }

  std::optional<Rect> extentsInPoints(const AtspiElement& element) {
    const auto box = extents(element);
    if (!box) return std::nullopt;
    const auto global = space();
    if (!global) return std::nullopt;
    return global->fromRoot((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
  }

  // Position then size, in screen pixels as the application reports them; extentsInPoints converts
  // them.
  std::optional<std::array<qint32, 4>> extents(const AtspiElement& element) {
    const auto reply =
        call(element, componentInterface, QStringLiteral("GetExtents"), {quint32(ATSPI_COORD_TYPE_SCREEN)});
    if (!reply) return std::nullopt;
    const auto argument = reply->arguments().first().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(iiii)")) return std::nullopt;
    std::array<qint32, 4> box{};
    argument.beginStructure();
    argument >> box[0] >> box[1] >> box[2] >> box[3];
    argument.endStructure();
    return box;
  }
};

// Both objects are moved before the thread starts. The context makes queued work run on the
// worker, and the tracker has to live there to receive its bus signals there.
AtspiAccessibilityElements::AtspiAccessibilityElements(std::string displayName)
    : thread_(new QThread), context_(new QObject), closing_(std::make_shared<std::atomic<bool>>(false)) {
  auto* tracker = new AtspiFocusTracker;
  worker_ = std::make_unique<Worker>(tracker, std::move(displayName));
  thread_->setObjectName(QStringLiteral("accessibility"));
  context_->moveToThread(thread_);
  tracker->moveToThread(thread_);
  thread_->start();
}

// The order matters. Setting the flag turns work still queued into a no-op, and wait() lets work
// already running finish. Only then can the bus, the tracker and the context be taken down from
// this thread, with the bus first so that no signal is aimed at a deleted tracker.
AtspiAccessibilityElements::~AtspiAccessibilityElements() {
  closing_->store(true);
  thread_->quit();
  thread_->wait();
  worker_->dropBus();
  delete worker_->tracker;
  delete context_;
  delete thread_;
}

void AtspiAccessibilityElements::perform(std::function<void()> work) {
  QMetaObject::invokeMethod(
      context_,
      [closing = closing_, work = std::move(work)] {
        if (!closing->load()) work();
      },
      Qt::QueuedConnection);
}

AccessibilityElements::ElementRef AtspiAccessibilityElements::applicationElement(ProcessID process) {
  return worker_->application(process);
}

void AtspiAccessibilityElements::setMessagingTimeout(Element& element, Duration timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  // At least 1 ms: 400 µs truncates to 0 and becomes 1. A negative value must not get through,
  // since -1 selects Qt's default timeout.
  static_cast<AtspiElement&>(element).timeoutMs = static_cast<int>(std::max<long long>(1, ms));
}

// The element must be one made by this class, as the cast is unchecked. Unknown names and failed
// reads both give nullopt.
std::optional<AccessibilityElements::Value> AtspiAccessibilityElements::attribute(Element& element,
                                                                                  const std::string& name) {
  auto& e = static_cast<AtspiElement&>(element);
  Worker& w = *worker_;
  if (name == "AXFocusedUIElement") {
    if (!e.application) return std::nullopt;
    if (auto focused = w.focused(e)) return Value(focused);
    return std::nullopt;
  }
  if (name == "AXEnabled") {
    const auto s = w.states(e);
    if (!s) return std::nullopt;
    return Value(has(*s, ATSPI_STATE_ENABLED) || has(*s, ATSPI_STATE_SENSITIVE));
  }
  if (name == "AXIsEditable") {
    const auto s = w.states(e);
    // Never answers false: an object that is not editable simply lacks the attribute.
    if (!s || !editable(*s)) return std::nullopt;
    return Value(true);
  }
  if (name == "AXRole") {
    const auto reply = w.call(e, accessibleInterface, QStringLiteral("GetRole"));
    if (!reply) return std::nullopt;
    return Value(roleName(reply->arguments().first().toUInt()));
  }
  if (name == "AXEditableAncestor") {
    if (auto ancestor = w.editableAncestor(e)) return Value(ancestor);
    return std::nullopt;
  }
  if (name == "AXPosition" || name == "AXSize") {
    // The box is not cached, so asking for position and then size sends two messages, and the
    // object may move between them.
    const auto box = w.extentsInPoints(e);
    if (!box) return std::nullopt;
    if (name == "AXPosition") return Value(Point{box->x, box->y});
    return Value(Size{box->width, box->height});
  }
  return std::nullopt;
}

// Only "AXValue" can be settable. The states are tested first, so an object that is not editable
// costs no second message; an editable one must also offer the EditableText interface.
bool AtspiAccessibilityElements::isAttributeSettable(Element& element, const std::string& name) {
  if (name != "AXValue") return false;
  auto& e = static_cast<AtspiElement&>(element);
  const auto s = worker_->states(e);
  if (!s || !editable(*s)) return false;
  const auto list = worker_->interfaces(e);
  return list && list->contains(editableTextInterface);
}

}  // namespace tessline::platform::desktop
