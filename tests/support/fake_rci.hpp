#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "router/rci_client.hpp"

namespace pelmora::testing {

// Answers every RCI request with one fixed document or error; the first requests can be
// made to fail as those to a router whose interface is not up yet.
class FakeRci final : public router::RciClient {
 public:
  util::Result<nlohmann::json> answer = nlohmann::json::object();
  // Answers for single documents, taken before `answer`.
  std::map<std::string, util::Result<nlohmann::json>, std::less<>> answersByPath;
  int failuresBeforeAnswer = 0;
  std::vector<std::string> requests;

  util::Result<nlohmann::json> fetchRCIData(std::string_view documentPath) override {
    requests.emplace_back(documentPath);
    if (failuresBeforeAnswer > 0) {
      --failuresBeforeAnswer;
      return util::fail("RCI request failed: Couldn't connect to server");
    }
    if (const auto found = answersByPath.find(documentPath); found != answersByPath.end()) {
      return found->second;
    }
    return answer;
  }
};

}  // namespace pelmora::testing
