#include "platform/linux/TlsContext.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <openssl/err.h>

namespace tessline::platform::desktop {
namespace {

// OpenSSL's own limit on a pre-shared key identity.
constexpr std::size_t maximumIdentityLength = 128;

int protocolVersion(TlsVersion version) {
  switch (version) {
    case TlsVersion::tls12: return TLS1_2_VERSION;
    case TlsVersion::tls13: return TLS1_3_VERSION;
  }
  return 0;
}

struct SuiteLists {
  std::string tls12;  // for SSL_CTX_set_cipher_list
  std::string tls13;  // for SSL_CTX_set_ciphersuites
};

// OpenSSL names for IANA cipher suite codes, split by the API that configures them.
Result<SuiteLists> suiteNames(const std::vector<std::uint16_t>& codes) {
  if (codes.empty()) return Error{"No TLS cipher suite was configured."};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> catalogue(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  if (!catalogue || SSL_CTX_set_cipher_list(catalogue.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0") != 1)
    return Error{TlsContext::takeErrorDescription("The TLS library could not list its cipher suites.")};
  STACK_OF(SSL_CIPHER)* known = SSL_CTX_get_ciphers(catalogue.get());
  SuiteLists lists;
  for (std::uint16_t code : codes) {
    const SSL_CIPHER* found = nullptr;
    for (int i = 0; i < sk_SSL_CIPHER_num(known); ++i) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(known, i);
      if (SSL_CIPHER_get_protocol_id(cipher) == code) found = cipher;
    }
    if (!found) {
      char text[64];
      std::snprintf(text, sizeof text, "The TLS cipher suite 0x%04X is not available.", code);
      return Error{text};
    }
    std::string& list = std::strcmp(SSL_CIPHER_get_version(found), "TLSv1.3") == 0 ? lists.tls13 : lists.tls12;
    if (!list.empty()) list += ':';
    list += SSL_CIPHER_get_name(found);
  }
  return lists;
}

}  // namespace

std::string TlsContext::takeErrorDescription(const std::string& fallback) {
  // The newest entry is the TLS layer's own verdict ("decryption failed or bad record mac"); older
  // ones are the provider details that led to it.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::shared_ptr<TlsContext>> TlsContext::make(Role role, const TransportParameters& parameters) {
  if (parameters.preSharedKey.empty() || parameters.preSharedKey.size() > PSK_MAX_PSK_LEN)
    return Error{"The pre-shared key must hold 1 to 512 bytes."};
  if (parameters.preSharedKeyIdentity.empty() ||
      parameters.preSharedKeyIdentity.size() > maximumIdentityLength ||
      parameters.preSharedKeyIdentity.find('\0') != std::string::npos)
    return Error{"The pre-shared key identity must hold 1 to 128 bytes."};
  const int lowest = protocolVersion(parameters.minimumVersion);
  const int highest = protocolVersion(parameters.maximumVersion);
  if (lowest > highest) return Error{"The lowest TLS version is above the highest."};
  Result<SuiteLists> suites = suiteNames(parameters.cipherSuites);
  if (!suites) return suites.error();

  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(role == Role::server ? TLS_server_method() : TLS_client_method());
  if (!context) return Error{takeErrorDescription("The TLS library could not make a context.")};
  std::shared_ptr<TlsContext> made(
      new TlsContext(role, context, parameters.preSharedKey, parameters.preSharedKeyIdentity));

  // Exactly the configured suites; the TLS 1.3 list may be empty, which switches that family off.
  if (suites->tls12.empty() && lowest < TLS1_3_VERSION)
    return Error{"No TLS 1.2 cipher suite was configured."};
  const bool configured =
      SSL_CTX_set_min_proto_version(context, lowest) == 1 &&
      SSL_CTX_set_max_proto_version(context, highest) == 1 &&
      (suites->tls12.empty() || SSL_CTX_set_cipher_list(context, suites->tls12.c_str()) == 1) &&
      SSL_CTX_set_ciphersuites(context, suites->tls13.c_str()) == 1;
  if (!configured) return Error{takeErrorDescription("The TLS parameters cannot be used.")};

  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE |
                                   // The viewer may close without close_notify; the framing has its
                                   // own lengths, so a cut stream shows as a short read anyway.
                                   SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  // Writes may return after each record (the connection keeps the offset) and resume from a
  // moved buffer; reads pull several records per system call.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 4 * (SSL3_RT_MAX_PLAIN_LENGTH + 512));
  SSL_CTX_set_app_data(context, made.get());
  if (role == Role::server)
    SSL_CTX_set_psk_server_callback(context, &TlsContext::serverKey);
  else
    SSL_CTX_set_psk_client_callback(context, &TlsContext::clientKey);
  return made;
}

TlsContext::TlsContext(Role role, SSL_CTX* context, Bytes key, std::string identity)
    : role_(role), context_(context), key_(std::move(key)), identity_(std::move(identity)) {}

TlsContext::~TlsContext() {
  OPENSSL_cleanse(key_.data(), key_.size());
  SSL_CTX_free(context_);
}

Result<SSL*> TlsContext::newSession() const {
  ERR_clear_error();
  SSL* ssl = SSL_new(context_);
  if (!ssl) return Error{takeErrorDescription("The TLS library could not make a session.")};
  if (role_ == Role::server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
  return ssl;
}

const TlsContext* TlsContext::of(SSL* ssl) {
  return static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

unsigned int TlsContext::serverKey(SSL* ssl, const char* identity, unsigned char* key,
                                   unsigned int maximumKeyLength) {
  const TlsContext* self = of(ssl);
  // Any other identity gets no key: OpenSSL then fails the handshake (unknown PSK identity).
  if (!self || !identity || self->identity_ != identity || self->key_.size() > maximumKeyLength) return 0;
  std::memcpy(key, self->key_.data(), self->key_.size());
  return static_cast<unsigned int>(self->key_.size());
}

unsigned int TlsContext::clientKey(SSL* ssl, const char* /*hint*/, char* identity,
                                   unsigned int maximumIdentityLength, unsigned char* key,
                                   unsigned int maximumKeyLength) {
  const TlsContext* self = of(ssl);
  if (!self || self->identity_.size() + 1 > maximumIdentityLength || self->key_.size() > maximumKeyLength)
    return 0;
  std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
  std::memcpy(key, self->key_.data(), self->key_.size());
  return static_cast<unsigned int>(self->key_.size());
}

}  // namespace tessline::platform::desktop
