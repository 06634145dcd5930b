/*
 * Carries a whole text through a descriptor in either direction and checks text for valid UTF-8.
 * Reading is bounded in time and size, while writing goes on until all is taken or the write
 * fails. The functions share no state, and the descriptor stays open for the caller to close.
 */
#include "platform/linux/ClipboardTransfer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tessline::platform::desktop {

std::optional<std::string> readAllText(int descriptor, int limitMilliseconds) {
  // One deadline for the whole read, so a writer that trickles bytes cannot stretch it: with a
  // limit of 1000 ms and 300 spent, the next poll waits at most 700.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
  std::string text;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{descriptor, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMostClipboardBytes) return std::nullopt;
  }
}

bool writeAllText(int descriptor, const std::string& text) {
  // A pipe whose reader is gone raises SIGPIPE, which would end the host: held back here, and a
  // SIGPIPE this write raised is taken before the mask is restored.
  sigset_t pipe, previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  std::size_t done = 0;
  bool broken = false;
  while (done < text.size()) {
    const ssize_t wrote = write(descriptor, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (broken) {
    // The zero time-out takes only a signal already pending, so this cannot block.
    const timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return done == text.size();
}

// Decoding replaces malformed bytes, so encoding again gives different ones: a lone FF comes back
// as EF BF BD.
bool isValidUtf8(const std::string& text) {
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return decoded.toUtf8() == QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tessline::platform::desktop
