#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "platform/Bytes.h"
#include "platform/Network.h"
#include "platform/Result.h"

namespace tessline::platform::desktop {

// The OpenSSL context of one listener or of one client: exactly the protocol versions, cipher
// suites and the one pre-shared key of a TransportParameters set, no certificate, no session
// resumption, no renegotiation. The server hands the key only to the configured identity; any
// other identity gets none and the handshake fails. Connections share it (the key callbacks read
// it), so it lives as long as the last of them.
class TlsContext {
 public:
  enum class Role { server, client };

  static Result<std::shared_ptr<TlsContext>> make(Role role, const TransportParameters& parameters);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  Role role() const { return role_; }
  // A fresh session in the role's handshake state; null (with the reason) when OpenSSL fails.
  Result<SSL*> newSession() const;

  // The reason of the newest queued OpenSSL error, or `fallback` when there is none. Clears the
  // thread's error queue.
  static std::string takeErrorDescription(const std::string& fallback);

 private:
  TlsContext(Role role, SSL_CTX* context, Bytes key, std::string identity);

  static unsigned int serverKey(SSL* ssl, const char* identity, unsigned char* key,
                                unsigned int maximumKeyLength);
  static unsigned int clientKey(SSL* ssl, const char* hint, char* identity,
                                unsigned int maximumIdentityLength, unsigned char* key,
                                unsigned int maximumKeyLength);
  static const TlsContext* of(SSL* ssl);

  Role role_;
  SSL_CTX* context_;
  Bytes key_;
  std::string identity_;
};

}  // namespace tessline::platform::desktop
