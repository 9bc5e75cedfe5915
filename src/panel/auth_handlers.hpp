#pragma once

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"
#include "panel/login_throttle.hpp"
#include "panel/password_store.hpp"
#include "panel/sessions.hpp"

namespace pelmora::panel {

// Login, logout and the password change. Every password check, the current password of a
// change included, passes the login throttle of the request's client.
class AuthHandlers {
 public:
  AuthHandlers(SessionTable& sessions, PasswordStore& passwords, LoginThrottle& throttle,
               const FileTree& files)
      : sessions_(sessions), passwords_(passwords), throttle_(throttle), files_(files) {}

  void loginHandler(const Request& request, Responder& responder);
  void logoutHandler(const Request& request, Responder& responder);
  void changePasswordHandler(const Request& request, Responder& responder);

 private:
  // The password's match, or nullopt when the check was refused or could not run (the
  // refusal has then been sent).
  std::optional<PasswordStore::Match> checkPassword(const Request& request,
                                                    std::string_view password,
                                                    Responder& responder);

  SessionTable& sessions_;
  PasswordStore& passwords_;
  LoginThrottle& throttle_;
  const FileTree& files_;
};

}  // namespace pelmora::panel
