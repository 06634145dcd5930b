#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MainLoop.h"
#include "platform/Result.h"

namespace tessline::viewer {

// Where a resolved DNS-SD instance accepts connections. An IPv6 link-local address carries its
// interface's zone ("fe80::1%eth0"), so that it can be connected to as it is.
struct ServiceEndpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Resolves one DNS-SD instance name of a type in the local domain to an address and port by
// asking the Avahi daemon on the system D-Bus, the way the phone finds a Nearby host. An IPv4
// address is preferred; an IPv6 one is taken only when no IPv4 one comes.
//
// Main (Qt) loop only. `done` runs exactly once, always later on the loop (never inside
// `resolve`), with the endpoint or a plain reason ("the Avahi daemon is not running", "no answer
// within 5 s", …) — unless the resolver is destroyed first, which drops it.
class ServiceResolver {
 public:
  using Done = std::function<void(Result<ServiceEndpoint>)>;

  explicit ServiceResolver(platform::MainLoop& loop);
  ~ServiceResolver();
  ServiceResolver(const ServiceResolver&) = delete;
  ServiceResolver& operator=(const ServiceResolver&) = delete;

  // One resolution at a time: a second call drops the first one's `done`.
  void resolve(const std::string& type, const std::string& name, std::chrono::milliseconds timeout, Done done);

 private:
  struct Lookup;

  platform::MainLoop& loop_;
  std::shared_ptr<Lookup> lookup_;
};

}  // namespace tessline::viewer
