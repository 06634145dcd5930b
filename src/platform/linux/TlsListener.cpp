/*
 * Listens on one numeric address and hands each accepted socket to the connection handler as a
 * TlsConnection. A factory checks the parameters without opening a socket; start() then binds,
 * listens and either goes ready or waits while the interface holding the address is down. The
 * accept notifier stays disabled until the listener is ready, and is switched off again for a
 * moment when descriptors or memory run out. Failure and cancel both end in finish(), which
 * releases the socket. State reports are posted to the loop, whereas the connection handler runs
 * inside the accept loop.
 */
#include "platform/linux/TlsListener.h"

#include <cerrno>
#include <utility>

#include <QSocketNotifier>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/TlsConnection.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {
namespace {

// Sockets taken per readiness report, so that a flood of connections cannot hold the loop.
constexpr int acceptsPerTurn = 64;

// Any family but AF_INET6 is read as IPv4.
bool isAnyAddress(const SocketAddress& address) {
  if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.get());
    return IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr == htonl(INADDR_ANY);
}

}  // namespace

// An empty required address becomes "::", which start() opens to IPv4 as well. A bad address or
// unusable TLS parameters are returned as the error here, before any socket exists.
Result<std::shared_ptr<TlsListener>> TlsListener::make(MainLoop& loop, const TransportParameters& parameters) {
  const std::string text = parameters.requiredLocalAddress.empty() ? "::" : parameters.requiredLocalAddress;
  std::optional<SocketAddress> address = numericAddress(text, parameters.port);
  if (!address) return Error{"The local address “" + text + "” is not a numeric IP address."};
  Result<std::shared_ptr<TlsContext>> context = TlsContext::make(TlsContext::Role::server, parameters);
  if (!context) return context.error();
  return std::make_shared<TlsListener>(Token{}, loop, *address,
                                       SocketOptions{parameters.noDelay, parameters.keepAlive},
                                       parameters.prohibitCellular, std::move(*context));
}

// Port 0 lets the kernel choose, and start() reads the choice back into port_. The null context
// makes every accepted connection plain TCP.
Result<std::shared_ptr<TlsListener>> TlsListener::makePlain(MainLoop& loop, const std::string& address) {
  std::optional<SocketAddress> bound = numericAddress(address, 0);
  if (!bound) return Error{"The local address “" + address + "” is not a numeric IP address."};
  return std::make_shared<TlsListener>(Token{}, loop, *bound, SocketOptions{true, std::nullopt}, false, nullptr);
}

// The object must be owned by a shared_ptr, as both factories arrange, because the callbacks rely
// on weak_from_this() and shared_from_this().
TlsListener::TlsListener(Token, MainLoop& loop, SocketAddress address, SocketOptions options,
                         bool prohibitCellular, std::shared_ptr<TlsContext> context)
    : loop_(loop),
      address_(address),
      options_(std::move(options)),
      prohibitCellular_(prohibitCellular),
      context_(std::move(context)) {}

TlsListener::~TlsListener() {
  networkWatch_.cancel();
  acceptPause_.cancel();
  acceptNotifier_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void TlsListener::start() {
  if (state_ != State::setup || descriptor_ >= 0) return;
  const std::optional<InterfaceInfo> holder = interfaceHolding(address_);
  if (prohibitCellular_ && holder && isCellularInterface(holder->name)) {
    finish(State::failed, Error{"The address is on a cellular interface, which sharing does not use."});
    return;
  }
  descriptor_ = ::socket(address_.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) {
    finish(State::failed, systemError(errno));
    return;
  }
  if (address_.family() == AF_INET6 && isAnyAddress(address_)) {
    const int off = 0;  // the any address serves IPv4 too
    ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  const std::uint16_t fixedPort = portOf(address_);
  if (fixedPort != 0) {
    // A fixed port is bound again by the next run (or the next share of --repeat) while the last
    // one's connections still linger in TIME_WAIT; a port another socket listens on stays refused.
    const int on = 1;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(descriptor_, address_.get(), address_.length) != 0 || ::listen(descriptor_, SOMAXCONN) != 0) {
    // Saved first, since later calls may overwrite errno.
    const int failure = errno;
    finish(State::failed, failure == EADDRINUSE && fixedPort != 0
                              ? Error{texts::portInUse(fixedPort)}
                              : systemError(failure));
    return;
  }
  port_ = portOf(localAddressOf(descriptor_));
  acceptNotifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  // The socket already listens, so connections arriving before becomeReady() queue in the kernel
  // instead of being accepted.
  acceptNotifier_->setEnabled(false);
  QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, acceptNotifier_.get(),
                   [this] { acceptAll(); });

  if (holder && !holder->running) {
    setState(State::waiting, systemError(ENETDOWN));
    // The weak reference keeps the timer from prolonging the listener's life.
    networkWatch_ = loop_.every(seconds(1), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->checkNetwork();
    });
    return;
  }
  becomeReady();
}

void TlsListener::checkNetwork() {
  if (state_ != State::waiting) return;
  const std::optional<InterfaceInfo> holder = interfaceHolding(address_);
  if (!holder) {
    finish(State::failed, systemError(EADDRNOTAVAIL));  // the address went away
    return;
  }
  if (holder->running) becomeReady();
}

void TlsListener::becomeReady() {
  networkWatch_.cancel();
  acceptNotifier_->setEnabled(true);
  setState(State::ready);
}

void TlsListener::acceptAll() {
  // Held for the whole turn: a handler that drops the listener must not destroy it under us.
  std::shared_ptr<TlsListener> self = shared_from_this();
  inActivation_ = true;
  // With 100 connections queued, one turn takes 64 and returns to the loop; the socket is still
  // readable, so the notifier fires again for the other 36.
  for (int taken = 0; taken < acceptsPerTurn && descriptor_ >= 0;) {
    const int accepted = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
      // These errors concern one connection or an interrupted call, not the listening socket, so
      // the next accept is tried at once.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseAccepting();
      break;  // EAGAIN: nothing more for now
    }
    ++taken;
    if (applySocketOptions(accepted, options_) || !connectionHandler_) {
      ::close(accepted);
      continue;
    }
    // The handler may cancel this listener; descriptor_ is then -1 and the loop stops.
    connectionHandler_(TlsConnection::accepted(loop_, accepted, context_));
  }
  inActivation_ = false;
}

void TlsListener::pauseAccepting() {
  // Out of descriptors: the pending socket would wake us again at once, so wait a moment.
  acceptNotifier_->setEnabled(false);
  acceptPause_ = loop_.after(seconds(1), [weak = weak_from_this()] {
    // The listener may have ended during the pause, and finish() gives up the notifier.
    auto self = weak.lock();
    if (self && self->state_ == State::ready && self->acceptNotifier_) self->acceptNotifier_->setEnabled(true);
  });
}

void TlsListener::cancel() { finish(State::cancelled, std::nullopt); }

// The first end wins: a cancel after a failure changes and reports nothing.
void TlsListener::finish(State state, std::optional<Error> error) {
  if (state_ == State::failed || state_ == State::cancelled) return;
  networkWatch_.cancel();
  acceptPause_.cancel();
  if (acceptNotifier_) {
    // Disabled before the socket closes, because the kernel may reuse its number. Disconnecting
    // matters when deletion is deferred and the notifier outlives this call.
    acceptNotifier_->setEnabled(false);
    QObject::disconnect(acceptNotifier_.get(), nullptr, nullptr, nullptr);
    if (inActivation_)
      acceptNotifier_.release()->deleteLater();  // not inside its own signal
    else
      acceptNotifier_.reset();
  }
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  setState(state, std::move(error));
}

// state_ changes at once, but the handler hears of it later, with the value captured here. If
// start() reaches ready and cancel() follows before the loop runs, ready is still reported
// although state_ is already cancelled.
void TlsListener::setState(State state, std::optional<Error> error) {
  state_ = state;
  loop_.post([weak = weak_from_this(), state, error = std::move(error)] {
    auto self = weak.lock();
    if (self && self->stateHandler_) self->stateHandler_(state, error);
  });
}

}  // namespace tessline::platform::desktop
