/*
 * Installs a libcurl open-socket callback that creates each socket with SOCK_CLOEXEC, and passes
 * the caller's errno slot as the callback's data so that the error number of a refused socket
 * lands there.
 */
#include "util/curl_socket.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>

namespace pelmora::util {
namespace {

curl_socket_t openCloseOnExecSocket(void* socketErrno, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0 && socketErrno) *static_cast<int*>(socketErrno) = errno;
  return fd;
}

}  // namespace

void makeCurlSocketsCloseOnExec(void* curlHandle, int* socketErrno) {
  CURL* curl = static_cast<CURL*>(curlHandle);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExecSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, socketErrno);
}

}  // namespace pelmora::util
