/*
 * Fetches one document from the router's HTTP interface through a single libcurl easy handle held
 * under a mutex, and decodes the body as one JSON value. Each call clears the options of the
 * previous request before setting its own. The handle's connection cache is kept, so an idle
 * connection can be reused. A failed transfer, a status other than 200 and an unparsable body each
 * come back as an error rather than as JSON.
 */
#include "router/rci_client.hpp"

#include <curl/curl.h>

#include <sstream>

#include "util/curl_socket.hpp"

namespace pelmora::router {
namespace {

constexpr long kRequestTimeoutMs = 5000;

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA. Returning the
// full byte count accepts the chunk; any other value would make libcurl abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

CurlRciClient::CurlRciClient(std::string baseUrl)
    : baseUrl_(std::move(baseUrl)), handle_(curl_easy_init()) {}

CurlRciClient::~CurlRciClient() {
  // handle_ is null when curl_easy_init failed, and fetchRCIData then reports that on every call.
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

util::Result<nlohmann::json> CurlRciClient::fetchRCIData(std::string_view documentPath) {
  std::lock_guard lock(mutex_);
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) return util::fail("RCI request failed: curl handle unavailable");

  const std::string url = baseUrl_ + "/rci" + std::string(documentPath);
  std::string body;
  // Clears the previous request's options while the open connection stays in the handle's cache.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy and NOPROXY "*" keep proxy variables in the environment from redirecting the
  // request.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  // NOSIGNAL stops libcurl from raising signals for timeouts, which a multi-threaded process
  // cannot handle reliably.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  int socketErrno = 0;
  // The helper can record an errno in socketErrno. When it did and the transfer failed, that
  // system error is reported in place of libcurl's message.
  util::makeCurlSocketsCloseOnExec(curl, &socketErrno);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK && socketErrno != 0) {
    return std::unexpected(
        util::Error::wrap("RCI request failed: ", util::systemError("socket", socketErrno)));
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        util::Error::wrap("RCI request failed: ", util::Error(curl_easy_strerror(code))));
  }
  long status = 0;
  // status stays 0 when no response code is known; any status other than 200 fails, e.g. "RCI
  // returned status 404".
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return util::fail("RCI returned status " + std::to_string(status));

  // One JSON value is read; what follows it is left unread.
  std::istringstream stream(body);
  nlohmann::json value;
  try {
    // An empty or malformed body throws here and becomes an error carrying the parser's message.
    stream >> value;
  } catch (const nlohmann::json::exception& e) {
    return util::fail(e.what());
  }
  return value;
}

}  // namespace pelmora::router
