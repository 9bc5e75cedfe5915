#include "panel/url_fetch.hpp"

#include <chrono>

#include "panel/answers.hpp"
#include "panel/form_data.hpp"
#include "util/curl_socket.hpp"

namespace pelmora::panel {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// The TLS handshake of each connection, on its own: a server that accepts and stays silent
// would otherwise hold the request for the whole connect limit.
constexpr std::chrono::seconds kHandshakeLimit{10};
// Idle handles kept for their open connections (the panel fetches lists one after the other);
// parallel fetches beyond this open connections of their own, closed when they end.
constexpr std::size_t kMaxIdleHandles = 2;

// The fetched body may be anything, HTML included; the browser is to treat it as text only
// (the server's headers forbid sniffing on every answer).
Headers streamHeaders() {
  return {{"Content-Type", "text/plain"}};
}

// What one fetch knows while libcurl hands it the body.
struct Transfer {
  CURL* curl;
  Responder* responder;
  bool streaming = false;
};

std::size_t passBodyOn(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::size_t length = size * count;
  if (length == 0) return 0;
  if (!transfer.streaming) {
    // libcurl hands on no body of a redirect it follows, so this is the final answer.
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return 0;
    transfer.streaming = true;
    if (!transfer.responder->beginStream(200, streamHeaders())) return 0;
  }
  // Returning less than length stops the transfer.
  return transfer.responder->write(std::string_view(data, length)) ? length : 0;
}

}  // namespace

void applyOutboundDefaults(CURL* curl, const std::string& caBundle) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
  // The service's outbound traffic does not change with what the start script's environment
  // happens to hold; a router that needs a proxy is not a case we serve.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A name lookup that outlasts the time limit is left to finish on its own: otherwise each
  // attempt waits for the system's resolver (10 s and more when the name server is silent).
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Pelmora");
  util::makeCurlSocketsCloseOnExec(curl);
}

UrlFetch::UrlFetch(std::string caBundle, TargetFilter refused)
    : caBundle_(std::move(caBundle)), refused_(std::move(refused)), share_(curl_share_init()) {
  if (share_) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShared);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShared);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

UrlFetch::~UrlFetch() {
  // The handles refer to the share, so they go first.
  idle_.clear();
  if (share_) curl_share_cleanup(share_);
}

void UrlFetch::lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<UrlFetch*>(self)->shareLocks_.at(static_cast<std::size_t>(data)).lock();
}

void UrlFetch::unlockShared(CURL*, curl_lock_data data, void* self) {
  static_cast<UrlFetch*>(self)->shareLocks_.at(static_cast<std::size_t>(data)).unlock();
}

UrlFetch::EasyHandle UrlFetch::takeHandle() {
  {
    std::lock_guard lock(idleMutex_);
    if (!idle_.empty()) {
      EasyHandle handle = std::move(idle_.back());
      idle_.pop_back();
      // Clears the options of the last request; its open connections stay.
      curl_easy_reset(handle.get());
      return handle;
    }
  }
  return EasyHandle(curl_easy_init());
}

void UrlFetch::returnHandle(EasyHandle handle) {
  std::lock_guard lock(idleMutex_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

void UrlFetch::proxyFetchHandler(const Request& request, Responder& responder) {
  const FormData query = parseValidFormPairs(request.query);
  const auto url = firstFormValue(query, "url");
  if (!url || url->empty()) {
    responder.send(plainError(400, "Missing URL"));
    return;
  }
  EasyHandle handle = takeHandle();
  // libcurl reads the address up to a NUL byte; a shortened address is not the one asked for.
  if (!handle || url->find('\0') != std::string_view::npos) {
    responder.send(plainError(502, "Failed to fetch resource"));
    return;
  }
  CURL* curl = handle.get();
  Transfer transfer{.curl = curl, .responder = &responder};
  const std::string address(*url);
  applyOutboundDefaults(curl, caBundle_);
  ConnectionGuard guard(refused_, kHandshakeLimit);
  guard.attach(curl);
  if (share_) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Connecting (the guard: the TLS handshake) is limited; waiting for the answer and its body
  // are not.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Offers every encoding libcurl can decode (gzip at least) and decodes the answer.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, passBodyOn);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.streaming) {
    if (code == CURLE_OK) responder.endStream();
  } else if (code == CURLE_OK && status == 200) {
    // A final answer with an empty body.
    if (responder.beginStream(200, streamHeaders())) responder.endStream();
  } else {
    responder.send(plainError(502, "Failed to fetch resource"));
  }
  returnHandle(std::move(handle));
}

}  // namespace pelmora::panel
