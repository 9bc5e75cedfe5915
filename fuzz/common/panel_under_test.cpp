#include "common/panel_under_test.hpp"

#include "panel/answers.hpp"
#include "panel/panel.hpp"
#include "panel/security_headers.hpp"
#include "util/atomic_file.hpp"

namespace pelmora::fuzz {
namespace {

panel::FileTree panelFiles() {
  // The font bytes are built with an explicit length of 8 because they hold NULs, which would cut
  // a plain literal short.
  return panel::FileTree(std::map<std::string, std::string>{
      {"public/index.html", std::string(kPanelPage)},
      {"public/login.html", "<!DOCTYPE html><title>login</title>"},
      {"public/style.css", "body { margin: 0; }"},
      {"public/script.js", "const App = {};"},
      {"public/assets/donors", "\xEF\xBB\xBFСпасибо\n"},
      {"public/assets/fonts/Roboto-Bold.woff2", std::string("wOF2\0\1\0\0", 8)},
      {"public/assets/sprite/info.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  });
}

// The domain list that each input starts from; reset writes it back whenever a save changed the
// file.
constexpr std::string_view kDomainConf =
    "##Видео\nvideo.example/P,Pv6\n#news.example/P,Pv6\nplain.example/Q,Qv6\n";

}  // namespace

PanelUnderTest::PanelUnderTest() : files_(panelFiles()) {
  // The callbacks read router_ on each request, and only reset creates router_, so reset must run
  // before the first request arrives.
  server_ = std::make_unique<panel::HttpServer>(
      [this](const panel::Request& request, panel::Responder& responder) {
        (*router_)(request, responder);
      },
      [this](const panel::Request& head) { return router_->bodyLimit(head); },
      panel::ServerLimits{}, panel::securityHeaders(files_));
  // Port 0 lets the system pick a free port, which port() reports; failing to listen aborts the
  // whole run.
  if (!server_->listen(0)) std::abort();
  serving_ = std::thread([this] { static_cast<void>(server_->serve()); });
}

PanelUnderTest::~PanelUnderTest() {
  // Closing first lets serve return, without which the join would never finish.
  server_->close();
  serving_.join();
}

std::string PanelUnderTest::reset() {
  // Written only after a save changed it: the atomic write syncs, which costs more than a run.
  if (util::readWholeFile(dir_.file("domain.conf")) != std::string(kDomainConf) &&
      !util::writeFileAtomically(dir_.file("domain.conf"), kDomainConf, 0644)) {
    std::abort();
  }
  job_ = std::make_unique<service::RouterJob>(
      commands_, adguard_, markRules_,
      service::RouterProbes{rci_, {}, [](const std::string&) { return true; }},
      service::RouterJobFiles{dir_.file("domain.conf"), dir_.file("ip.list")},
      std::chrono::milliseconds(0));
  // Time stands still for the throttle: its blocks last for one input, which starts afresh.
  throttle_ = std::make_unique<panel::LoginThrottle>(
      panel::ThrottleLimits{}, [] { return std::chrono::steady_clock::time_point{}; });
  auth_ = std::make_unique<panel::AuthHandlers>(sessions_, passwords_, *throttle_, files_);
  api_ = std::make_unique<panel::PolicyApi>(*job_, adguard_, rci_, dir_.file("domain.conf"),
                                            "192.0.2.1");
  const auto fetch = [this](const panel::Request&, panel::Responder& responder) {
    ++fetches_;
    responder.send(panel::plainText("fetched"));
  };
  router_ = std::make_unique<panel::RequestRouter>(
      panel::setupRoutes({sessions_, *auth_, *api_, fetch, fetch, files_}));

  panel::Request probe;
  probe.headers.emplace_back("Cookie", std::string(panel::kSessionCookie) + "=" + token_);
  // The session carries over from input to input; a new one opens only on the first reset or after
  // an input ended it, for example with a logout.
  if (token_.empty() || !sessions_.isAuthenticated(probe)) token_ = sessions_.openSession();
  fetches_ = 0;
  // runner_ and rci_ outlive every reset, so their counters are snapshotted rather than zeroed.
  callsAtReset_ = runner_.calls.load();
  rciAtReset_ = rci_.requests.load();
  return token_;
}

bool PanelUnderTest::routerTouched() const {
  return fetches_ > 0 || runner_.calls.load() != callsAtReset_ ||
         rci_.requests.load() != rciAtReset_;
}

}  // namespace pelmora::fuzz
