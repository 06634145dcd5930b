#include "platform/linux/BeastWebSocketClient.h"

#include <QSocketNotifier>
#include <QUrl>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace tessline::platform::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The io_context of every connection, run on the main thread: polled once at the loop's next
// turn after anything is started on it, and whenever one of the sockets is ready.
struct BeastWebSocketClient::Worker : std::enable_shared_from_this<Worker> {
  explicit Worker(MainLoop& loop) : loop(loop) {}
  MainLoop& loop;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::io_context io{1};  // goes first: its connections' TLS sessions hold `tls`
  bool scheduled = false;

  void poll() {
    // A handler may let go of the last connection, and the client may be gone already.
    const std::shared_ptr<Worker> keep = shared_from_this();
    io.restart();
    io.poll();
  }
  void kick() {
    if (scheduled) return;
    scheduled = true;
    loop.post([weak = weak_from_this()] {
      const auto self = weak.lock();
      if (!self) return;
      self->scheduled = false;
      self->poll();
    });
  }
};

namespace {

// Messages read ahead of `receive`; more wait in the socket, so a receiver that stops taking
// them holds the peer back.
constexpr int kReadAhead = 4;

class BeastWebSocket;

// Where a session's results go: its main-side connection, while it lives.
struct Reports {
  std::weak_ptr<BeastWebSocket> socket;
};

// The Beast side of one connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  virtual void start() = 0;
  virtual void write(Bytes data) = 0;
  virtual void ping(std::string payload) = 0;
  virtual void close(std::uint16_t code) = 0;
  virtual void abort() = 0;
  virtual void consumed() = 0;
};

// The WebSocket interface, fed by its session's reports.
class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  BeastWebSocket(MainLoop& loop, std::shared_ptr<BeastWebSocketClient::Worker> worker)
      : loop_(loop), worker_(std::move(worker)) {}

  ~BeastWebSocket() override {
    if (session_) session_->abort();
  }

  void attach(std::shared_ptr<Session> session) { session_ = std::move(session); }

  void resume() override {
    if (resumed_) return;
    resumed_ = true;
    session_->start();
  }

  void receive(ReceiveCompletion completion) override {
    if (receiver_) {
      loop_.post([completion = std::move(completion)] { completion(Error{"A receive is already outstanding."}); });
      return;
    }
    receiver_ = std::move(completion);
    settle();
  }

  void send(Bytes data, Completion completion) override {
    if (failure_) return post(std::move(completion), failure_);
    sends_.push_back(std::move(completion));
    session_->write(std::move(data));
  }

  void sendPing(Completion completion) override {
    if (failure_) return post(std::move(completion), failure_);
    const std::uint64_t id = ++lastPing_;
    std::string payload(sizeof id, '\0');
    std::memcpy(payload.data(), &id, sizeof id);
    pings_.emplace(payload, std::move(completion));
    session_->ping(std::move(payload));
  }

  void cancel(std::uint16_t closeCode) override {
    if (closed_) return;
    closed_ = true;
    if (!failure_) session_->close(closeCode);
    end(Error{"The relay connection was closed."});
  }

  // --- Reports from the session ---
  void arrived(Message message) {
    if (failure_) return;
    inbound_.push_back(std::move(message));
    settle();
  }
  void written() {
    if (sends_.empty()) return;
    post(std::move(sends_.front()), std::nullopt);
    sends_.pop_front();
  }
  void ponged(const std::string& payload) {
    const auto found = pings_.find(payload);
    if (found == pings_.end()) return;
    post(std::move(found->second), std::nullopt);
    pings_.erase(found);
  }
  // The connection is over: every outstanding and later completion carries `error`.
  void end(Error error) {
    if (failure_) return;
    failure_ = std::move(error);
    if (!closed_) session_->abort();
    inbound_.clear();
    settle();
    for (auto& [payload, completion] : std::exchange(pings_, {})) post(std::move(completion), failure_);
    for (Completion& completion : std::exchange(sends_, {})) post(std::move(completion), failure_);
  }

 private:
  void settle() {
    if (!receiver_) return;
    if (!inbound_.empty()) {
      Message message = std::move(inbound_.front());
      inbound_.pop_front();
      session_->consumed();
      loop_.post([completion = std::exchange(receiver_, nullptr), message = std::move(message)]() mutable {
        completion(std::move(message));
      });
    } else if (failure_) {
      loop_.post([completion = std::exchange(receiver_, nullptr), error = *failure_] { completion(error); });
    }
  }

  void post(Completion completion, std::optional<Error> error) {
    if (completion) loop_.post([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  MainLoop& loop_;
  std::shared_ptr<BeastWebSocketClient::Worker> worker_;
  std::shared_ptr<Session> session_;
  bool resumed_ = false;
  bool closed_ = false;
  std::optional<Error> failure_;
  std::deque<Message> inbound_;
  ReceiveCompletion receiver_;
  std::deque<Completion> sends_;
  std::uint64_t lastPing_ = 0;
  std::map<std::string, Completion> pings_;
};

struct Target {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;
  std::string hostHeader;
};

template <bool Secure>
class StreamSession final : public Session {
  using Lowest = tcp::socket;
  using Transport = std::conditional_t<Secure, beast::ssl_stream<tcp::socket>, tcp::socket>;

 public:
  StreamSession(BeastWebSocketClient::Worker& worker, Reports reports, WebSocketRequest request, Target target)
      : worker_(worker), reports_(std::move(reports)), request_(std::move(request)), target_(std::move(target)),
        web_(make()) {}

  ~StreamSession() override {
    opening_.cancel();
    closing_.cancel();
  }

  void start() override {
    if (over_ || started_) return;
    started_ = true;
    const std::weak_ptr<StreamSession> weak = shared();
    opening_ = worker_.loop.after(request_.openingTimeout, [weak] {
      if (auto self = weak.lock(); self && !self->opened_) self->fail("The relay did not answer the opening request in time.");
    });
    // Resolved here and now, as every connection of this program does with a name.
    error_code ec;
    tcp::resolver resolver(worker_.io);
    const tcp::resolver::results_type results = resolver.resolve(target_.host, target_.port, ec);
    if (ec) return fail(ec.message());
    endpoints_.assign(results.begin(), results.end());
    connectNext();
  }

  void write(Bytes data) override {
    if (over_) return;
    writes_.push_back(std::move(data));
    if (writes_.size() == 1 && opened_) writeNext();
    settle();
  }

  void ping(std::string payload) override {
    if (over_) return;
    pings_.push_back(std::move(payload));
    if (pings_.size() == 1 && opened_) pingNext();
    settle();
  }

  void close(std::uint16_t code) override {
    if (over_) return;
    over_ = true;
    opening_.cancel();
    if (!opened_) return shut();
    // The closing handshake is given a few seconds; the socket goes either way.
    closing_ = worker_.loop.after(std::chrono::seconds(5), [weak = std::weak_ptr<StreamSession>(shared())] {
      if (auto self = weak.lock()) self->shut();
    });
    closingHandshake_ = true;
    web_.async_close(websocket::close_reason(code), [self = shared(), this](error_code) {
      closingHandshake_ = false;
      shut();
    });
    settle();
  }

  void abort() override {
    over_ = true;
    opening_.cancel();
    shut();
  }

  void consumed() override {
    --unconsumed_;
    if (!over_ && opened_ && !reading_) readNext();
    settle();
  }

 private:
  std::shared_ptr<StreamSession> shared() { return std::static_pointer_cast<StreamSession>(shared_from_this()); }

  websocket::stream<Transport> make() {
    if constexpr (Secure) {
      return websocket::stream<Transport>(worker_.io, worker_.tls);
    } else {
      return websocket::stream<Transport>(worker_.io);
    }
  }

  Lowest& lowest() { return beast::get_lowest_layer(web_); }

  // Each address in turn, on a socket (and its notifiers) of its own.
  void connectNext() {
    if (over_) return;
    if (endpoints_.empty()) return fail(lastConnectError_.empty() ? "The relay's address has no host." : lastConnectError_);
    const tcp::endpoint endpoint = endpoints_.front().endpoint();
    endpoints_.erase(endpoints_.begin());
    retire(readNotifier_);
    retire(writeNotifier_);
    error_code ec;
    lowest().close(ec);
    lowest().open(endpoint.protocol(), ec);
    if (ec) {
      lastConnectError_ = ec.message();
      return connectNext();
    }
    watch();
    connecting_ = true;
    lowest().async_connect(endpoint, [self = shared(), this](error_code ec) {
      connecting_ = false;
      if (over_) return;
      if (ec) {
        lastConnectError_ = ec.message();
        return connectNext();
      }
      lowest().set_option(tcp::no_delay(true), ec);
      secureHandshake();
    });
    settle();
  }

  // The socket's readiness wakes the io_context: reading while a read (or the opening) waits
  // for bytes, writing while something waits to go out.
  void watch() {
    if (readNotifier_ || !lowest().is_open()) return;
    const int descriptor = lowest().native_handle();
    readNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
    for (QSocketNotifier* notifier : {readNotifier_.get(), writeNotifier_.get()})
      QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, weak = std::weak_ptr<StreamSession>(shared())] {
        const auto self = weak.lock();
        if (!self) return;
        worker_.poll();
        self->settle();
      });
  }

  // Brings the notifiers in line with what waits, and has the io_context polled for the
  // completions that are due already.
  void settle() {
    if (readNotifier_) {
      const bool opening = started_ && !opened_ && !over_;
      const bool read = !over_ ? (opening || reading_) : closingHandshake_;
      // The handshakes' few hundred bytes always fit a new socket's buffer: only the connect and
      // messages wait for room (a notifier for a writable socket would fire at every turn).
      const bool write = connecting_ || (!over_ && opened_ && (!writes_.empty() || !pings_.empty()));
      if (readNotifier_->isEnabled() != read) readNotifier_->setEnabled(read);
      if (writeNotifier_->isEnabled() != write) writeNotifier_->setEnabled(write);
    }
    worker_.kick();
  }

  void secureHandshake() {
    if constexpr (Secure) {
      SSL* ssl = web_.next_layer().native_handle();
      error_code ec;
      asio::ip::make_address(target_.host, ec);
      if (!ec) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target_.host.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl, target_.host.c_str());
        SSL_set1_host(ssl, target_.host.c_str());
      }
      web_.next_layer().async_handshake(asio::ssl::stream_base::client, [self = shared(), this, ssl](error_code ec) {
        if (over_) return;
        if (ec) {
          const long verdict = SSL_get_verify_result(ssl);
          if (verdict != X509_V_OK)
            return fail(std::string("The relay's certificate is not trusted: ") +
                        X509_verify_cert_error_string(verdict) + ".");
          return fail(ec.message());
        }
        upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    web_.set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    web_.read_message_max(request_.maximumMessageSize);
    web_.auto_fragment(false);
    // A whole message and its header go out in one write of the masked copy.
    web_.write_buffer_bytes(std::max<std::size_t>(request_.maximumMessageSize, 4096) + 16);
    web_.binary(true);
    web_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      report([payload = std::string(payload)](BeastWebSocket& socket) { socket.ponged(payload); });
    });
    web_.async_handshake(target_.hostHeader, target_.path, [self = shared(), this](error_code ec) {
      if (over_) return;
      if (ec)
        return fail(ec == websocket::error::upgrade_declined ? "The relay refused the opening request." : ec.message());
      opened_ = true;
      opening_.cancel();
      readNext();
      if (!writes_.empty()) writeNext();
      if (!pings_.empty()) pingNext();
    });
  }

  void readNext() {
    if (reading_ || unconsumed_ >= kReadAhead) return;
    reading_ = true;
    web_.async_read(inbound_, [self = shared(), this](error_code ec, std::size_t) {
      reading_ = false;
      if (over_) return;
      if (ec) return fail(ec == websocket::error::closed ? "The relay closed the connection." : ec.message());
      const auto bytes = inbound_.cdata();
      const auto* begin = static_cast<const std::uint8_t*>(bytes.data());
      WebSocket::Message message{web_.got_text() ? WebSocket::Message::Type::text : WebSocket::Message::Type::binary,
                                 Bytes(begin, begin + bytes.size())};
      inbound_.consume(inbound_.size());
      ++unconsumed_;
      report([message = std::move(message)](BeastWebSocket& socket) mutable { socket.arrived(std::move(message)); });
      if (!over_) readNext();
    });
  }

  void writeNext() {
    web_.async_write(asio::buffer(writes_.front()), [self = shared(), this](error_code ec, std::size_t) {
      if (over_) return;
      if (ec) return fail(ec.message());
      writes_.pop_front();
      report([](BeastWebSocket& socket) { socket.written(); });
      if (!over_ && !writes_.empty()) writeNext();
    });
  }

  void pingNext() {
    web_.async_ping(websocket::ping_data(pings_.front().data(), pings_.front().size()),
                    [self = shared(), this](error_code ec) {
                      if (over_) return;
                      if (ec) return fail(ec.message());
                      pings_.pop_front();
                      if (!over_ && !pings_.empty()) pingNext();
                    });
  }

  void fail(std::string description) {
    if (over_) return;
    over_ = true;
    opening_.cancel();
    shut();
    report([error = Error{std::move(description)}](BeastWebSocket& socket) { socket.end(error); });
  }

  void shut() {
    closing_.cancel();
    closingHandshake_ = false;
    retire(readNotifier_);
    retire(writeNotifier_);
    error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
    worker_.kick();  // the aborted operations complete and let go of this session
  }

  void retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    QObject::disconnect(notifier.get(), nullptr, nullptr, nullptr);
    // Never deleted inside its own signal.
    notifier.release()->deleteLater();
  }

  // The main side's handling runs now: this runs on the main thread already, from the loop's
  // poll of the io_context, never inside a call of the main side.
  template <typename Report>
  void report(Report report) {
    if (auto socket = reports_.socket.lock()) report(*socket);
  }

  BeastWebSocketClient::Worker& worker_;
  Reports reports_;
  const WebSocketRequest request_;
  const Target target_;
  websocket::stream<Transport> web_;
  beast::flat_buffer inbound_;
  std::deque<Bytes> writes_;
  std::deque<std::string> pings_;
  std::vector<tcp::resolver::results_type::value_type> endpoints_;
  std::string lastConnectError_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  TaskHandle opening_;
  TaskHandle closing_;
  int unconsumed_ = 0;
  bool started_ = false;
  bool connecting_ = false;
  bool reading_ = false;
  bool opened_ = false;
  bool over_ = false;
  bool closingHandshake_ = false;
};

std::optional<Target> targetOf(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != "ws" && scheme != "wss") || parsed.host().isEmpty()) return std::nullopt;
  Target target;
  target.secure = scheme == "wss";
  target.host = parsed.host().toStdString();
  const int port = parsed.port(target.secure ? 443 : 80);
  target.port = std::to_string(port);
  target.path = parsed.path(QUrl::FullyEncoded).toStdString();
  if (target.path.empty()) target.path = "/";
  const bool v6 = target.host.find(':') != std::string::npos;
  target.hostHeader = (v6 ? "[" + target.host + "]" : target.host);
  if (parsed.port() != -1) target.hostHeader += ":" + target.port;
  return target;
}

// A socket that fails as soon as it is opened, for a request that cannot be made.
class BrokenWebSocket final : public WebSocket {
 public:
  BrokenWebSocket(MainLoop& loop, Error error) : loop_(loop), error_(std::move(error)) {}
  void resume() override {}
  void receive(ReceiveCompletion completion) override {
    loop_.post([completion = std::move(completion), error = error_] { completion(error); });
  }
  void send(Bytes, Completion completion) override {
    loop_.post([completion = std::move(completion), error = error_] { completion(error); });
  }
  void sendPing(Completion completion) override {
    loop_.post([completion = std::move(completion), error = error_] { completion(error); });
  }
  void cancel(std::uint16_t) override {}

 private:
  MainLoop& loop_;
  Error error_;
};

}  // namespace

BeastWebSocketClient::BeastWebSocketClient(MainLoop& loop, const TlsTrust& trust)
    : loop_(loop), worker_(std::make_shared<Worker>(loop)) {
  SSL_CTX* context = worker_->tls.native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(context);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (const QSslCertificate& certificate : trust.extraAuthorities()) {
    const QByteArray pem = certificate.toPem();
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, x509);
      X509_free(x509);
    }
    BIO_free(bio);
  }
}

BeastWebSocketClient::~BeastWebSocketClient() = default;

std::shared_ptr<WebSocket> BeastWebSocketClient::make(const WebSocketRequest& request) {
  const std::optional<Target> target = targetOf(request.url);
  if (!target) return std::make_shared<BrokenWebSocket>(loop_, Error{"The relay's address is not a WebSocket URL."});
  auto socket = std::make_shared<BeastWebSocket>(loop_, worker_);
  Reports reports{socket};
  std::shared_ptr<Session> session;
  if (target->secure)
    session = std::make_shared<StreamSession<true>>(*worker_, reports, request, *target);
  else
    session = std::make_shared<StreamSession<false>>(*worker_, reports, request, *target);
  socket->attach(std::move(session));
  return socket;
}

}  // namespace tessline::platform::desktop
