#include "panel/connection_guard.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace pelmora::panel {
namespace {

bool isLoopbackV4(const in_addr& address) {
  const std::uint32_t host = ntohl(address.s_addr);
  const std::uint32_t first = host >> 24;
  return first == 127 || first == 0;
}

}  // namespace

bool isLoopbackTarget(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return isLoopbackV4(v4.sin_addr);
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    const in6_addr& a = v6.sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      in_addr v4;
      std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
      return isLoopbackV4(v4);
    }
    return false;
  }
  return false;
}

void ConnectionGuard::attach(CURL* curl) {
  opening_.clear();
  connectedAt_.reset();
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, beforeRequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

curl_socket_t ConnectionGuard::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto& guard = *static_cast<ConnectionGuard*>(self);
  if (guard.refused_(&address->addr, address->addrlen)) return CURL_SOCKET_BAD;
  // Close-on-exec like every socket of the service: no child inherits a connection.
  const curl_socket_t fd =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) guard.opening_.push_back(fd);
  return fd;
}

int ConnectionGuard::beforeRequest(void* self, char*, char*, int, int) {
  // The connection is ready for its request (a reused one included): nothing to watch.
  auto& guard = *static_cast<ConnectionGuard*>(self);
  guard.opening_.clear();
  guard.connectedAt_.reset();
  return CURL_PREREQFUNC_OK;
}

int ConnectionGuard::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& guard = *static_cast<ConnectionGuard*>(self);
  if (guard.opening_.empty()) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!guard.connectedAt_) {
    // A socket whose TCP connect is done has a peer. A socket of a lost parallel attempt may
    // have been closed meanwhile; its number then names no connected peer of ours, or one of
    // another thread, which at most starts the time limit early.
    for (const curl_socket_t fd : guard.opening_) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        guard.connectedAt_ = now;
        break;
      }
    }
    return 0;
  }
  // Anything but 0 stops the transfer (CURLE_ABORTED_BY_CALLBACK).
  return now - *guard.connectedAt_ > guard.handshakeLimit_ ? 1 : 0;
}

}  // namespace pelmora::panel
