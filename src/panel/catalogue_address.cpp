/*
 * Reads the catalogue address from the settings file and checks it with libcurl's URL parser. It
 * falls back to the default address, with a console warning, when the file cannot be read or the
 * value is not http or https.
 */
#include "panel/catalogue_address.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/settings_file.hpp"

namespace pelmora::panel {
namespace {

// Text that libcurl cannot parse as a URL is rejected; the scheme string it allocates is freed
// before the result is returned.
bool isHttpUrl(const std::string& text) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view name = scheme;
  const bool http = name == "http" || name == "https";
  curl_free(scheme);
  return http;
}

std::string fallBack(process::ConsoleLog& log, const std::string& why) {
  log.line("Предупреждение: " + why + "; каталог сервисов загружается с " +
           std::string(kDefaultCatalogueAddress));
  return std::string(kDefaultCatalogueAddress);
}

}  // namespace

std::string catalogueAddress(const std::filesystem::path& settingsFile, process::ConsoleLog& log) {
  const auto setting = util::readSetting(settingsFile, kCatalogueAddressSetting);
  if (!setting) return fallBack(log, setting.error().text());
  // An absent or empty value gets the default without a warning.
  if (!*setting || (*setting)->empty()) return std::string(kDefaultCatalogueAddress);
  const std::string& address = **setting;
  if (!isHttpUrl(address)) {
    return fallBack(log, std::string(kCatalogueAddressSetting) + " в " + settingsFile.string() +
                             " не является адресом http или https: " + address);
  }
  return address;
}

}  // namespace pelmora::panel
