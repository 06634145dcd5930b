/*
 * Lets OpenSSL read and write a non-blocking socket through a custom BIO. `newSocketBio` creates
 * one from a shared method table and stores the descriptor in its data pointer, where the
 * callbacks find it. The callbacks turn errno into retry flags, which tell OpenSSL whether to wait
 * for the socket or give up.
 */
#include "platform/linux/TlsSocketBio.h"

#include <cerrno>
#include <cstdint>

#include <sys/socket.h>

namespace tessline::platform::desktop {
namespace {

// The descriptor itself is the pointer value, so descriptor 0 looks like null and must not be
// taken as unset.
int descriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A short send is a success: if 4000 of 16000 bytes fit, `*written` is 4000 and the result 1. Old
// flags are cleared first, or a real error would look like a wait.
int writeSome(BIO* bio, const char* data, size_t length, size_t* written) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(descriptorOf(bio), data, length, MSG_NOSIGNAL);
  if (sent >= 0) {
    *written = static_cast<size_t>(sent);
    return 1;
  }
  if (retryable(errno)) BIO_set_retry_write(bio);
  *written = 0;
  return 0;
}

int readSome(BIO* bio, char* data, size_t length, size_t* read) {
  BIO_clear_retry_flags(bio);
  *read = 0;
  const ssize_t received = ::recv(descriptorOf(bio), data, length, 0);
  if (received > 0) {
    *read = static_cast<size_t>(received);
    return 1;
  }
  // Zero bytes means the peer closed its side; the flag lets `control` answer the end-of-file
  // query.
  if (received == 0) {
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  } else if (retryable(errno)) {
    BIO_set_retry_read(bio);
  }
  return 0;
}

long control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    // OpenSSL flushes during the handshake, which fails if this does not return a positive value.
    case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default: return 0;
  }
}

int create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  // Built once, never changed: a table of functions, not state.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "tessline socket");
    if (made) {
      BIO_meth_set_write_ex(made, writeSome);
      BIO_meth_set_read_ex(made, readSome);
      BIO_meth_set_ctrl(made, control);
      BIO_meth_set_create(made, create);
    }
    return made;
  }();
  return method;
}

}  // namespace

BIO* newSocketBio(int descriptor) {
  const BIO_METHOD* method = socketMethod();
  if (!method) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)));
  return bio;
}

}  // namespace tessline::platform::desktop
