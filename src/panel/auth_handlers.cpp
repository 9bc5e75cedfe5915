/*
 * Handles login, logout and the password change over shared session, password and throttle
 * objects. Both password checks go through checkPassword, which asks the throttle for an attempt
 * keyed by the client address, checks the store and records the outcome; when it answers a refusal
 * itself, the handler just returns. A successful login opens a session and sets its cookie on the
 * redirect, and a login that matched the installer's form rewrites the stored password.
 */
#include "panel/auth_handlers.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "panel/answers.hpp"
#include "panel/bounded_json.hpp"
#include "panel/form_data.hpp"
#include "panel/static_files.hpp"
#include "util/text.hpp"

namespace pelmora::panel {
namespace {

bool isFormBody(const Request& request) {
  if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH") {
    return false;
  }
  // Only the media type counts: for "Application/X-WWW-Form-Urlencoded; charset=UTF-8" the part
  // before the semicolon, trimmed, matches ignoring case. Other bodies are ignored, not refused.
  const auto type = request.header("Content-Type");
  if (!type) return false;
  const std::string_view media = util::trimSpace(type->substr(0, type->find(';')));
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  return util::equalsIgnoringCase(media, kForm);
}

// A member by its exact name or, failing that, by its name in any letter case; a missing
// member or null is the empty text; nullopt when the member is not a text.
std::optional<std::string> textMember(const nlohmann::json& object, std::string_view name) {
  // A JSON null document yields empty texts, which the caller then refuses as a missing new
  // password.
  if (object.is_null()) return std::string();
  auto found = object.find(std::string(name));
  if (found == object.end()) {
    // Keys are scanned in the object's own order, and the first that matches ignoring case is
    // used.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (util::equalsIgnoringCase(it.key(), name)) {
        found = it;
        break;
      }
    }
  }
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A refusal the browser may try again after: the reason with the wait in it (the login page
// shows the text as it stands) and the wait in Retry-After.
Response retryLater(int status, std::string_view reason, std::chrono::seconds wait) {
  // A wait of 30 s gives the body reason plus "30 с" and a line feed, and the header Retry-After:
  // 30.
  const std::string seconds = std::to_string(wait.count());
  Response answer = plainError(status, std::string(reason) + seconds + " с");
  answer.set("Retry-After", seconds);
  return answer;
}

Response throttleRefusal(const LoginThrottle::Attempt& attempt) {
  std::string_view reason;
  // Every value maps to a text; kNone gets the blocked one.
  switch (attempt.refusal()) {
    case LoginThrottle::Refusal::kChecking:
      reason = "Пароль с этого адреса ещё проверяется. Повторите попытку через ";
      break;
    case LoginThrottle::Refusal::kTableFull:
      reason = "Слишком много попыток входа с разных адресов. Повторите попытку через ";
      break;
    case LoginThrottle::Refusal::kBlocked:
    case LoginThrottle::Refusal::kNone:
      reason = "Слишком много неверных паролей с этого адреса. Повторите попытку через ";
      break;
  }
  return retryLater(429, reason, attempt.retryAfter());
}

}  // namespace

std::optional<PasswordStore::Match> AuthHandlers::checkPassword(const Request& request,
                                                                std::string_view password,
                                                                Responder& responder) {
  // The throttle is asked before the store, so a refused client costs no password check.
  LoginThrottle::Attempt attempt = throttle_.begin(request.clientAddress);
  if (!attempt.permitted()) {
    responder.send(throttleRefusal(attempt));
    return std::nullopt;
  }
  const PasswordStore::Match match = passwords_.check(password);
  // Only a checked password is counted: a rejection marks the attempt failed, either accepted form
  // marks it succeeded, and kBusy marks neither.
  switch (match) {
    case PasswordStore::Match::kBusy:
      // Not checked, so not counted against the client.
      responder.send(retryLater(503,
                                "Сервер занят проверкой других паролей. Повторите попытку через ",
                                std::chrono::seconds(1)));
      return std::nullopt;
    case PasswordStore::Match::kRejected:
      attempt.failed();
      break;
    case PasswordStore::Match::kStoredForm:
    case PasswordStore::Match::kInstallerForm:
      attempt.succeeded();
      break;
  }
  return match;
}

void AuthHandlers::loginHandler(const Request& request, Responder& responder) {
  // Any method other than GET is taken as a login submission.
  if (request.method == "GET") {
    serveEmbeddedFile(responder, files_, "public/login.html", "Login page not found");
    return;
  }
  const auto query = parseFormData(request.query);
  // A body that is not a form stays an empty form, so the password is then looked for in the query
  // alone.
  std::optional<FormData> body = FormData{};
  if (isFormBody(request)) {
    body = parseFormData(request.body);
  }
  if (!query || !body) {
    responder.send(plainError(400, "Invalid form data"));
    return;
  }
  // The body's value wins over the query's.
  auto password = firstFormValue(*body, "password_key");
  if (!password) password = firstFormValue(*query, "password_key");
  if (!password || password->empty()) {
    responder.send(plainError(400, "Password is required"));
    return;
  }
  const auto match = checkPassword(request, *password, responder);
  if (!match) return;
  if (*match == PasswordStore::Match::kRejected) {
    responder.send(plainError(401, "Invalid password"));
    return;
  }
  // The installer's clear (Base64) password is replaced by its hash at the first login.
  if (*match == PasswordStore::Match::kInstallerForm) passwords_.replaceInstallerForm(*password);
  Response answer = redirect(302, "/", request.method);
  // Max-Age 604800 s is seven days; the token comes from the session table.
  answer.headers.emplace_back("Set-Cookie",
                              std::string(kSessionCookie) + "=" + sessions_.openSession() +
                                  "; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict");
  responder.send(std::move(answer));
}

void AuthHandlers::logoutHandler(const Request& request, Responder& responder) {
  // The clearing cookie is sent whether or not a session was found.
  if (const auto token = requestCookie(request, kSessionCookie)) sessions_.endSession(*token);
  Response answer = redirect(302, "/login", request.method);
  answer.headers.emplace_back("Set-Cookie",
                              std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly");
  responder.send(std::move(answer));
}

void AuthHandlers::changePasswordHandler(const Request& request, Responder& responder) {
  const auto parsed = parseBoundedJson(request.body, kPasswordJsonLimits);
  if (!parsed) {
    responder.send(plainError(400, "Invalid request payload"));
    return;
  }
  const nlohmann::json& document = *parsed;
  // A document that is neither an object nor null, such as an array, yields no texts and is
  // refused.
  const auto current = (document.is_object() || document.is_null())
                           ? textMember(document, "currentPassword")
                           : std::nullopt;
  const auto next = (document.is_object() || document.is_null())
                        ? textMember(document, "newPassword")
                        : std::nullopt;
  // An empty password could never be given at the login: storing one would lock us out.
  if (!current || !next || next->empty()) {
    responder.send(plainError(400, "Invalid request payload"));
    return;
  }
  // The current password passes the same throttle as a login, so a change gives no faster way to
  // try passwords.
  const auto match = checkPassword(request, *current, responder);
  if (!match) return;
  if (*match == PasswordStore::Match::kRejected) {
    responder.send(plainError(401, "Invalid current password"));
    return;
  }
  if (!passwords_.storePassword(*next)) {
    responder.send(plainError(500, "Error writing new password to file"));
    return;
  }
  responder.send(jsonAnswer({{"success", true}}));
}

}  // namespace pelmora::panel
