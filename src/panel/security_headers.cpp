#include "panel/security_headers.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::panel {
namespace {

// The pages whose inline blocks the policy allows.
constexpr std::array<std::string_view, 2> kPages = {"public/login.html", "public/index.html"};

// "'sha256-<Base64>'", the source expression of one inline block. The browser hashes the
// block's text after its parser turned every CR LF and lone CR into LF, so this does too.
std::string hashSource(std::string_view block) {
  std::string text;
  text.reserve(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] != '\r') {
      text += block[i];
    } else if (i + 1 == block.size() || block[i + 1] != '\n') {
      text += '\n';
    }
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded.data()) + "'";
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True when the attributes of an opening tag hold a "src" attribute.
bool hasSource(std::string_view attributes) {
  for (std::size_t at = attributes.find("src"); at != std::string_view::npos;
       at = attributes.find("src", at + 1)) {
    const bool startsName = at == 0 || isSpace(attributes[at - 1]);
    const std::size_t after = at + 3;
    const bool endsName = after == attributes.size() || attributes[after] == '=' ||
                          isSpace(attributes[after]) || attributes[after] == '/';
    if (startsName && endsName) return true;
  }
  return false;
}

// The contents of the inline <tag> elements of a page: those whose opening tag names no
// "src" (a <script src=...> loads a file, which 'self' covers). The browser hashes exactly
// the text between the opening and the closing tag.
std::vector<std::string_view> inlineBlocks(std::string_view page, std::string_view tag) {
  // Appended, not "<" + std::string(tag): g++ 12 at -O3 warns falsely (-Wrestrict) on the
  // insert that the latter becomes.
  std::string open = "<";
  open += tag;
  std::string close = "</";
  close += tag;
  std::vector<std::string_view> blocks;
  std::size_t at = 0;
  while ((at = page.find(open, at)) != std::string_view::npos) {
    const std::size_t nameEnd = at + open.size();
    const std::size_t tagEnd = page.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) break;
    // "<scripts>" or "<styled" are other elements.
    const char after = page[nameEnd];
    const bool sameElement = after == '>' || after == '/' || isSpace(after);
    const std::string_view attributes = page.substr(nameEnd, tagEnd - nameEnd);
    const std::size_t end = page.find(close, tagEnd + 1);
    if (end == std::string_view::npos) break;
    if (sameElement && !hasSource(attributes)) {
      blocks.push_back(page.substr(tagEnd + 1, end - tagEnd - 1));
    }
    at = end + close.size();
  }
  return blocks;
}

// "'self'" and the hash of every inline block of that element in the built-in pages.
std::string sourcesFor(const FileTree& files, std::string_view tag) {
  std::string sources = "'self'";
  for (const std::string_view name : kPages) {
    const auto page = files.file(name);
    if (!page) continue;
    for (const std::string_view block : inlineBlocks(*page, tag)) {
      sources += ' ';
      sources += hashSource(block);
    }
  }
  return sources;
}

}  // namespace

Headers securityHeaders(const FileTree& files) {
  // Everything else the pages load comes from the panel itself: the style sheet and fonts,
  // the icons, the script with its fetches, the framed list of assets/donors. The panel is
  // framed by none but its own pages, and forms post to it only.
  const std::string policy = "default-src 'none'; script-src " + sourcesFor(files, "script") +
                             "; style-src " + sourcesFor(files, "style") +
                             "; img-src 'self'; font-src 'self'; connect-src 'self'; "
                             "frame-src 'self'; form-action 'self'; base-uri 'none'; "
                             "frame-ancestors 'self'";
  return {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "SAMEORIGIN"},
      {"Referrer-Policy", "same-origin"},
      {"Content-Security-Policy", policy},
  };
}

}  // namespace pelmora::panel
