/*
 * Tests HttpServer over real loopback sockets. Client binds a chosen 127.0.0.x source address,
 * sends raw bytes and reads answers. The ServerTest fixture runs the server on its own thread with
 * an echo handler that a condition variable can hold back. The tests cover decoding and common
 * headers, reasoned refusals and deadlines, and connection limits with eviction of idle or
 * same-address connections. They also cover a shared budget for bodies in flight and the fitting
 * of limits to the descriptor limit. Fields of limits and bodyLimit must be set before start hands
 * them to the server.
 */
#include "panel/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "panel/answers.hpp"

namespace pelmora::panel {
namespace {

using Clock = std::chrono::steady_clock;

// A client socket from a chosen loopback address, speaking raw bytes.
class Client {
 public:
  // Binding before connect picks the source address; every 127.x address is loopback on Linux, so
  // each Client can pose as another client while all reach the server on 127.0.0.1.
  Client(unsigned short port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return, not a
    // SIGPIPE that would end the test process; a short write counts as a failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection or waitMs pass in silence.
  std::string receive(int waitMs = 3000) {
    std::string got;
    char buffer[65536];
    while (true) {
      pollfd entry{fd_, POLLIN, 0};
      // A timeout or poll error ends the read with closed_ unchanged; only recv returning 0 or an
      // error marks the connection closed.
      if (::poll(&entry, 1, waitMs) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // One whole answer of a keep-alive exchange: reads until the announced body is in.
  std::string receiveAnswer(int waitMs = 3000) {
    std::string got;
    char buffer[65536];
    while (true) {
      // Once the header end is found, the body length comes from the first "Content-Length: " in
      // the text, whose 16 characters are skipped. With the blank line at offset 100 and a length
      // of 12, the read returns once 116 bytes are in. Without the field, the answer is complete
      // at its blank line.
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length = got.find("Content-Length: ");
        const std::size_t body =
            length == std::string::npos ? 0 : std::stoul(got.substr(length + 16));
        if (got.size() >= end + 4 + body) return got;
      }
      pollfd entry{fd_, POLLIN, 0};
      // On silence or a closed stream, whatever has arrived is returned, so a caller compares a
      // partial answer instead of hanging.
      if (::poll(&entry, 1, waitMs) <= 0) return got;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        return got;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool closed() const { return closed_; }
  // True when the server closes the connection within waitMs.
  bool closesWithin(int waitMs) {
    // Any answer is drained first, so closed_ is set only by the end of the stream.
    receive(waitMs);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}
std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  // An empty string when the header never ended, as with a silent close.
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// A server with an echoing handler; the handler blocks while `hold` is set.
class ServerTest : public ::testing::Test {
 protected:
  // Tests change these before start; otherwise the defaults apply.
  ServerLimits limits;
  BodyLimit bodyLimit;
  std::mutex mutex;
  std::condition_variable released;
  // Read and written under mutex; while it is true, every handler call waits in the condition wait
  // until release.
  bool hold = false;
  // entered counts handler calls begun and handled those past the hold, so a test can tell waiting
  // handlers from finished ones.
  std::atomic<int> entered{0};
  std::atomic<int> handled{0};
  std::unique_ptr<HttpServer> server;
  std::thread serving;

  void start() {
    server = std::make_unique<HttpServer>(
        [this](const Request& request, Responder& responder) {
          ++entered;
          {
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return !hold; });
          }
          ++handled;
          // The echo joins method, decoded path, raw path, client address and body with spaces, in
          // the form the tests compare against.
          responder.send(plainText(request.method + " " + request.path + " " + request.rawPath +
                                   " " + request.clientAddress + " body=" + request.body));
        },
        bodyLimit, limits, Headers{{"X-Common", "yes"}, {"Content-Type", "overridden?"}});
    // Port 0 lets the system pick a free port, which port() then reports.
    ASSERT_TRUE(server->listen(0).has_value());
    serving = std::thread([this] { static_cast<void>(server->serve()); });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }
  void TearDown() override {
    // Releasing the hold first means no handler is still waiting when close runs; join then waits
    // for serve to return.
    release();
    server->close();
    serving.join();
  }
  unsigned short port() const { return server->port(); }
  // Waits until the server counts n open connections.
  bool openConnectionsReach(std::size_t n) {
    // Polls for up to three seconds, because the server's count changes on its own threads after
    // the client side acts.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
      if (server->openConnections() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

const std::string kGet = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

TEST_F(ServerTest, HandlersGetTheDecodedPathTheRawOneAndTheClientAddress) {
  start();
  Client client(port(), "127.0.0.7");
  // The decoded path turns %20 into a space and %2e%2e into "..", while the raw path keeps the
  // escapes; the query is in neither.
  ASSERT_TRUE(client.send("GET /a%20b/%2e%2e/c?q=%2e HTTP/1.1\r\nHost: h\r\n\r\n"));
  const std::string answer = client.receiveAnswer();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(answer), "GET /a b/../c /a%20b/%2e%2e/c 127.0.0.7 body=");
  // The common headers go on every answer; a handler's own header of the same name wins.
  EXPECT_NE(answer.find("X-Common: yes\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("overridden?"), std::string::npos);
}

TEST_F(ServerTest, RequestsItCannotTakeAreAnsweredWithAReasonBeforeTheConnectionCloses) {
  limits.headerBytes = 4096;
  limits.headerFields = 8;
  limits.bodyBytes = 100;
  start();
  // eightFields holds F0 to F6, which with Host is exactly the 8 allowed fields; nineFields holds
  // F0 to F8, which with Host is 10.
  std::string eightFields, nineFields;
  for (int i = 0; i < 9; ++i) {
    std::string field = "F";
    field += std::to_string(i);
    field += ": v\r\n";
    if (i < 7) eightFields += field;  // Host is the eighth
    nineFields += field;
  }
  struct Case {
    std::string request;
    std::string status;
    std::string bodyStart;
  };
  // A body of 101 bytes is refused whether Content-Length announces it or a chunk size of hex 65,
  // that is 101, does; 100 bytes, right at the limit, are served. A 5000-byte path overflows the
  // header like a long field. A percent escape that is no hex, or that decodes to a zero byte, is
  // a malformed path.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n" + eightFields + "\r\n", "HTTP/1.1 200 OK", "GET / / "},
      {"GET / HTTP/1.1\r\nHost: h\r\n" + nineFields + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large",
       "Request Header Fields Too Large: more than 8 fields"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large",
       "Request Header Fields Too Large: more than 4096 bytes"},
      {"GET /" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'),
       "HTTP/1.1 413 Payload Too Large", "Request body too large: at most 100 bytes here"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
       "HTTP/1.1 200 OK", "POST / / 127.0.0.1 body=bbbb"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" +
           std::string(101, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "Request body too large"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request: "},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request: "},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request: "},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request: "},
      {"GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request: malformed path"},
      {"GET /a%00b HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request: malformed path"},
  };
  for (const auto& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.send(c.request));
    const std::string answer = client.receiveAnswer();
    const std::string what = c.request.substr(0, 40);
    EXPECT_EQ(statusLine(answer), c.status) << what;
    EXPECT_EQ(bodyOf(answer).substr(0, c.bodyStart.size()), c.bodyStart) << what;
    // Each refusal must carry Connection: close and the common headers and then really close, so
    // the client never sends another request onto a stream the server has stopped reading.
    if (c.status != "HTTP/1.1 200 OK") {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << what;
      EXPECT_NE(answer.find("X-Common: yes\r\n"), std::string::npos) << what;
      EXPECT_TRUE(client.closesWithin(3000)) << what;
    }
  }
}

TEST_F(ServerTest, AnOverLimitBodyStillSendingGetsItsAnswerNotAReset) {
  limits.bodyBytes = 1024;
  start();
  Client client(port());
  // Four MiB is far over the 1024-byte limit and more than socket buffers take, so the client is
  // still writing when the answer comes; the whole 413 must still arrive, and the handler never
  // runs.
  const std::string body(4 * 1024 * 1024, 'x');
  ASSERT_TRUE(client.send(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  // Sending on its own thread keeps the blocking send from stalling the read of the answer.
  std::thread sending([&] { client.send(body); });
  const std::string answer = client.receiveAnswer();
  sending.join();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, ABodyTheAnswerDoesNotNeedIsNotReadAndEndsTheConnection) {
  // bodyLimit is asked per request head: /open allows no body, and every other path 64 bytes.
  bodyLimit = [](const Request& head) -> std::size_t { return head.path == "/open" ? 0 : 64; };
  start();
  Client client(port());
  ASSERT_TRUE(client.send("POST /open HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" +
                          std::string(1000, 'z')));
  // The empty body= shows the handler ran without the body being read; the unread bytes left on
  // the stream make the server close the connection.
  const std::string answer = client.receiveAnswer();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(answer), "POST /open /open 127.0.0.1 body=");
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(client.closesWithin(3000));

  // Without a body the connection is kept.
  Client keeping(port());
  ASSERT_TRUE(keeping.send("GET /open HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(statusLine(keeping.receiveAnswer()), "HTTP/1.1 200 OK");
  // A body within the 64 bytes for /other is read and echoed on the same connection, so keep-alive
  // survives a request without a body.
  ASSERT_TRUE(keeping.send("POST /other HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(bodyOf(keeping.receiveAnswer()), "POST /other /other 127.0.0.1 body=ok");
}

TEST_F(ServerTest, SlowAndSilentClientsAreCutOffAtTheirDeadlines) {
  // All deadlines are 400 ms, so a close well inside the 2-second bound shows a deadline fired and
  // not the client's 3-second read giving up.
  limits.headerTime = std::chrono::milliseconds(400);
  limits.bodyTime = std::chrono::milliseconds(400);
  limits.idleTime = std::chrono::milliseconds(400);
  limits.lingerTime = std::chrono::milliseconds(100);
  start();
  struct Case {
    const char* what;
    std::string first;
    std::string status;  // "" for a silent close
  };
  const Case cases[] = {
      {"silent from the start", "", ""},
      {"header never ends", "GET / HTTP/1.1\r\nHost: h\r\n", "HTTP/1.1 408 Request Timeout"},
      {"body never ends", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab",
       "HTTP/1.1 408 Request Timeout"},
  };
  for (const auto& c : cases) {
    Client client(port());
    const auto began = Clock::now();
    if (!c.first.empty()) {
      ASSERT_TRUE(client.send(c.first));
    }
    const std::string answer = client.receive(3000);
    EXPECT_TRUE(client.closed()) << c.what;
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2000)) << c.what;
    // A client that never spoke gets no answer, so its status line is empty; a partial header or
    // body gets 408.
    EXPECT_EQ(statusLine(answer), c.status) << c.what;
  }

  // A header sent a line at a time is cut off at the deadline however steady the lines.
  Client trickling(port());
  const auto began = Clock::now();
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\n"));
  for (int i = 0; i < 12 && trickling.send("X-" + std::to_string(i) + ": v\r\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(statusLine(trickling.receive(3000)), "HTTP/1.1 408 Request Timeout");
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2000));

  // A keep-alive connection ends quietly after its idle time.
  Client idle(port());
  ASSERT_TRUE(idle.send(kGet));
  EXPECT_EQ(statusLine(idle.receiveAnswer()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(idle.closesWithin(2000));
}

TEST_F(ServerTest, ANewConnectionTakesThePlaceOfTheOldestIdleOne) {
  // Three connections in all and three per address: only the total limit is reached, by three
  // addresses.
  limits.connections = 3;
  limits.connectionsPerAddress = 3;
  start();
  // One after the other: each is idle before the next one comes, so the first has been idle
  // longest (a thread marks its connection idle just after its answer has gone out).
  std::vector<std::unique_ptr<Client>> idle;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    idle.push_back(std::make_unique<Client>(port(), from));
    ASSERT_TRUE(idle.back()->send(kGet));
    ASSERT_EQ(statusLine(idle.back()->receiveAnswer()), "HTTP/1.1 200 OK");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The idle count follows the answer with a short delay; waiting until the server sees this
    // connection idle settles the order in which the connections became idle.
    while (Clock::now() < deadline && server->idleConnections() < idle.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server->idleConnections(), idle.size());
  }
  Client newcomer(port(), "127.0.0.4");
  ASSERT_TRUE(newcomer.send(kGet));
  EXPECT_EQ(statusLine(newcomer.receiveAnswer()), "HTTP/1.1 200 OK");
  // The fourth connection takes the place of the first, which has been idle longest.
  EXPECT_TRUE(idle[0]->closesWithin(2000));
  // The others still serve.
  for (std::size_t i = 1; i < idle.size(); ++i) {
    ASSERT_TRUE(idle[i]->send(kGet));
    EXPECT_EQ(statusLine(idle[i]->receiveAnswer()), "HTTP/1.1 200 OK") << i;
  }
}

TEST_F(ServerTest, OneAddressMakesRoomAmongItsOwnConnections) {
  limits.connections = 10;
  // Ten in all but two per address, so a flood from one address hits its own limit long before the
  // total.
  limits.connectionsPerAddress = 2;
  start();
  Client other(port(), "127.0.0.9");
  ASSERT_TRUE(other.send(kGet));
  ASSERT_EQ(statusLine(other.receiveAnswer()), "HTTP/1.1 200 OK");
  // Opening many connections from one address closes that address's older ones only.
  std::vector<std::unique_ptr<Client>> flood;
  // Six connections from one address, with two allowed, push out that address's older ones.
  for (int i = 0; i < 6; ++i) flood.push_back(std::make_unique<Client>(port(), "127.0.0.5"));
  EXPECT_TRUE(flood[0]->closesWithin(2000));
  // Three open connections are two of the flood plus the other address's one, which survived.
  ASSERT_TRUE(openConnectionsReach(3));
  ASSERT_TRUE(other.send(kGet));
  EXPECT_EQ(statusLine(other.receiveAnswer()), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, WhenEveryConnectionRunsAHandlerTheNewOneIsTurnedAway) {
  limits.connections = 2;
  // hold keeps both handlers waiting, so no connection is idle and none can be pushed out.
  hold = true;
  start();
  Client first(port(), "127.0.0.1"), second(port(), "127.0.0.2");
  ASSERT_TRUE(first.send(kGet));
  ASSERT_TRUE(second.send(kGet));
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline && entered < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(entered, 2);
  Client third(port(), "127.0.0.3");
  // The third client sends nothing; the 503 comes as soon as it connects.
  const std::string answer = third.receive(2000);
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(bodyOf(answer), "Service Unavailable: too many connections, try again\n");
  EXPECT_NE(answer.find("X-Common: yes\r\n"), std::string::npos);
  // After the release, the held requests still get their answers.
  release();
  EXPECT_EQ(statusLine(first.receiveAnswer()), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLine(second.receiveAnswer()), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, BodiesInFlightShareOneBudget) {
  limits.bodyBytes = 1000;
  // Each body may have 1000 bytes, but all bodies being read share 1500: the slow one takes 1000
  // and leaves 500, so 600 is refused and 400 fits.
  limits.bodyBytesInFlight = 1500;
  start();
  // A share comes back just after its answer has gone out, and a thread may take a moment on a
  // busy machine: each check asks again until the expected answer comes, for a while.
  const auto postUntil = [this](std::size_t length, const std::string& expected) {
    std::string answer;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
      Client client(port());
      if (client.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) +
                      "\r\n\r\n" + std::string(length, 'q'))) {
        answer = client.receiveAnswer();
        if (statusLine(answer) == expected) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
  };
  // A slow body that holds its share: on a busy machine its thread may come after the first
  // probe's, which then holds the budget first and gets the slow one refused: start again.
  std::unique_ptr<Client> slow;
  std::string refused;
  for (int attempt = 0; attempt < 20 && statusLine(refused) != "HTTP/1.1 503 Service Unavailable";
       ++attempt) {
    slow = std::make_unique<Client>(port());
    // Announces 1000 bytes but sends two, so its share stays taken while the server waits for the
    // rest.
    ASSERT_TRUE(slow->send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\nab"));
    // Gives the server time to read the slow head and take its share before the probe comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client probe(port());
    ASSERT_TRUE(probe.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\n" +
                           std::string(600, 'q')));
    refused = probe.receiveAnswer();
  }
  // While the slow body holds its share, one that does not fit beside it is refused, and one
  // that fits is served.
  EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
  // The budget refusal tells the client to retry after 5 seconds.
  EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos);
  EXPECT_EQ(statusLine(postUntil(400, "HTTP/1.1 200 OK")), "HTTP/1.1 200 OK");
  // The share comes back once the slow body is in and answered.
  ASSERT_TRUE(slow->send(std::string(998, 'c')));
  EXPECT_EQ(statusLine(slow->receiveAnswer()), "HTTP/1.1 200 OK");
  // 600 bytes fit again once the whole 1500 is free.
  EXPECT_EQ(statusLine(postUntil(600, "HTTP/1.1 200 OK")), "HTTP/1.1 200 OK");
}

TEST(ServerLimitsTest, ConnectionsFitTheDescriptorLimitWithAReserve) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A soft limit of 256 descriptors, with which fitToDescriptorLimit must yield 96 connections and
  // 24 per address, a quarter of them.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const ServerLimits fitted = fitToDescriptorLimit({});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(fitted.connections, 96u);
  EXPECT_EQ(fitted.connectionsPerAddress, 24u);
  // With the original limit back, the default connection count passes through unchanged.
  EXPECT_EQ(fitToDescriptorLimit({}).connections, ServerLimits{}.connections);
}

}  // namespace
}  // namespace pelmora::panel
