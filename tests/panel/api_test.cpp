/*
 * Tests the panel's endpoints for the domain list, the interfaces and the restart of the service.
 * The tests drive PanelFixture through a temporary directory, the command lines the runner
 * recorded, a set of command lines made to fail, the log and a fake RCI answer. Each test gets a
 * session cookie first, then checks the answers, the file's contents and the commands that ran.
 */
#include <gtest/gtest.h>

#include "support/panel_fixture.hpp"

namespace pelmora::panel {
namespace {

using json = nlohmann::json;
using testing::PanelFixture;
using testing::readFile;

// In these tests every stop, start and status command is this script with one argument.
const std::string kScript = "/opt/etc/init.d/S99adguardhome";

TEST_F(PanelFixture, PoliciesAndConfigFollowTheDomainList) {
  const std::string cookie = sessionCookie();
  // Without domain.conf the policy list is JSON null, and the config and the interfaces are empty
  // objects; a file holding only a description line gives an empty list.
  EXPECT_EQ(send("GET", "/api/policies", cookie).body, "null\n");
  EXPECT_EQ(send("GET", "/config", cookie).body, "{}\n");
  EXPECT_EQ(send("GET", "/interfaces", cookie).body, "{}\n");

  dir.write("domain.conf", "##только описание\n");
  EXPECT_EQ(send("GET", "/api/policies", cookie).body, "[]\n");

  // Q's entries are all switched off: it is listed so that a save sends them back.
  dir.write("domain.conf", "a.com/P,Pv6\n#b.com/Q,Qv6");
  // Each line names a policy P and its IPv6 set Pv6 after the slash; a leading '#' marks an entry
  // that is switched off, served with active false.
  EXPECT_EQ(json::parse(send("GET", "/api/policies", cookie).body), json({"P", "Q"}));
  EXPECT_EQ(send("GET", "/config", cookie).body,
            "{\"P\":[{\"active\":true,\"description\":\"\",\"domains\":\"a.com\"}],"
            "\"Q\":[{\"active\":false,\"description\":\"\",\"domains\":\"b.com\"}]}\n");
}

TEST_F(PanelFixture, SaveWritesTheFileAndReapplies) {
  dir.write("domain.conf", "old.com/Old,Oldv6");
  const std::string cookie = sessionCookie();
  const auto saved =
      send("POST", "/save", cookie,
           R"({"P":[{"domains":"a.com,b.com","active":true,"description":"Видео"}],"Q":null})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "{\"success\":true}\n");
  // The description becomes a ## line above its entry, the domains are joined by commas, and a
  // null policy writes nothing.
  EXPECT_EQ(readFile(dir.file("domain.conf")), "##Видео\na.com,b.com/P,Pv6");
  const auto lines = runner.lines();
  // The reapply stops the script first and starts it last, with the policy commands in between.
  EXPECT_EQ(lines.front(), kScript + " stop");
  EXPECT_EQ(lines.back(), kScript + " start");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ndmc -c ip policy P"), lines.end());
  EXPECT_EQ(log.messages().back(), "AdGuard успешно перезапущен\n");

  // An empty object and a JSON null both save an empty file and still answer 200.
  for (const char* body : {"{}", "null"}) {
    EXPECT_EQ(send("POST", "/save", cookie, body).status, 200) << body;
    EXPECT_EQ(readFile(dir.file("domain.conf")), "") << body;
  }
}

// The document served for a file with hand-written lines that the panel can't represent
// saves back; the lines stay as they are.
TEST_F(PanelFixture, ServedDocumentSavesBackWithHandWrittenLines) {
  // Each line holds something the panel's form cannot express: a slash inside the domains, a CR, a
  // no-break space or a '#' in the policy part, and an extra slash in an entry that is switched
  // off.
  const std::string handWritten =
      "x/y.example/P,Pv6\nb\r.example/P,Pv6\na.example/P\u00a0Q,Pv6\na.example/#P,x\n"
      "#b.com/x/Q,Qv6";
  dir.write("domain.conf", "a.com/P,Pv6\n" + handWritten);
  const std::string cookie = sessionCookie();
  const std::string served = send("GET", "/config", cookie).body;
  const auto saved = send("POST", "/save", cookie, served);
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(readFile(dir.file("domain.conf")), "a.com/P,Pv6\n" + handWritten);
  EXPECT_EQ(send("GET", "/config", cookie).body, served);
}

TEST_F(PanelFixture, SaveRefusesWhatIsNoDocument) {
  dir.write("domain.conf", "keep.com/K,Kv6");
  const std::string cookie = sessionCookie();
  // Counting the commands beforehand lets the test show that no refused body started a reapply.
  const std::size_t commandsBefore = runner.calls().size();
  struct Case {
    const char* method;
    std::string body;
  };
  // Each case must leave the file and the commands untouched: an array, text that is not JSON, a
  // GET, an entry without active, a null entry, a string in place of a list, a slash in the
  // domains, a NUL in a name or a domain, a name that clashes with an IPv6 set, and the limits of
  // depth and size.
  const Case cases[] = {
      // Deep nesting must be refused, not run a connection thread's small stack out.
      {"POST", std::string(200000, '[') + std::string(200000, ']')},
      {"POST", std::string(100000, '{') + "\"P\":" + std::string(100000, '}')},
      {"POST", "[]"},
      {"POST", "not json"},
      {"GET", ""},
      {"POST", R"({"P":[{"domains":"a.com"}]})"},
      {"POST", R"({"P":[null]})"},
      {"POST", R"({"P":"a.com"})"},
      {"POST", R"({"P":[{"domains":"a.com/x","active":true}]})"},
      {"POST", R"({"P\u0000X":[{"domains":"a.com","active":true}]})"},
      {"POST", R"({"P":[{"domains":"a.com\u0000","active":true}]})"},
      // Pv6 would share the IPv6 set of P.
      {"POST",
       R"({"P":[{"domains":"a.com","active":true}],"Pv6":[{"domains":"b.com","active":true}]})"},
      // A valid configuration but for a member nested beyond the limit, and one with more
      // values than any configuration holds: refused while read, before a document is built.
      {"POST", R"({"P":[{"domains":"a.com","active":true,"x":)" + std::string(20, '[') +
                   std::string(20, ']') + "}]}"},
      {"POST", R"({"P":[{"domains":"a.com","active":true,"x":[)" +
                   [] {
                     std::string many;
                     // Builds 300,001 zeros, about 600 kB, as one array member.
                     for (int i = 0; i < 300'000; ++i) many += "0,";
                     return many;
                   }() +
                   "0]}]}"},
  };
  for (const auto& c : cases) {
    const auto result = send(c.method, "/save", cookie, c.body);
    // Only the first 40 bytes of a failing body are printed, since some bodies run to hundreds of
    // kilobytes.
    EXPECT_EQ(result.status, 400) << c.body.substr(0, 40);
    EXPECT_EQ(result.body, "Ошибка декодирования\n") << c.body.substr(0, 40);
  }
  EXPECT_EQ(readFile(dir.file("domain.conf")), "keep.com/K,Kv6");
  EXPECT_EQ(runner.calls().size(), commandsBefore);
}

TEST_F(PanelFixture, SaveReportsAFailedReapply) {
  // Making stop fail shows that the file is written before the reapply, and that the answer nests
  // the stop failure inside the restart failure.
  failing.insert(kScript + " stop");
  const auto result =
      send("POST", "/save", sessionCookie(), R"({"P":[{"domains":"a.com","active":true}]})");
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body,
            "Ошибка перезапуска AdGuardHome: ошибка остановки AdGuard: exit status 1\n");
  EXPECT_EQ(readFile(dir.file("domain.conf")), "a.com/P,Pv6");
}

TEST(BuildInterfaceResult, ResolvesTheDefaultRouteInterface) {
  // Each policy shows one way the lookup ends. The first default route that is an object with an
  // interface counts: in Second, the 5 and the entry without an interface are passed over.
  const json policies = json::parse(R"({
    "Direct": {"route4": {"route": [{"destination": "0.0.0.0/0", "interface": "ISP"}]}},
    "Second": {"route4": {"route": [5, {"destination": "0.0.0.0/0"},
                                    {"destination": "0.0.0.0/0", "interface": "Wireguard0"}]}},
    "NoDefault": {"route4": {"route": [{"destination": "10.0.0.0/8", "interface": "ISP"}]}},
    "UnknownId": {"route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Gone"}]}},
    "NullId": {"route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Null"}]}},
    "NotObject": "text",
    "NoRoutes": {"route4": {"route": "none"}},
    "NoDescription": {"route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Bare"}]}}
  })");
  const std::vector<json> interfaces = {
      json::parse(R"({"id": "ISP", "description": "Провайдер"})"),
      json::parse(R"({"id": "Bare"})"),
      json::parse(R"({"id": "Wireguard0", "description": "<VPN>"})"),
      json::parse(R"({"id": "Null", "description": "never shown"})"),
  };
  // Missing names no policy, and Direct appears twice but is answered once. An interface without a
  // description, an unknown one and the id Null all give "Null".
  const std::vector<std::string> names = {"Direct",  "Second",    "NoDefault", "UnknownId",
                                          "NullId",  "NotObject", "NoRoutes",  "NoDescription",
                                          "Missing", "Direct"};
  EXPECT_EQ(buildInterfaceResult(names, policies, interfaces), json::parse(R"({
    "Direct": "Провайдер", "Second": "<VPN>", "NoDefault": "Null", "UnknownId": "Null",
    "NullId": "Null", "NotObject": "Null", "NoRoutes": "Null", "NoDescription": "Null",
    "Missing": "Null"})"));
}

TEST_F(PanelFixture, InterfacesAnswerAndItsFailures) {
  dir.write("domain.conf", "a.com/P,Pv6");
  const std::string cookie = sessionCookie();
  rci.answer = json::parse(
      R"({"P": {"route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Wireguard0"}]},
                "id": "Wireguard0", "description": "VPN"}})");
  // The fake answers both documents with the same object: P doubles as an interface record
  // with the id Wireguard0.
  EXPECT_EQ(send("GET", "/interfaces", cookie).body, "{\"P\":\"VPN\"}\n");
  EXPECT_EQ(rci.requests, (std::vector<std::string>{"/show/ip/policy/", "/show/interface/"}));

  // A failed RCI request answers 500 with the policy error.
  rci.answer = std::unexpected(util::Error("RCI request failed: Couldn't connect to server"));
  const auto failed = send("GET", "/interfaces", cookie);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Ошибка получения политик\n");

  // Valid JSON that is no object is a document that cannot be read.
  const json object = json::object();
  struct Case {
    json policies;
    json interfaces;
    const char* answer;
  };
  const Case cases[] = {
      {json::array(), object, "Ошибка получения политик\n"},
      {"text", object, "Ошибка получения политик\n"},
      {nullptr, object, "Ошибка получения политик\n"},
      {object, json::array({object}), "Ошибка получения интерфейсов\n"},
      {object, 5, "Ошибка получения интерфейсов\n"},
  };
  for (const auto& c : cases) {
    // Answers set per path let each document be wrong on its own; when the policy document is
    // wrong, the policy error is the answer.
    rci.answersByPath = {{"/show/ip/policy/", c.policies}, {"/show/interface/", c.interfaces}};
    const auto result = send("GET", "/interfaces", cookie);
    EXPECT_EQ(result.status, 500) << c.policies << " " << c.interfaces;
    EXPECT_EQ(result.body, c.answer) << c.policies << " " << c.interfaces;
  }
}

TEST_F(PanelFixture, AdGuardStatusAndRestart) {
  const std::string cookie = sessionCookie();
  const auto running = send("GET", "/agh-status", cookie);
  EXPECT_EQ(running.status, 200);
  EXPECT_EQ(running.body, "Запущен и работает");
  // 34 bytes: 16 Cyrillic letters at two bytes each in UTF-8, plus two spaces.
  EXPECT_EQ(running.body.size(), 34u);
  EXPECT_EQ(running.header("Content-Type"), "text/plain; charset=utf-8");

  dir.write("domain.conf", "a.com/P,Pv6");
  dir.write("ip.list", "/P\n198.51.100.0/24\n");
  // A failing flush of Pv6 only warns: the restart still answers 200, and the warning is the last
  // log line.
  failing.insert("ipset flush Pv6");
  const std::size_t before = runner.calls().size();
  const auto restarted = send("GET", "/agh-restart", cookie);
  EXPECT_EQ(restarted.status, 200);
  EXPECT_EQ(restarted.body, "AdGuardHome перезапущен");
  std::vector<std::string> ran;
  for (const auto& line : runner.lines()) {
    // The restore file's name is a fresh temporary one each time.
    ran.push_back(line.starts_with("ipset restore -file ") ? "ipset restore -file" : line);
  }
  // Only the commands of this restart are compared: stop, a flush of both sets, a listing of the
  // set names, a restore, then start.
  EXPECT_EQ(std::vector<std::string>(ran.begin() + static_cast<long>(before), ran.end()),
            (std::vector<std::string>{kScript + " stop", "ipset flush P", "ipset flush Pv6",
                                      "ipset list -n", "ipset restore -file", kScript + " start"}));
  EXPECT_EQ(log.messages().back(),
            "Предупреждение: не удалось очистить ipset Pv6: exit status 1\n");

  failing.insert(kScript + " status");
  const auto stopped = send("GET", "/agh-status", cookie);
  EXPECT_EQ(stopped.status, 500);
  EXPECT_EQ(stopped.body, "Остановлен\n");

  failing.insert(kScript + " start");
  // With start failing, the restart reports the start error; once stop fails as well, it reports
  // the stop error instead.
  EXPECT_EQ(send("POST", "/agh-restart", cookie).body, "Ошибка запуска AdGuardHome\n");
  failing.insert(kScript + " stop");
  const std::size_t beforeStop = runner.calls().size();
  EXPECT_EQ(send("POST", "/agh-restart", cookie).body, "Ошибка остановки AdGuardHome\n");
  // When stop fails, nothing else runs: exactly one command is added.
  EXPECT_EQ(runner.calls().size(), beforeStop + 1);
}

}  // namespace
}  // namespace pelmora::panel
