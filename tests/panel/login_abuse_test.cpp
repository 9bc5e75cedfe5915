/*
 * Drives the login and password change handlers of AuthHandlers directly against a real
 * PasswordStore, HashSlot and LoginThrottle. The tests check that wrong passwords from one client
 * address lead to 429 blocks, that both handlers add to the same per-address count, and that a
 * full hash line answers 503 without counting. They also check that one address guessing in
 * parallel does not keep another from logging in. LoginBench owns every collaborator and builds
 * each Request by hand, so a test picks the client address and, through an injected clock, the
 * time. Most tests give the throttle a lambda over a local time point and move that point forward
 * to end blocks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "panel/auth_handlers.hpp"
#include "panel/hash_slot.hpp"
#include "panel/login_throttle.hpp"
#include "panel/password_store.hpp"
#include "panel/sessions.hpp"
#include "support/https_recording_responder.hpp"
#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::panel {
namespace {

using std::chrono::seconds;

// Two client addresses whose failures the throttle counts apart.
constexpr const char* kAttacker = "198.51.100.7";
constexpr const char* kAdministrator = "192.0.2.10";

// The login and password change handlers with the real password store, called directly
// with a client address of the test's choosing.
struct LoginBench {
  // The throttle gets default limits ({}) and the given clock; waitingHashes goes to the HashSlot,
  // and the full-hash-line test passes 0.
  explicit LoginBench(LoginThrottle::Clock clock = std::chrono::steady_clock::now,
                      std::size_t waitingHashes = kHashWaitingPlaces)
      : hashSlot(waitingHashes), throttle({}, std::move(clock)) {}

  testing::TempDir dir;
  HashSlot hashSlot;
  // Declared after dir and hashSlot because members are built in declaration order and the store
  // is given both; it works on pmlogin.scrt inside the temporary directory.
  PasswordStore passwords{dir.file("pmlogin.scrt"), hashSlot};
  SessionTable sessions;
  LoginThrottle throttle;
  FileTree files = testing::fixtureFiles();
  // Declared last, since it is built from sessions, passwords, throttle and files above it.
  AuthHandlers auth{sessions, passwords, throttle, files};

  // The password goes into the form body without percent-encoding, so tests pass only plain words.
  // When the handler sends nothing, a response with status 0 comes back, so such a case fails its
  // status check.
  Response login(const std::string& address, const std::string& password) {
    Request request;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "password_key=" + password;
    request.clientAddress = address;
    testing::RecordingResponder responder;
    auth.loginHandler(request, responder);
    return responder.sent.value_or(Response{.status = 0, .headers = {}, .body = {}});
  }

  // The current password is pasted into the JSON text unescaped; the new password is always next,
  // which the full-hash-line test later logs in with.
  Response changePassword(const std::string& address, const std::string& current) {
    Request request;
    request.method = "POST";
    request.body = R"({"currentPassword":")" + current + R"(","newPassword":"next"})";
    request.clientAddress = address;
    testing::RecordingResponder responder;
    auth.changePasswordHandler(request, responder);
    return responder.sent.value_or(Response{.status = 0, .headers = {}, .body = {}});
  }
};

// Value of the first header with exactly this name, or an empty string when there is none.
std::string headerOf(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

// Runs the same sequence once with the password file written by hand and once with it set through
// storePassword, so both forms of the file pass through the throttle.
TEST(LoginAbuse, BothPasswordFormsAreThrottledPerAddress) {
  enum class Form { kInstaller, kStored };
  for (const Form form : {Form::kInstaller, Form::kStored}) {
    auto now = std::chrono::steady_clock::time_point{std::chrono::hours(1)};
    // The lambda captures now by reference, so adding to now moves the throttle's clock.
    LoginBench bench([&now] { return now; });
    if (form == Form::kInstaller) {
      bench.dir.write("pmlogin.scrt", "cmlnaHQ=\n");  // "right"
    } else {
      ASSERT_TRUE(bench.passwords.storePassword("right").has_value());
    }
    // Streamed after each expectation so a failure shows which form ran (0 or 1).
    const int which = static_cast<int>(form);
    // Five failures are let through and answered 401; the fifth starts a 1 s block.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bench.login(kAttacker, "wrong").status, 401) << which;

    // Blocked: even the right password is refused, so a block tells nothing about a guess.
    for (const char* guess : {"wrong", "right"}) {
      const Response refused = bench.login(kAttacker, guess);
      EXPECT_EQ(refused.status, 429) << which;
      EXPECT_EQ(refused.body,
                "Слишком много неверных паролей с этого адреса. Повторите попытку через 1 с\n")
          << which;
      // A blocked answer carries the remaining wait in whole seconds, here the 1 s that follows
      // the fifth failure.
      EXPECT_EQ(headerOf(refused, "Retry-After"), "1") << which;
      EXPECT_EQ(headerOf(refused, "Content-Type"), "text/plain; charset=utf-8") << which;
    }
    // The password change handler consults the same per-address throttle, so it is refused even
    // with the right current password.
    EXPECT_EQ(bench.changePassword(kAttacker, "right").status, 429) << which;

    // Another address is not slowed.
    EXPECT_EQ(bench.login(kAdministrator, "wrong").status, 401) << which;
    // The other address's single wrong guess is far from the limit, so its right password gets the
    // 302 redirect.
    EXPECT_EQ(bench.login(kAdministrator, "right").status, 302) << which;

    // After the block the right password gets in and clears the count.
    now += seconds(1);
    // One second later the block is over; the success resets the count to zero, so the next five
    // wrong guesses are free again and only the sixth is blocked.
    EXPECT_EQ(bench.login(kAttacker, "right").status, 302) << which;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bench.login(kAttacker, "wrong").status, 401) << which;
    EXPECT_EQ(bench.login(kAttacker, "wrong").status, 429) << which;
  }
}

// Failures of login and of password change add up under one address: three plus two make the five
// that start a block. After that, even the right current password is refused, and the file keeps
// its old content.
TEST(LoginAbuse, PasswordChangeIsNoGuessingOracle) {
  auto now = std::chrono::steady_clock::time_point{std::chrono::hours(1)};
  LoginBench bench([&now] { return now; });
  bench.dir.write("pmlogin.scrt", "cmlnaHQ=\n");  // "right"
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.login(kAttacker, "wrong").status, 401);
  for (int i = 0; i < 2; ++i) {
    const Response refused = bench.changePassword(kAttacker, "wrong");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "Invalid current password\n");
  }
  EXPECT_EQ(bench.changePassword(kAttacker, "right").status, 429);
  EXPECT_EQ(bench.login(kAttacker, "right").status, 429);
  // The change was never applied: the file still holds what the test wrote.
  EXPECT_EQ(testing::readFile(bench.dir.file("pmlogin.scrt")), "cmlnaHQ=\n");
}

// With no waiting places, holding the only slot makes every check answer 503; those answers count
// as no failure and change nothing.
TEST(LoginAbuse, FullHashLineAnswersBusyAndCountsNothing) {
  auto now = std::chrono::steady_clock::time_point{std::chrono::hours(1)};
  LoginBench bench([&now] { return now; }, 0);
  ASSERT_TRUE(bench.passwords.storePassword("right").has_value());
  {
    // Held until the end of this block, so no check can get the slot meanwhile.
    const auto held = bench.hashSlot.enterIfRoom();
    ASSERT_TRUE(held.has_value());
    // Six tries, one more than the free failures, would end in a 429 if busy answers were counted.
    for (int i = 0; i < 6; ++i) {
      const Response busy = bench.login(kAttacker, "wrong");
      EXPECT_EQ(busy.status, 503);
      EXPECT_EQ(busy.body, "Сервер занят проверкой других паролей. Повторите попытку через 1 с\n");
      EXPECT_EQ(headerOf(busy, "Retry-After"), "1");
    }
    EXPECT_EQ(bench.changePassword(kAdministrator, "right").status, 503);
  }
  // Once the slot is released, the wrong password is checked and answered 401, not 429, so none of
  // the six busy answers counted.
  EXPECT_EQ(bench.login(kAttacker, "wrong").status, 401);
  // The change that was refused while busy now succeeds, and the new password next logs in.
  EXPECT_EQ(bench.changePassword(kAdministrator, "right").status, 200);
  EXPECT_EQ(bench.login(kAdministrator, "next").status, 302);
}

// 32 threads guess from one address, each pausing 1 ms between tries, while the other address logs
// in once after 300 ms. That login must finish within 2 s, and up to 1.5 s after the guessing
// began only a few guesses may reach a hash check.
TEST(LoginAbuse, AdministratorGetsInWhileAnotherAddressGuessesInParallel) {
  LoginBench bench;
  ASSERT_TRUE(bench.passwords.storePassword("right").has_value());
  std::atomic<bool> stop = false;
  std::atomic<int> checked = 0;  // guesses answered "Invalid password": they ran a hash
  std::atomic<int> other = 0;    // answers that are neither that nor 429
  std::vector<std::thread> guessers;
  for (int i = 0; i < 32; ++i) {
    guessers.emplace_back([&] {
      while (!stop) {
        // Every thread sends from the same address, so most tries meet a block or a check already
        // running; the test expects those to come back 429, and any other status counts in other.
        const int status = bench.login(kAttacker, "wrong").status;
        if (status == 401) {
          ++checked;
        } else if (status != 429) {
          ++other;
        }
        // The next guess of a client on the network: an answer costs it at least a round trip.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  const auto attackStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const Response answer = bench.login(kAdministrator, "right");
  const auto took = std::chrono::steady_clock::now() - start;
  // Keeps the guessing going until 1.5 s after it began, past the end of the first block, before
  // the threads are stopped.
  std::this_thread::sleep_until(attackStart + std::chrono::milliseconds(1500));
  stop = true;
  for (auto& guesser : guessers) guesser.join();

  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // Adds the measured time to the test's recorded properties, so it appears in the report even
  // when the test passes.
  RecordProperty("administrator_login_ms", static_cast<int>(tookMs));
  EXPECT_EQ(answer.status, 302);
  EXPECT_LT(took, seconds(2)) << tookMs << " ms";
  // Five free guesses, then a 1 s block, then a 2 s one: within 1.5 s, at most six ran.
  EXPECT_GE(checked.load(), 1);
  EXPECT_LE(checked.load(), 6);
  // No guess was answered 503, 0 or anything else besides 401 and 429.
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
}  // namespace pelmora::panel
