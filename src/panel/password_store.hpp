#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "panel/hash_slot.hpp"
#include "util/error.hpp"

namespace pelmora::panel {

// The panel password in its file. Two forms are read: the installer form (the password in
// standard Base64) and the stored form (an Argon2id hash, "$argon2id$..."), which is the
// only form this service writes. The file is read anew at every test. Every hash, checked or
// written, runs in the hash slot.
class PasswordStore {
 public:
  // kBusy: the file holds the stored form and the hash slot's line is full, so the password
  // was not checked.
  enum class Match { kRejected, kStoredForm, kInstallerForm, kBusy };

  PasswordStore(std::filesystem::path file, HashSlot& hashSlot);

  Match check(std::string_view password);

  // Replaces the file with the stored form of the password (fresh salt), atomically, 0600.
  util::Status storePassword(std::string_view password);
  // After a login with the installer form: the same password, hashed, unless the file has
  // changed meanwhile (a password change must never be undone by a late login).
  void replaceInstallerForm(std::string_view password);

 private:
  std::optional<std::string> readText();
  util::Status writeHash(std::string_view password);

  std::filesystem::path file_;
  HashSlot& hashSlot_;
  std::mutex writeMutex_;
};

}  // namespace pelmora::panel
