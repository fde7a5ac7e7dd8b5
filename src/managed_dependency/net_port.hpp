// Port selection for companion services on the loopback address: an
// address is split into its "scheme://host" prefix and port, a port is
// probed by binding a listener on it, and an address whose port is taken is
// moved to the first free one of the next 32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlr::managed_dependency {

struct SplitUrl {
  std::string prefix;  // scheme, "://", host (an IPv6 host keeps its brackets)
  uint16_t port = 0;
};

// nullopt when the address has no "://", no host or no decimal port <= 65535.
std::optional<SplitUrl> net_port_split_url(std::string_view url);

// Whether a TCP listener can be bound on host:port right now. The host must
// be a literal IPv4 or IPv6 address (brackets allowed); anything else is false.
bool net_port_probe(std::string_view host, uint16_t port);

// The address unchanged when its port is free (or it cannot be split), else
// "<prefix>:<first free port of port+1..port+32>" (never past 65535), else
// unchanged.
std::string net_port_pick_free(std::string_view url);

}  // namespace vlr::managed_dependency
