#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pelmora::panel {

// The panel password in its file. Two forms are read: the installer form (the password in
// standard Base64) and the stored form (an Argon2id hash, "$argon2id$..."), which is the
// only form this service writes. The file is read anew at every test.
class PasswordStore {
 public:
  enum class Match { kRejected, kStoredForm, kInstallerForm };

  explicit PasswordStore(std::filesystem::path file);

  Match check(std::string_view password);
  bool validatePassword(std::string_view password) { return check(password) != Match::kRejected; }

  // Replaces the file with the stored form of the password (fresh salt), atomically, 0600.
  util::Status storePassword(std::string_view password);
  // After a login with the installer form: the same password, hashed, unless the file has
  // changed meanwhile (a password change must never be undone by a late login).
  void replaceInstallerForm(std::string_view password);

 private:
  std::optional<std::string> readText();
  util::Status writeHash(std::string_view password);

  std::filesystem::path file_;
  std::mutex writeMutex_;
  // Each hash takes 19 MiB; at most two at once keep a router with 256 MB safe.
  std::counting_semaphore<2> hashSlots_{2};
};

}  // namespace pelmora::panel
