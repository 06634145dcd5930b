/*
 * Listens to the kernel's rtnetlink groups and counts the reads that bring something. `open` binds
 * a non-blocking socket and hands it to the object, whose notifier calls `drain` from the Qt loop;
 * `drain` empties the socket and moves the count.
 */
#include "platform/linux/KernelNetworkChanges.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tessline::platform::desktop {

std::unique_ptr<KernelNetworkChanges> KernelNetworkChanges::open() {
  if (!QCoreApplication::instance()) return nullptr;
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket < 0) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return nullptr;
  }
  return std::unique_ptr<KernelNetworkChanges>(new KernelNetworkChanges(socket));
}

KernelNetworkChanges::KernelNetworkChanges(int socket) : socket_(socket) {
  readable_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [this] { drain(); });
}

KernelNetworkChanges::~KernelNetworkChanges() {
  // The notifier goes before the descriptor is closed, so that it does not watch a closed or
  // reused number.
  readable_.reset();
  ::close(socket_);
}

void KernelNetworkChanges::drain() {
  // What the messages say does not matter: any of them means "read again".
  char buffer[8192];
  for (;;) {
    const ssize_t length = ::recv(socket_, buffer, sizeof buffer, 0);
    // ENOBUFS reports dropped messages but leaves the socket usable, so reading goes on after it.
    if (length > 0 || (length < 0 && errno == ENOBUFS)) {
      ++count_;
      continue;
    }
    if (length < 0 && errno == EINTR) continue;
    return;  // EAGAIN: all read
  }
}

}  // namespace tessline::platform::desktop
