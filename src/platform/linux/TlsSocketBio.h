#pragma once

#include <openssl/bio.h>

namespace tessline::platform::desktop {

// A BIO over a non-blocking socket that sends with MSG_NOSIGNAL, so a peer that went away shows
// as EPIPE rather than a SIGPIPE that ends the process (OpenSSL's socket BIO uses write(2)).
// Does not own the descriptor. Null when OpenSSL cannot allocate it.
BIO* newSocketBio(int descriptor);

}  // namespace tessline::platform::desktop
