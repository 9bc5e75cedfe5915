/*
 * Tests the service catalogue. parseServices turns "name: address" lines into Service entries, and
 * ServiceCatalogue's handler fetches such a text over HTTPS and answers it as JSON. The
 * CatalogueServer fixture starts a test CA and an HTTPS test server, builds a ServiceCatalogue for
 * one server path with a one-second limit, and returns the answer a recording responder caught.
 * The tests count GET lines in the server log to pin how many attempts each failure gets, and
 * check when the built-in copy answers in place of the address.
 */
#include "panel/catalogue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "support/https_recording_responder.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace pelmora::panel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingResponder;

TEST(Catalogue, ParsesLinesByTheTable) {
  struct Case {
    std::string_view text;
    std::vector<Service> services;
  };
  // The cases show that a line splits at its first colon followed by a space, so "B:two" and a tab
  // after the colon give no service. Both sides are then trimmed. An empty address drops the line
  // and an empty name does not, and a leading # is part of the name.
  const Case cases[] = {
      {"", {}},
      {"A: one\n\nB:two\nC: two: three\n", {{"A", "one"}, {"C", "two: three"}}},
      {"A: https://a.example/l.txt\r\nB: https://b.example/l.txt\r\n",
       {{"A", "https://a.example/l.txt"}, {"B", "https://b.example/l.txt"}}},
      {"# Note: not a comment\n", {{"# Note", "not a comment"}}},
      {": address only\nName only: \nName:\taddress\n", {{"", "address only"}}},
      {"  Two words  :   https://x.example/a b \t\r\nN : a\nN:: a",
       {{"Two words", "https://x.example/a b"}, {"N", "a"}, {"N:", "a"}}},
      // White space as Unicode has it: no-break spaces around the line go too.
      {"\xC2\xA0N: a\xC2\xA0\n", {{"N", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parseServices(c.text), c.services);
  }
}

// The catalogue that we publish and build in: every line is a service with a distinct name and
// an address that a router fetches over HTTPS; the executable holds the file as it is.
TEST(Catalogue, ShippedCatalogueIsBuiltIn) {
  // Three parent_path steps climb from this source file through panel and tests to the repository
  // root.
  const auto repo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  const std::string text = testing::readFile(repo / "catalogue" / "services.txt");
  EXPECT_EQ(builtInCatalogue(), text);

  const auto services = parseServices(text);
  ASSERT_GE(services.size(), 4u);
  // A newline count equal to the service count leaves no line of the shipped file that the parser
  // skipped.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), services.size());
  std::set<std::string> names;
  // regex_match needs the whole address to fit: a lower-case host with no colon, and a path of
  // plain characters. That rules out ports, query strings and upper-case hosts.
  const std::regex address("https://[a-z0-9.-]+/[A-Za-z0-9._/-]+");
  for (const auto& service : services) {
    SCOPED_TRACE(service.name);
    EXPECT_FALSE(service.name.empty());
    EXPECT_TRUE(names.insert(service.name).second) << "named twice";
    EXPECT_TRUE(std::regex_match(service.url, address)) << service.url;
  }
}

class CatalogueServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CA and the server are built as members before SetUp runs; these asserts stop a test
    // early when either did not start, and show the CA's log.
    ASSERT_TRUE(ca_.ok()) << ca_.log();
    ASSERT_TRUE(server_.running()) << ca_.log();
  }

  // Runs the handler for a catalogue at a path of the test server, trusting the test CA unless
  // another bundle is given.
  Response load(std::string_view path, std::optional<std::string_view> builtIn = std::nullopt,
                std::optional<std::string> caBundle = std::nullopt) {
    // The default bundle is the test CA's certificate, so the test server is trusted unless a case
    // passes another bundle or an empty string.
    const ServiceCatalogue catalogue(server_.url(path), builtIn,
                                     caBundle.value_or(ca_.certificate().string()), kLimit);
    RecordingResponder responder;
    catalogue.loadServicesHandler(Request{}, responder);
    // The handler must answer with one plain send: no misuse of the responder and no streamed
    // answer.
    EXPECT_EQ(responder.misuse, 0);
    EXPECT_FALSE(responder.streamBegun);
    // Status 0 marks a handler that sent nothing, and it matches no expected status.
    Response none;
    none.status = 0;
    return responder.sent.value_or(none);
  }

  // The limit applies to each attempt, as the slow-server test measures.
  static constexpr std::chrono::milliseconds kLimit = 1000ms;
  testing::TempDir dir_;
  testing::TestCa ca_{dir_, "trusted"};
  testing::HttpsTestServer server_{dir_, ca_, "catalogue"};
};

const Headers kJson{{"Content-Type", "application/json"}};
const Headers kPlainError{{"Content-Type", "text/plain; charset=utf-8"},
                          {"X-Content-Type-Options", "nosniff"}};
// The 504 body for a catalogue that no attempt could fetch.
constexpr std::string_view kNoCatalogue = "Не удалось получить список сервисов с GitHub\n";

TEST_F(CatalogueServer, AnswersTheCatalogueOrTheFailure) {
  server_.writeFile("four.txt", "A: one\n\nB:two\nC: two: three\n");
  server_.writeFile("crlf.txt", "A: https://a.example/l.txt\r\nB: https://b.example/l.txt\r\n");
  // No line here has a colon followed by a space, so the file holds no services and is answered as
  // the JSON null.
  server_.writeFile("none.txt", "no separator\nx:y\n\n");
  server_.writeFile("amp.txt", "Q: https://q.example/l?a=1&b=2\n");
  const std::string four = R"([{"name":"A","url":"one"},{"name":"C","url":"two: three"}])"
                           "\n";
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::size_t gets;
  };
  const Case cases[] = {
      {"/files/four.txt", 200, four, 1},
      {"/files/crlf.txt", 200,
       R"([{"name":"A","url":"https://a.example/l.txt"},{"name":"B","url":"https://b.example/l.txt"}])"
       "\n",
       1},
      {"/files/none.txt", 200, "null\n", 1},
      {"/files/amp.txt", 200,
       R"([{"name":"Q","url":"https://q.example/l?a=1\u0026b=2"}])"
       "\n",
       1},
      {"/redirect?to=/files/four.txt", 200, four, 1},
      {"/flaky/1/four.txt", 200, four, 2},
      {"/flaky/2/four.txt", 200, four, 3},
      {"/flaky/3/four.txt", 504, std::string(kNoCatalogue), 3},
      {"/status/404", 504, std::string(kNoCatalogue), 3},
      {"/files/missing.txt", 504, std::string(kNoCatalogue), 3},
      // A 200 whose body breaks off or does not come in time: no further attempt.
      {"/truncated", 500, "Ошибка чтения данных\n", 1},
      {"/stall", 500, "Ошибка чтения данных\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response answer = load(c.path);
    EXPECT_EQ(answer.status, c.status);
    // Success carries only a JSON content type; each failure is plain UTF-8 text with nosniff.
    EXPECT_EQ(answer.headers, c.status == 200 ? kJson : kPlainError);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(server_.countLog("GET " + c.path), c.gets);
  }
}

// With a built-in copy, every failure of the address is answered with that copy instead.
TEST_F(CatalogueServer, AnswersTheBuiltInCopyWhenTheAddressFails) {
  server_.writeFile("four.txt", "A: one\n\nB:two\nC: two: three\n");
  server_.writeFile("none.txt", "no separator\n");
  const std::string builtIn = "Built in: https://lists.example/b.lst\r\nx:y\n";
  const std::string remote = R"([{"name":"A","url":"one"},{"name":"C","url":"two: three"}])"
                             "\n";
  // The built-in text gives a single service: "x:y" has no colon-space separator, and the CRLF
  // after the first line is trimmed.
  const std::string copy = R"([{"name":"Built in","url":"https://lists.example/b.lst"}])"
                           "\n";
  struct Case {
    std::string path;
    std::string body;
    std::size_t gets;
  };
  const Case cases[] = {
      {"/files/four.txt", remote, 1},
      {"/flaky/2/four.txt", remote, 3},
      // A published file without services is still the published catalogue.
      {"/files/none.txt", "null\n", 1},
      {"/flaky/3/four.txt", copy, 3},
      {"/status/404", copy, 3},
      {"/truncated", copy, 1},
      {"/stall", copy, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response answer = load(c.path, builtIn);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers, kJson);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(server_.countLog("GET " + c.path), c.gets);
  }
  // A built-in copy without services, and a server that the client does not trust.
  EXPECT_EQ(load("/status/500", "no services\n").body, "null\n");
  testing::TestCa other(dir_, "other");
  ASSERT_TRUE(other.ok()) << other.log();
  // A server whose certificate the given bundle does not verify counts as a failed address, so the
  // built-in copy answers.
  EXPECT_EQ(load("/files/four.txt", builtIn, other.certificate().string()).body, copy);
}

TEST_F(CatalogueServer, SlowServerTimesOutEachOfThreeAttempts) {
  server_.writeFile("four.txt", "A: one\n");
  const auto start = std::chrono::steady_clock::now();
  // The server waits four seconds, longer than the one-second limit, so each of the three attempts
  // times out.
  const Response answer = load("/slow/4000/four.txt");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.status, 504);
  EXPECT_EQ(answer.body, kNoCatalogue);
  EXPECT_EQ(server_.countLog("GET /slow/4000/four.txt"), 3u);
  // Three timed-out attempts take at least three limits, less 100 ms of slack. The upper bound of
  // 5 seconds rules out even one full four-second wait, since 4 + 1 + 1 = 6 seconds.
  EXPECT_GE(elapsed, 3 * kLimit - 100ms);
  EXPECT_LT(elapsed, 3 * kLimit + 2s);
}

TEST_F(CatalogueServer, RefusesACertificateItDoesNotTrust) {
  server_.writeFile("four.txt", "A: one\n");
  testing::TestCa other(dir_, "other");
  ASSERT_TRUE(other.ok()) << other.log();
  // Another CA's bundle, and the system's roots: neither knows the test CA.
  for (const std::string& bundle : {other.certificate().string(), std::string()}) {
    SCOPED_TRACE(bundle);
    const Response answer = load("/files/four.txt", std::nullopt, bundle);
    EXPECT_EQ(answer.status, 504);
    EXPECT_EQ(answer.body, kNoCatalogue);
  }
  // No GET reaches the log: the refused handshake ends each attempt before any request is sent.
  EXPECT_EQ(server_.countLog("GET /files/four.txt"), 0u);
}

}  // namespace
}  // namespace pelmora::panel
