/*
 * Tests login, logout, password change, session expiry and the cross-site check of the panel. Most
 * of them send HTTP requests through PanelFixture with a password file in its temporary directory.
 * Two tests use PasswordStore and SessionTable directly. Login answers are checked for status,
 * body and the absence of a cookie where none may be set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/panel_fixture.hpp"

namespace pelmora::panel {
namespace {

using testing::PanelFixture;
using testing::readFile;

// Form bodies are read only with this content type; the tests pass it as a header line.
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// The password "Пароль & = +" in the installer form (standard Base64 of its UTF-8 bytes).
constexpr const char* kInstallerPassword = "0J/OmKEK5L4Kn0CGRXToAQCf\n";
constexpr const char* kPasswordField =
    "password_key=%D0%9F%D0%B0%D1%80%D0%BE%D0%BB%D1%8C+%26+%3D+%2B";

// "k0=v&k1=v&..." with count pairs.
std::string manyPairs(int count) {
  // manyPairs(2), for example, gives "k0=v&k1=v&", so a field appended after it makes count + 1
  // pairs.
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += 'k';
    text += std::to_string(i);
    text += "=v&";
  }
  return text;
}

std::string cookieOf(const testing::HttpResult& result) {
  const std::string header = result.header("Set-Cookie");
  // Keeps name=value and drops the attributes after the first ';', ready to follow "Cookie: ".
  return header.substr(0, header.find(';'));
}

TEST_F(PanelFixture, LoginAnswers) {
  dir.write("pmlogin.scrt", kInstallerPassword);
  struct Case {
    const char* method;
    std::string target;
    std::string headers;
    std::string body;
    int status;
    const char* answer;
  };
  // Above 64 form pairs is refused: 63 extra pairs plus the password reach the password check,
  // while 64 plus the password do not. Bad percent escapes in the body or the query are invalid
  // form data, and HEAD gets 400 with an empty body.
  const Case cases[] = {
      {"POST", "/login", kForm, "password_key=wrong", 401, "Invalid password\n"},
      {"POST", "/login", kForm, "password_key=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C+%26+%3D+%2B",
       401, "Invalid password\n"},  // the same letters in lower case
      {"POST", "/login", kForm, "password_key=", 400, "Password is required\n"},
      {"POST", "/login", kForm, "other=1", 400, "Password is required\n"},
      {"POST", "/login", kForm, "password_key=%zz", 400, "Invalid form data\n"},
      {"POST", "/login?password_key=%", kForm, "", 400, "Invalid form data\n"},
      {"POST", "/login", kForm, manyPairs(64) + "password_key=wrong", 400, "Invalid form data\n"},
      {"POST", std::string("/login?").append(manyPairs(65)), kForm, "password_key=wrong", 400,
       "Invalid form data\n"},
      {"POST", "/login", kForm, manyPairs(63) + "password_key=wrong", 401, "Invalid password\n"},
      {"HEAD", "/login", "", "", 400, ""},
      // A body that is no form is not read: the field must then come from the query string.
      {"POST", "/login", "Content-Type: text/plain\r\n", kPasswordField, 400,
       "Password is required\n"},
  };
  for (const auto& c : cases) {
    const auto result = send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(result.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(result.body, c.answer) << c.target << " " << c.body;
    EXPECT_EQ(result.header("Set-Cookie"), "") << c.body;
  }
}

TEST_F(PanelFixture, LoginOpensASessionAndHashesTheInstallerPassword) {
  dir.write("pmlogin.scrt", kInstallerPassword);
  const auto login = send("POST", "/login", kForm, kPasswordField);
  ASSERT_EQ(login.status, 302);
  EXPECT_EQ(login.header("Location"), "/");
  const std::string setCookie = login.header("Set-Cookie");
  ASSERT_TRUE(setCookie.starts_with("authenticated="));
  EXPECT_TRUE(setCookie.ends_with("; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict"))
      << setCookie;
  const std::string token = cookieOf(login).substr(std::string("authenticated=").size());
  EXPECT_GE(token.size(), 43u);  // 256 bits in URL-safe Base64
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);

  EXPECT_EQ(send("GET", "/br0ip", "Cookie: " + cookieOf(login) + "\r\n").status, 200);

  // The clear password is gone from the file; the same password still logs in.
  const std::string stored = readFile(dir.file("pmlogin.scrt"));
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("pmlogin.scrt").c_str(), &info), 0);
  // The rewritten file can be read and written by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto again = send("POST", "/login?" + std::string(kPasswordField), kForm, "");
  EXPECT_EQ(again.status, 302);
  // Each login opens a new session with a new token.
  EXPECT_NE(cookieOf(again), cookieOf(login));
}

TEST_F(PanelFixture, RepeatedWrongPasswordsAreAnsweredWithAWait) {
  dir.write("pmlogin.scrt", kInstallerPassword);
  // Five wrong passwords from one address are enough; the sixth attempt is refused even with the
  // right password.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send("POST", "/login", kForm, "password_key=x").status, 401);
  const auto refused = send("POST", "/login", kForm, kPasswordField);
  EXPECT_EQ(refused.status, 429);
  // Retry-After and the body give the same wait of 1 second.
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(refused.body,
            "Слишком много неверных паролей с этого адреса. Повторите попытку через 1 с\n");
  EXPECT_EQ(refused.header("Set-Cookie"), "");
}

TEST_F(PanelFixture, BrokenOrMissingPasswordFileAcceptsNothing) {
  // An undecodable file, an empty one and a hash that cannot be parsed all answer 401, as a wrong
  // password would.
  for (const char* content : {"not base64!", "", "$argon2id$v=19$broken"}) {
    dir.write("pmlogin.scrt", content);
    EXPECT_EQ(send("POST", "/login", kForm, "password_key=x").status, 401) << content;
  }
  std::filesystem::remove(dir.file("pmlogin.scrt"));
  EXPECT_EQ(send("POST", "/login", kForm, "password_key=x").status, 401);
}

TEST_F(PanelFixture, LogoutEndsOnlyItsOwnSession) {
  const std::string first = sessionCookie();
  const std::string second = sessionCookie();
  const auto logout = send("GET", "/logout", first);
  EXPECT_EQ(logout.status, 302);
  EXPECT_EQ(logout.header("Location"), "/login");
  // The clearing cookie carries Max-Age=0 and, unlike the login cookie, no SameSite.
  EXPECT_EQ(logout.header("Set-Cookie"), "authenticated=; Path=/; Max-Age=0; HttpOnly");
  // The logged-out cookie is now redirected like no cookie at all, while the other session keeps
  // working.
  EXPECT_EQ(send("GET", "/br0ip", first).status, 302);
  EXPECT_EQ(send("GET", "/br0ip", second).status, 200);

  // Logging out without a session still clears the cookie.
  const auto anonymous = send("POST", "/logout");
  EXPECT_EQ(anonymous.status, 302);
  EXPECT_EQ(anonymous.header("Set-Cookie"), "authenticated=; Path=/; Max-Age=0; HttpOnly");
}

TEST_F(PanelFixture, PasswordChange) {
  dir.write("pmlogin.scrt", "b2xk\n");  // "old"
  const std::string cookie = sessionCookie();
  struct Case {
    std::string body;
    int status;
    const char* answer;
  };
  // Every case must leave the file as it was: a missing or non-object body, a new password that is
  // not a string or is empty, nesting beyond the payload's depth, and a current password that
  // differs only in case.
  const Case cases[] = {
      {"", 400, "Invalid request payload\n"},
      {"[1]", 400, "Invalid request payload\n"},
      {R"({"currentPassword":"old","newPassword":5})", 400, "Invalid request payload\n"},
      {R"({"currentPassword":"old","newPassword":""})", 400, "Invalid request payload\n"},
      {"null", 400, "Invalid request payload\n"},
      // Nesting beyond what a password change holds is refused while it is read.
      {R"({"currentPassword":"old","newPassword":"new","x":[[[[]]]]})", 400,
       "Invalid request payload\n"},
      {R"({"currentPassword":"OLD","newPassword":"new"})", 401, "Invalid current password\n"},
  };
  for (const auto& c : cases) {
    const auto result = send("POST", "/change-password", cookie, c.body);
    EXPECT_EQ(result.status, c.status) << c.body;
    EXPECT_EQ(result.body, c.answer) << c.body;
  }
  EXPECT_EQ(readFile(dir.file("pmlogin.scrt")), "b2xk\n");

  // Member names match in any letter case; what follows the first JSON value is ignored.
  const auto changed = send("POST", "/change-password", cookie,
                            R"({"CURRENTPASSWORD":"old","newPassword":"нов"} trailing)");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "{\"success\":true}\n");
  EXPECT_TRUE(readFile(dir.file("pmlogin.scrt")).starts_with("$argon2id$"));
  EXPECT_EQ(send("POST", "/login", kForm, "password_key=old").status, 401);
  // After the change only the new password logs in.
  EXPECT_EQ(send("POST", "/login", kForm, "password_key=%D0%BD%D0%BE%D0%B2").status, 302);
  // The change ends no session.
  EXPECT_EQ(send("GET", "/br0ip", cookie).status, 200);
}

TEST(PasswordStore, WriteFailureIsReportedAndLeavesNothingBehind) {
  testing::TempDir dir;
  HashSlot hashSlot;
  // The file's directory does not exist, so the write fails.
  PasswordStore elsewhere(dir.file("missing-dir/pmlogin.scrt"), hashSlot);
  const auto stored = elsewhere.storePassword("x");
  ASSERT_FALSE(stored.has_value());
  EXPECT_NE(stored.error().text().find("missing-dir"), std::string::npos) << stored.error().text();
  // Nothing is left in the directory, not even a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SessionTable, ExpiresAfterSevenDays) {
  // The clock is a lambda over now, so the test moves time by hand.
  auto now = std::chrono::steady_clock::time_point{};
  SessionTable sessions([&now] { return now; });
  const std::string first = sessions.openSession();
  const std::string second = sessions.openSession();
  EXPECT_NE(first, second);
  Request request;
  // The token is found among other cookies and inside double quotes.
  request.headers = {{"Cookie", "other=1; authenticated=\"" + first + "\""}};
  EXPECT_TRUE(sessions.isAuthenticated(request));
  // One second before the lifetime ends the session still holds; at exactly kSessionLifetime it is
  // gone.
  now += kSessionLifetime - std::chrono::seconds(1);
  EXPECT_TRUE(sessions.isAuthenticated(request));
  now += std::chrono::seconds(1);
  EXPECT_FALSE(sessions.isAuthenticated(request));
  // Gone from the table: turning the clock back does not revive it.
  now -= std::chrono::hours(1);
  EXPECT_FALSE(sessions.isAuthenticated(request));
  // The second session was opened at the same instant but was not checked after expiry; at
  // lifetime minus one hour it still passes. A token never issued is refused.
  request.headers = {{"Cookie", "authenticated=" + second}};
  EXPECT_TRUE(sessions.isAuthenticated(request));
  request.headers = {{"Cookie", "authenticated=never-issued"}};
  EXPECT_FALSE(sessions.isAuthenticated(request));
}

TEST_F(PanelFixture, CrossSiteRequestsAreRefused) {
  dir.write("domain.conf", "a.com/P,Pv6");
  const std::string cookie = sessionCookie();
  struct Case {
    const char* method;
    const char* target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"POST", "/save", "Origin: http://evil.example\r\n", 403},
      {"POST", "/save", "Origin: null\r\n", 403},
      {"POST", "/save", "Referer: http://evil.example/page\r\n", 403},
      {"GET", "/agh-restart", "Referer: http://127.0.0.1.evil.example/\r\n", 403},
      {"POST", "/change-password", "Origin: http://evil.example\r\n", 403},
      {"POST", "/login", "Origin: http://evil.example\r\n" + kForm, 403},
      {"GET", "/login", "Referer: http://evil.example/\r\n", 200},
      {"GET", "/config", "Origin: http://evil.example\r\n", 200},
      {"POST", "/save", "Origin: http://127.0.0.1\r\n", 200},
      {"POST", "/save", "Referer: http://127.0.0.1/index\r\n", 200},
  };
  for (const auto& c : cases) {
    // Each request carries the session cookie and the body {}, which saves an empty list.
    const auto result = send(c.method, c.target, cookie + c.headers, "{}");
    EXPECT_EQ(result.status, c.status) << c.method << " " << c.target << " " << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(result.body, "Запрос с другого сайта отклонён\n");
    }
  }
  // Only the two same-origin saves ran (each stops AdGuard Home once).
  int stops = 0;
  for (const auto& line : runner.lines()) stops += line == "/opt/etc/init.d/S99adguardhome stop";
  EXPECT_EQ(stops, 2);
}

}  // namespace
}  // namespace pelmora::panel
