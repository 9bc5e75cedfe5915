#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "panel/http_types.hpp"
#include "router/rci_client.hpp"
#include "service/adguard_control.hpp"
#include "service/router_job.hpp"
#include "util/error.hpp"

namespace pelmora::panel {

// The policy and status API: the policies, the configuration document and its save, the
// interfaces that the policies route through, the LAN address and AdGuard Home.
class PolicyApi {
 public:
  PolicyApi(service::RouterJob& job, service::AdGuardControl& adguard, router::RciClient& rci,
            std::filesystem::path domainConf, std::string lanAddress)
      : job_(job),
        adguard_(adguard),
        rci_(rci),
        domainConf_(std::move(domainConf)),
        lanAddress_(std::move(lanAddress)) {}

  void policiesHandler(const Request& request, Responder& responder);
  void configHandler(const Request& request, Responder& responder);
  void saveHandler(const Request& request, Responder& responder);
  void interfacesHandler(const Request& request, Responder& responder);
  void br0IPHandler(const Request& request, Responder& responder);
  void aghStatusHandler(const Request& request, Responder& responder);
  void aghRestartHandler(const Request& request, Responder& responder);

  util::Result<std::vector<nlohmann::json>> fetchInterfaces();

 private:
  service::RouterJob& job_;
  service::AdGuardControl& adguard_;
  router::RciClient& rci_;
  std::filesystem::path domainConf_;
  std::string lanAddress_;
};

// The interface answer: each policy name with the description of the interface of its
// default route, or "Null" when that can't be told.
nlohmann::json buildInterfaceResult(const std::vector<std::string>& policyNames,
                                    const nlohmann::json& policyDocument,
                                    const std::vector<nlohmann::json>& interfaces);

}  // namespace pelmora::panel
