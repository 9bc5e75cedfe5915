/*
 * Fetches the catalogue file with libcurl and answers /load-services with its services as JSON, or
 * with the built-in copy when the fetch fails. Up to three attempts share one handle. The header
 * and body callbacks keep a body only after a header block that ends with status 200. A failure
 * after such an answer ends the fetch at once.
 */
#include "panel/catalogue.hpp"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "panel/answers.hpp"
#include "panel/url_fetch.hpp"
#include "util/text.hpp"

namespace pelmora::panel {
namespace {

constexpr int kAttempts = 3;

// One attempt's view of the answer.
struct Attempt {
  CURL* curl;
  // The headers of an answer with status 200 are complete: from here on a failure is one of
  // reading the body, and no further attempt is made.
  bool answered = false;
  std::string body{};
};

// Returning size times count accepts every header line; any other value would abort the transfer.
std::size_t noteHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto& attempt = *static_cast<Attempt*>(target);
  const std::string_view line(data, size * count);
  // A blank line ends a header block, and each block sets answered afresh, so after interim or
  // redirect blocks the last one decides.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(attempt.curl, CURLINFO_RESPONSE_CODE, &status);
    attempt.answered = status == 200;
  }
  return size * count;
}

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& attempt = *static_cast<Attempt*>(target);
  // The body of an answer other than 200 is not read: stopping closes it.
  if (!attempt.answered) return 0;
  attempt.body.append(data, size * count);
  return size * count;
}

// When no line is accepted the answer is JSON null, not an empty array.
nlohmann::json servicesJson(const std::vector<Service>& services) {
  if (services.empty()) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& service : services) {
    list.push_back({{"name", service.name}, {"url", service.url}});
  }
  return list;
}

}  // namespace

// The lines a : b and note give one service, name a and url b; x: y: z splits at its first
// separator into x and y: z.
std::vector<Service> parseServices(std::string_view text) {
  constexpr std::string_view kSeparator = ": ";
  std::vector<Service> services;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = util::trimSpace(text.substr(0, end));
    // Without a newline the line is the rest of the text, and the loop ends after it.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t separator = line.find(kSeparator);
    if (separator == std::string_view::npos) continue;
    services.push_back({std::string(util::trimSpace(line.substr(0, separator))),
                        std::string(util::trimSpace(line.substr(separator + kSeparator.size())))});
  }
  return services;
}

ServiceCatalogue::ServiceCatalogue(std::string address, std::optional<std::string_view> builtIn,
                                   std::string caBundle, std::chrono::milliseconds attemptLimit)
    : address_(std::move(address)),
      builtIn_(builtIn),
      caBundle_(std::move(caBundle)),
      attemptLimit_(attemptLimit) {}

std::expected<std::string, ServiceCatalogue::FetchFailure> ServiceCatalogue::fetch() const {
  // A client of this request alone; its attempts may reuse one connection.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   curl_easy_cleanup);
  if (!handle) return std::unexpected(FetchFailure::kNoAnswer);
  CURL* curl = handle.get();
  applyOutboundDefaults(curl, caBundle_);
  curl_easy_setopt(curl, CURLOPT_URL, address_.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(attemptLimit_.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, noteHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  for (int i = 0; i < kAttempts; ++i) {
    Attempt attempt{.curl = curl};
    // Each attempt has its own Attempt, so its address is registered again before every perform.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &attempt);
    const CURLcode code = curl_easy_perform(curl);
    // No 200 headers means a transfer that failed before any, or another status, and is worth
    // another attempt; a 200 whose body fails is reported at once.
    if (!attempt.answered) continue;
    if (code != CURLE_OK) return std::unexpected(FetchFailure::kUnreadableBody);
    return std::move(attempt.body);
  }
  return std::unexpected(FetchFailure::kNoAnswer);
}

// The built-in copy covers both kinds of failure; only without it does the kind choose between 500
// and 504.
void ServiceCatalogue::loadServicesHandler(const Request&, Responder& responder) const {
  const auto fetched = fetch();
  if (fetched) {
    responder.send(jsonAnswer(servicesJson(parseServices(*fetched))));
  } else if (builtIn_) {
    responder.send(jsonAnswer(servicesJson(parseServices(*builtIn_))));
  } else if (fetched.error() == FetchFailure::kUnreadableBody) {
    responder.send(plainError(500, "Ошибка чтения данных"));
  } else {
    responder.send(plainError(504, "Не удалось получить список сервисов с GitHub"));
  }
}

}  // namespace pelmora::panel
