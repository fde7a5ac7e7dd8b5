/*
 * Finds a port for a service address by trial: the address is split at its port, and a listener
 * briefly bound on the host tells whether that port is free. The picker joins the two, walking
 * upwards from the wanted port. Nothing is reserved, since the listener is closed before the
 * answer returns; another program can still take the port before the service binds it.
 */
#include "managed_dependency/net_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vlr::managed_dependency {

namespace {

// The limit is checked after each digit, so value never passes 655359 and cannot overflow, however
// long the text. One leading '+' is accepted, and so is port 0.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<SplitUrl> net_port_split_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return std::nullopt;
  std::string_view host, port_text;
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 >= authority.size() || authority[close + 1] != ':') return std::nullopt;
    port_text = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (port_text.empty()) return std::nullopt;
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  SplitUrl out;
  out.prefix = std::string(scheme) + "://" + std::string(host);
  out.port = *port;
  return out;
}

bool net_port_probe(std::string_view host_text, uint16_t port) {
  while (!host_text.empty() && (host_text.front() == '[' || host_text.front() == ']')) host_text.remove_prefix(1);
  while (!host_text.empty() && (host_text.back() == '[' || host_text.back() == ']')) host_text.remove_suffix(1);
  std::string host(host_text);
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // Only literal addresses match; no name is looked up. "localhost" therefore reads as not free,
  // and the picker returns such an address unchanged.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    family = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_flowinfo = 0;
    v6->sin6_scope_id = 0;
    len = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  // Close-on-exec keeps a child process started meanwhile from inheriting the listener and holding
  // the port.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // SO_REUSEADDR lets a port count as free when only old connections in TIME_WAIT remain on it. On
  // Linux two sockets with this option can both bind while neither listens, so listen belongs to
  // the test.
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

std::string net_port_pick_free(std::string_view url) {
  auto split = net_port_split_url(url);
  if (!split) return std::string(url);
  std::string host = split->prefix.substr(split->prefix.find("://") + 3);
  if (net_port_probe(host, split->port)) return std::string(url);
  for (uint32_t step = 1; step <= 32; ++step) {
    // Summed in 32 bits so that a step past 65535 ends the search instead of wrapping to port 0:
    // from 65530 only 65531 to 65535 are tried.
    uint32_t candidate = uint32_t{split->port} + step;
    if (candidate > 65535) break;
    if (net_port_probe(host, static_cast<uint16_t>(candidate)))
      return split->prefix + ":" + std::to_string(candidate);
  }
  // No candidate was free; the caller gets the same text as when the wanted port is free and
  // cannot tell the two apart.
  return std::string(url);
}

}  // namespace vlr::managed_dependency
