/*
 * Serves the policy API over the domain list file, the router job and the router's RCI documents.
 * Reads go to the file, while a save parses the body within limits, converts it and hands it to
 * RouterJob::replaceDomainList, whose failure kinds become 400, 503 or 500 answers. The interface
 * answer joins the RCI policy and interface documents through defaultRouteInterface and
 * buildInterfaceResult, and the AdGuard Home routes ask AdGuardControl or the router job.
 */
#include "panel/api_handlers.hpp"

#include <set>

#include "panel/answers.hpp"
#include "panel/bounded_json.hpp"
#include "panel/config_json.hpp"
#include "policyfiles/domain_conf.hpp"
#include "util/atomic_file.hpp"

namespace pelmora::panel {
namespace {

// Both the answer value when no description is found and the marker of a failed lookup, so an
// interface whose id is itself "Null" reads as none.
const std::string kNull = "Null";

// The id of the interface through which the policy's default route leaves, or "Null".
std::string defaultRouteInterface(const nlohmann::json& policyDocument, const std::string& name) {
  if (!policyDocument.is_object()) return kNull;
  const auto policy = policyDocument.find(name);
  if (policy == policyDocument.end() || !policy->is_object()) return kNull;
  const auto route4 = policy->find("route4");
  if (route4 == policy->end() || !route4->is_object()) return kNull;
  const auto routes = route4->find("route");
  if (routes == route4->end() || !routes->is_array()) return kNull;
  for (const auto& route : *routes) {
    if (!route.is_object()) continue;
    const auto destination = route.find("destination");
    const auto interface = route.find("interface");
    if (destination == route.end() || *destination != "0.0.0.0/0") continue;
    if (interface == route.end() || !interface->is_string()) continue;
    return interface->get<std::string>();
  }
  return kNull;
}

// The policies that the panel lists: those with active lines and those whose lines are all
// switched off, so that a save sends the switched-off entries back.
std::optional<std::vector<std::string>> listedPolicies(const std::filesystem::path& domainConf) {
  const auto content = util::readWholeFile(domainConf);
  if (!content) return std::nullopt;
  // Active names come first, in the order the domain list parser gives; names that only the full
  // parse yields are appended after them.
  auto names = policyfiles::parseDomainConf(*content);
  const std::set<std::string> active(names.begin(), names.end());
  for (const auto& [name, entries] : policyfiles::parseConfig(*content)) {
    if (!active.contains(name)) names.push_back(name);
  }
  return names;
}

}  // namespace

nlohmann::json buildInterfaceResult(const std::vector<std::string>& policyNames,
                                    const nlohmann::json& policyDocument,
                                    const std::vector<nlohmann::json>& interfaces) {
  nlohmann::json result = nlohmann::json::object();
  for (const auto& name : policyNames) {
    const std::string id = defaultRouteInterface(policyDocument, name);
    std::string description = kNull;
    if (id != kNull) {
      for (const auto& record : interfaces) {
        const auto recordId = record.find("id");
        const auto text = record.find("description");
        // Records without a matching text id, or with no text description, are passed over, so a
        // later record with the same id can still supply it.
        if (recordId == record.end() || !recordId->is_string() || *recordId != id) continue;
        if (text == record.end() || !text->is_string()) continue;
        description = text->get<std::string>();
        break;
      }
    }
    // A name given twice writes the same key twice and leaves one member.
    result[name] = description;
  }
  return result;
}

void PolicyApi::policiesHandler(const Request&, Responder& responder) {
  const auto names = listedPolicies(domainConf_);
  // An unreadable file answers JSON null, which the client can tell from an empty list.
  responder.send(jsonAnswer(names ? nlohmann::json(*names) : nlohmann::json(nullptr)));
}

void PolicyApi::configHandler(const Request&, Responder& responder) {
  const auto content = util::readWholeFile(domainConf_);
  responder.send(jsonAnswer(
      configToJson(content ? policyfiles::parseConfig(*content) : policyfiles::PolicyConfig{})));
}

void PolicyApi::saveHandler(const Request& request, Responder& responder) {
  // Starting as a failure makes a body that the bounded parse refuses end in the same 400 as one
  // that configFromJson refuses.
  util::Result<policyfiles::PolicyConfig> config = util::fail("пустой документ");
  // The parsed document goes before the router job runs: a large one takes tens of MiB.
  if (const auto document = parseBoundedJson(request.body, kConfigJsonLimits)) {
    config = configFromJson(*document);
  }
  if (!config) {
    responder.send(plainError(400, "Ошибка декодирования"));
    return;
  }
  using Kind = service::JobFailure::Kind;
  if (auto saved = job_.replaceDomainList(*config); !saved) {
    switch (saved.error().kind) {
      case Kind::kRefused:
        responder.send(plainError(400, "Ошибка декодирования"));
        return;
      case Kind::kStopping:
        responder.send(plainError(503, "Служба завершает работу"));
        return;
      case Kind::kNotWritten:
        responder.send(plainError(500, "Ошибка сохранения"));
        return;
      // Every other kind answers 500 with the text of the error it carries.
      default:
        responder.send(
            plainError(500, "Ошибка перезапуска AdGuardHome: " + saved.error().error.text()));
        return;
    }
  }
  responder.send(jsonAnswer({{"success", true}}));
}

util::Result<std::vector<nlohmann::json>> PolicyApi::fetchInterfaces() {
  auto document = rci_.fetchRCIData("/show/interface/");
  if (!document) return std::unexpected(document.error());
  // Valid JSON of another kind than an object is not an interface document.
  if (!document->is_object()) return util::fail("документ интерфейсов не объект");
  std::vector<nlohmann::json> records;
  // The member names are dropped and members that are not objects are skipped;
  // buildInterfaceResult matches on each record's own "id" member.
  for (const auto& [id, record] : document->items()) {
    if (record.is_object()) records.push_back(record);
  }
  return records;
}

void PolicyApi::interfacesHandler(const Request&, Responder& responder) {
  // An unreadable domain list gives no names, so the answer is an empty object rather than an
  // error.
  const auto names = listedPolicies(domainConf_).value_or(std::vector<std::string>{});
  const auto policies = rci_.fetchRCIData("/show/ip/policy/");
  // Policies are fetched before interfaces, and either failing answers 500 with its own text; a
  // policy document that is not an object counts as failed.
  if (!policies || !policies->is_object()) {
    responder.send(plainError(500, "Ошибка получения политик"));
    return;
  }
  const auto interfaces = fetchInterfaces();
  if (!interfaces) {
    responder.send(plainError(500, "Ошибка получения интерфейсов"));
    return;
  }
  responder.send(jsonAnswer(buildInterfaceResult(names, *policies, *interfaces)));
}

void PolicyApi::br0IPHandler(const Request&, Responder& responder) {
  responder.send(jsonAnswer({{"ip", lanAddress_}}));
}

void PolicyApi::aghStatusHandler(const Request&, Responder& responder) {
  if (adguard_.isAdGuardRunning()) {
    responder.send(plainText("Запущен и работает"));
  } else {
    responder.send(plainError(500, "Остановлен"));
  }
}

void PolicyApi::aghRestartHandler(const Request&, Responder& responder) {
  using Kind = service::JobFailure::Kind;
  if (auto restarted = job_.restartAdGuard(); !restarted) {
    switch (restarted.error().kind) {
      case Kind::kStopping:
        responder.send(plainError(503, "Служба завершает работу"));
        return;
      case Kind::kAdGuardNotStopped:
        responder.send(plainError(500, "Ошибка остановки AdGuardHome"));
        return;
      default:
        responder.send(plainError(500, "Ошибка запуска AdGuardHome"));
        return;
    }
  }
  responder.send(plainText("AdGuardHome перезапущен"));
}

}  // namespace pelmora::panel
