#pragma once

#include <memory>

#include "platform/ServiceAdvertiser.h"

namespace tessline::platform::desktop {

// DNS-SD through the Avahi daemon on the system D-Bus (org.freedesktop.Avahi EntryGroup). The
// instance is published only on the interface that carries `address`, for its address family.
// Avahi holds a registration as long as the registering bus connection lives, so cancelling the
// token frees the entry group explicitly. No daemon, no bus, or a name conflict: nothing is
// advertised and nothing is reported, as the interface allows.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  AvahiAdvertiser();
  ~AvahiAdvertiser() override;

  ObserverToken advertise(const std::string& type, const std::string& name, const std::string& address,
                          std::uint16_t port) override;

 private:
  struct Bus;
  std::shared_ptr<Bus> bus_;
};

}  // namespace tessline::platform::desktop
