/*
 * Tests that build a FileTree of page paths and contents, pass it to securityHeaders and check the
 * header values it returns. The Content-Security-Policy test traces which inline style and script
 * blocks receive hashes. Pages outside the tested paths, external scripts and look-alike tags add
 * no hash. A page set with no inline blocks gets bare 'self' sources. The built-in page set must
 * never need 'unsafe-' sources.
 */
#include "panel/security_headers.hpp"

#include <gtest/gtest.h>

namespace pelmora::panel {
namespace {

// Returns the value of the first header whose name matches exactly, with case counting, or an
// empty string when none does.
std::string valueOf(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

// Only the two top-level public pages contribute: public/assets/other.html, the src scripts and
// the <scripts> element add nothing. That leaves two script hashes and one style hash in the
// expected policy.
TEST(SecurityHeaders, AllowInlineBlocksOfThePagesByTheirHashes) {
  // The hashes are those of the texts between the tags (sha256sum | base64), the CR LF and lone
  // CR of the second page's script read as LF, as the browser's parser does.
  const FileTree files(std::map<std::string, std::string>{
      {"public/login.html",
       "<!DOCTYPE html><style>\n    body { margin: 0; }\n  </style>"
       "<script>\n    run();\n  </script><script src=\"x.js\"></script><scripts>x</scripts>"},
      {"public/index.html",
       "<link rel=\"stylesheet\" href=\"style.css\"><script type=\"text/javascript\">a\r\nb\r"
       "</script><script src=\"script.js\"></script>"},
      {"public/assets/other.html", "<script>never looked at</script>"},
  });
  const Headers headers = securityHeaders(files);
  // The hashes keep the order of the pages' blocks, login page first, and the directives come in a
  // fixed order, so the whole string is compared.
  EXPECT_EQ(valueOf(headers, "Content-Security-Policy"),
            "default-src 'none'; "
            "script-src 'self' 'sha256-t3eG4n0b8JrQGapG0aapnjPEJhM5IurUQgWx0bR9GZs=' "
            "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='; "
            "style-src 'self' 'sha256-iTMsvHrJ+tKsrEYsbfckrVNMRRQoQcnPgLbQth4izLU='; "
            "img-src 'self'; font-src 'self'; connect-src 'self'; frame-src 'self'; "
            "form-action 'self'; base-uri 'none'; frame-ancestors 'self'");
  EXPECT_EQ(valueOf(headers, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(valueOf(headers, "X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(valueOf(headers, "Referrer-Policy"), "same-origin");
}

// With no inline block, each of script-src and style-src has 'self' alone, directly followed by
// the semicolon.
TEST(SecurityHeaders, PagesWithoutInlineBlocksAllowOnlyTheOwnOrigin) {
  const FileTree files(std::map<std::string, std::string>{
      {"public/index.html", "<script src=\"script.js\"></script>"},
  });
  const std::string policy = valueOf(securityHeaders(files), "Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'; style-src 'self';"), std::string::npos) << policy;
}

// Checks only the shape of the policy, so the test still holds when the built-in pages' texts and
// hashes change.
TEST(SecurityHeaders, BuiltInLoginPageBlocksAreAllowedWithoutUnsafeInline) {
  const std::string policy = valueOf(securityHeaders(builtInFiles()), "Content-Security-Policy");
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // The login page's inline style sheet and script, one hash each.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'sha256-"), std::string::npos) << policy;
}

}  // namespace
}  // namespace pelmora::panel
