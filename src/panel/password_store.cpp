/*
 * Checks and writes the panel password file. check() reads and trims the file anew each time. Text
 * starting "$argon2id$" is verified with a hash-slot lease from enterIfRoom(); any other text is
 * decoded from standard Base64 and compared with sodium_memcmp. Writing hashes with Argon2id under
 * a lease from enter() and replaces the file atomically with mode 0600. writeMutex_ serializes
 * writes and keeps replaceInstallerForm()'s read, compare and write a single step against
 * storePassword().
 */
#include "panel/password_store.hpp"

#include <sodium.h>

#include <vector>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace pelmora::panel {
namespace {

constexpr std::string_view kStoredPrefix = "$argon2id$";
constexpr unsigned long long kHashPasses = 2;
// 19 MiB, that is 19922944 bytes of hashing memory per hash.
constexpr std::size_t kHashMemory = 19u * 1024u * 1024u;

std::optional<std::string> decodeInstallerForm(std::string_view text) {
  // The empty text is the Base64 form of the empty password.
  if (text.empty()) return std::string();
  // Decoded Base64 is never longer than its text, so this buffer always suffices.
  std::vector<unsigned char> decoded(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // CR and LF are skipped inside the text, and the end must reach the last character, so trailing
  // junk rejects the whole file.
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), "\r\n", &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(decoded.data()), length);
}

}  // namespace

PasswordStore::PasswordStore(std::filesystem::path file, HashSlot& hashSlot)
    : file_(std::move(file)), hashSlot_(hashSlot) {
  // Idempotent and thread-safe; it fails only without a random source, which the hashes
  // report themselves.
  [[maybe_unused]] const int ready = sodium_init();
}

std::optional<std::string> PasswordStore::readText() {
  const auto content = util::readWholeFile(file_);
  if (!content) return std::nullopt;
  return std::string(util::trimSpace(*content));
}

PasswordStore::Match PasswordStore::check(std::string_view password) {
  const auto text = readText();
  // An unreadable or missing file rejects every password.
  if (!text) return Match::kRejected;
  if (text->starts_with(kStoredPrefix)) {
    const auto lease = hashSlot_.enterIfRoom();
    // Without a lease the password is not checked at all, and the caller learns it was busy rather
    // than wrong.
    if (!lease) return Match::kBusy;
    const bool verified =
        crypto_pwhash_str_verify(text->c_str(), password.data(), password.size()) == 0;
    return verified ? Match::kStoredForm : Match::kRejected;
  }
  const auto decoded = decodeInstallerForm(*text);
  // sodium_memcmp compares buffers of equal size, so a difference in length rejects first.
  if (!decoded || decoded->size() != password.size()) return Match::kRejected;
  return sodium_memcmp(decoded->data(), password.data(), password.size()) == 0
             ? Match::kInstallerForm
             : Match::kRejected;
}

util::Status PasswordStore::writeHash(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  {
    // The lease covers only the hashing and is released before the file is written.
    const HashSlot::Lease lease = hashSlot_.enter();
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), kHashPasses, kHashMemory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
      return util::fail("хеширование пароля: недостаточно памяти");
    }
  }
  return util::writeFileAtomically(file_, std::string(hash) + "\n", 0600);
}

util::Status PasswordStore::storePassword(std::string_view password) {
  std::lock_guard lock(writeMutex_);
  return writeHash(password);
}

void PasswordStore::replaceInstallerForm(std::string_view password) {
  std::lock_guard lock(writeMutex_);
  const auto text = readText();
  const auto decoded = text ? decodeInstallerForm(*text) : std::nullopt;
  // If the file no longer holds this password in installer form, for example after a password
  // change, it is left as it is.
  if (!decoded || *decoded != password) return;
  // The login has already succeeded; a failed rewrite leaves the installer form in place.
  static_cast<void>(writeHash(password));
}

}  // namespace pelmora::panel
