#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace pelmora::panel {

// True for the addresses through which a connection reaches the router itself: 127.0.0.0/8 and
// ::1, 0.0.0.0/8 and :: (which the system connects to the local host), and the IPv4 ones in
// their IPv4-mapped IPv6 form.
bool isLoopbackTarget(const sockaddr* address, socklen_t length);

// True for a connection target that a fetch refuses.
using TargetFilter = std::function<bool(const sockaddr* address, socklen_t length)>;

// Watches the connections of one transfer of a curl handle, redirects included: a connection
// to a refused address is never opened (libcurl tries the next address of the name, or fails
// with "couldn't connect"), and a connection whose TCP connect is done but which is not ready
// for its request (its TLS handshake not done) handshakeLimit later is given up, apart from
// the connect time limit.
class ConnectionGuard {
 public:
  ConnectionGuard(const TargetFilter& refused, std::chrono::steady_clock::duration handshakeLimit)
      : refused_(refused), handshakeLimit_(handshakeLimit) {}
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Installs the guard's callbacks on the handle (its sockets are made close-on-exec too). The
  // guard must outlive the transfer; libcurl keeps none of them beyond a curl_easy_reset.
  void attach(CURL* curl);

 private:
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int beforeRequest(void* self, char* remoteIp, char* localIp, int remotePort,
                           int localPort);
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  const TargetFilter& refused_;
  std::chrono::steady_clock::duration handshakeLimit_;
  // The sockets opened for the connection being set up, and when the first of them connected.
  std::vector<curl_socket_t> opening_;
  std::optional<std::chrono::steady_clock::time_point> connectedAt_;
};

}  // namespace pelmora::panel
