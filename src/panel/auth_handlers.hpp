#pragma once

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"
#include "panel/password_store.hpp"
#include "panel/sessions.hpp"

namespace pelmora::panel {

// Login, logout and the password change.
class AuthHandlers {
 public:
  AuthHandlers(SessionTable& sessions, PasswordStore& passwords, const FileTree& files)
      : sessions_(sessions), passwords_(passwords), files_(files) {}

  void loginHandler(const Request& request, Responder& responder);
  void logoutHandler(const Request& request, Responder& responder);
  void changePasswordHandler(const Request& request, Responder& responder);

 private:
  SessionTable& sessions_;
  PasswordStore& passwords_;
  const FileTree& files_;
};

}  // namespace pelmora::panel
