#pragma once

#include <nlohmann/json.hpp>

#include "router/rci_client.hpp"

namespace pelmora::testing {

// Answers every RCI request with one fixed document or error.
class FakeRci final : public router::RciClient {
 public:
  util::Result<nlohmann::json> answer = nlohmann::json::object();
  std::vector<std::string> requests;

  util::Result<nlohmann::json> fetchRCIData(std::string_view documentPath) override {
    requests.emplace_back(documentPath);
    return answer;
  }
};

}  // namespace pelmora::testing
