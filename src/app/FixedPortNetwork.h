#pragma once

#include <cstdint>
#include <memory>

#include "platform/Network.h"

namespace tessline::app {

// The network with every sharing listener on one port the user chose (`--port`, for a firewall
// rule) instead of one the system picks. Clients and the relay bridge's loopback listener are
// left as they are. Main loop only, as the network it wraps.
class FixedPortNetwork final : public platform::Network {
 public:
  FixedPortNetwork(std::shared_ptr<platform::Network> network, std::uint16_t port)
      : network_(std::move(network)), port_(port) {}

  Result<std::shared_ptr<platform::Listener>> makeListener(const platform::TransportParameters& parameters) override {
    platform::TransportParameters fixed = parameters;
    fixed.port = port_;
    return network_->makeListener(fixed);
  }
  std::shared_ptr<platform::Connection> makeTlsClient(const std::string& host, std::uint16_t port,
                                                      const platform::TransportParameters& parameters) override {
    return network_->makeTlsClient(host, port, parameters);
  }
  std::shared_ptr<platform::Connection> makePlainClient(const std::string& host, std::uint16_t port) override {
    return network_->makePlainClient(host, port);
  }
  Result<std::shared_ptr<platform::Listener>> makePlainListener(const std::string& address) override {
    return network_->makePlainListener(address);
  }

 private:
  std::shared_ptr<platform::Network> network_;
  std::uint16_t port_;
};

}  // namespace tessline::app
