#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pelmora::router {

// The router's HTTP interface: GET of one document, decoded as one JSON value.
class RciClient {
 public:
  virtual ~RciClient() = default;
  // documentPath as "/show/ip/policy/"; the request goes to "/rci" followed by it. A request
  // that the service could not even make for want of a descriptor or memory fails with an
  // error that isSystemLimit().
  virtual util::Result<nlohmann::json> fetchRCIData(std::string_view documentPath) = 0;
};

// libcurl over plain HTTP: 5 s for the whole request, no proxy, one handle shared by all
// requests (under a lock) so idle connections are reused.
class CurlRciClient final : public RciClient {
 public:
  // baseUrl as "http://127.0.0.1:79". libcurl must have been initialised by the process.
  explicit CurlRciClient(std::string baseUrl);
  ~CurlRciClient() override;
  CurlRciClient(const CurlRciClient&) = delete;
  CurlRciClient& operator=(const CurlRciClient&) = delete;

  util::Result<nlohmann::json> fetchRCIData(std::string_view documentPath) override;

 private:
  std::string baseUrl_;
  std::mutex mutex_;
  void* handle_;  // CURL*, kept opaque so the header needs no libcurl include
};

}  // namespace pelmora::router
