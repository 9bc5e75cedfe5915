#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panel/connection_guard.hpp"
#include "panel/http_types.hpp"

namespace pelmora::panel {

// Options that every outbound fetch of the panel shares: http and https only (also for
// redirects, so that no address reaches file:// and the like), up to 10 redirects, certificates
// verified against caBundle (the system's roots when empty), no proxy from the environment.
void applyOutboundDefaults(CURL* curl, const std::string& caBundle);

// Fetches any http or https address for the browser (/proxy-fetch) and streams the body on as
// text/plain. One instance serves the whole process and is safe for concurrent requests. It
// connects to no address that `refused` names (by default the router itself: its loopback
// services, the RCI among them, are not for the LAN), whatever name or redirect leads there.
class UrlFetch {
 public:
  explicit UrlFetch(std::string caBundle = {}, TargetFilter refused = isLoopbackTarget);
  ~UrlFetch();
  UrlFetch(const UrlFetch&) = delete;
  UrlFetch& operator=(const UrlFetch&) = delete;

  // Answers 400 "Missing URL" without a `url` query value, 502 "Failed to fetch resource" when
  // the fetch fails or ends in a status other than 200, and otherwise streams the body. When the
  // remote answer breaks off or the browser goes away mid-body the stream is left without its
  // end (endStream is not called), so that the browser sees a cut answer, not a complete one.
  void proxyFetchHandler(const Request& request, Responder& responder);

 private:
  struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

  EasyHandle takeHandle();
  void returnHandle(EasyHandle handle);

  static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlockShared(CURL*, curl_lock_data data, void* self);

  std::string caBundle_;
  TargetFilter refused_;
  // DNS answers and TLS sessions are shared by all requests; connections are not (libcurl's
  // shared connection cache is not safe across threads), they stay with the idle handles.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  CURLSH* share_ = nullptr;
  std::mutex idleMutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace pelmora::panel
