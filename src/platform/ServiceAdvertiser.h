#pragma once

#include <cstdint>
#include <string>

#include "platform/ObserverToken.h"

namespace tessline::platform {

// DNS service discovery: makes one service instance findable on the local network. Main loop
// only. The instance stays advertised until the returned token is cancelled or destroyed; the
// token may outlive the advertiser. A name the network already holds, or a daemon that is not
// running, leaves the instance unadvertised without a report: the viewer then finds nothing, and
// nothing else changes.
class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;

  // `type` like "_corvidale._tcp", in the default (local) domain, with no TXT record. `address`
  // is the one local address the service listens on (numeric), `port` its port.
  virtual ObserverToken advertise(const std::string& type, const std::string& name,
                                  const std::string& address, std::uint16_t port) = 0;
};

}  // namespace tessline::platform
