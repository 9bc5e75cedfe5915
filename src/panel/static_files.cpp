/*
 * Serves files of a FileTree below "public" to the browser, deciding each answer from the request
 * path, the file's content and the Range header. staticFileServer checks the path against its
 * scope and clean form, then either answers a file through fileAnswer, lists a directory through
 * directoryList, or redirects so that files never end in a slash and directories always do.
 * fileAnswer turns the Range header into ranges with parseRanges and answers 200, 206 (single or
 * multipart) or 416. contentTypeOf picks the type by extension, then by leading bytes, then by
 * scanning for control characters.
 */
#include "panel/static_files.hpp"

#include <optional>
#include <variant>
#include <vector>

#include "panel/answers.hpp"
#include "panel/url_path.hpp"

namespace pelmora::panel {
namespace {

constexpr std::string_view kRoot = "public";

struct ByteRange {
  std::size_t start;
  std::size_t length;
};

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::size_t> parseSize(std::string_view text) {
  // At most 18 digits keeps the value under 10^18, which a 64-bit size_t holds, so the loop below
  // cannot wrap.
  if (!isDigits(text) || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

enum class RangeError { kInvalid, kNoOverlap };

// Parses "bytes=a-b, -n, a-" against a content size. An empty list means "ignore".
std::variant<std::vector<ByteRange>, RangeError> parseRanges(std::string_view header,
                                                             std::size_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  // Any unit other than bytes, or a missing "bytes=", makes the whole header invalid rather than
  // ignored.
  if (!header.starts_with(kPrefix)) return RangeError::kInvalid;
  header.remove_prefix(kPrefix.size());
  std::vector<ByteRange> ranges;
  bool anyOverlap = false;
  while (true) {
    const std::size_t comma = header.find(',');
    std::string_view part = header.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    // Empty parts, as between two commas, are skipped rather than refused.
    if (!part.empty()) {
      const std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      const std::string_view first = part.substr(0, dash);
      const std::string_view last = part.substr(dash + 1);
      // A suffix range asks for the last n bytes: for size 1000, "-200" gives start 800, length
      // 200, and "-5000" is cut to the whole file. "-0", or any suffix on an empty file, adds
      // nothing.
      if (first.empty()) {
        const auto suffix = parseSize(last);
        if (!suffix) return RangeError::kInvalid;
        if (*suffix > 0 && size > 0) {
          const std::size_t length = std::min(*suffix, size);
          ranges.push_back({size - length, length});
          anyOverlap = true;
        }
      } else {
        const auto start = parseSize(first);
        if (!start) return RangeError::kInvalid;
        // An open end ("900-") runs to the last byte; a given end is clamped to it, so for size
        // 1000 "900-2000" gives start 900, length 100.
        std::size_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
          const auto parsedEnd = parseSize(last);
          if (!parsedEnd || *parsedEnd < *start) return RangeError::kInvalid;
          end = std::min(*parsedEnd, end);
        }
        // A start at or past the size overlaps nothing and is dropped; when no part overlaps, the
        // header answers 416.
        if (*start < size) {
          ranges.push_back({*start, end - *start + 1});
          anyOverlap = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // This also covers a header that named no range at all, such as "bytes=" alone.
  if (!anyOverlap) return RangeError::kNoOverlap;
  return ranges;
}

std::string contentRange(const ByteRange& range, std::size_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

Response fileAnswer(const Request& request, std::string_view name, std::string_view content) {
  Response response;
  const std::string_view type = contentTypeOf(name, content);
  response.set("Accept-Ranges", "bytes");
  response.set("Content-Type", std::string(type));

  const auto range = request.header("Range");
  if (!range) {
    response.body = std::string(content);
    return response;
  }
  auto parsed = parseRanges(*range, content.size());
  if (std::holds_alternative<RangeError>(parsed)) {
    // Both kinds answer 416 with the complete size in Content-Range, so the client learns what it
    // may ask for.
    const bool noOverlap = std::get<RangeError>(parsed) == RangeError::kNoOverlap;
    Response refused =
        plainError(416, noOverlap ? "invalid range: failed to overlap" : "invalid range");
    refused.set("Content-Range", "bytes */" + std::to_string(content.size()));
    return refused;
  }
  const auto& ranges = std::get<std::vector<ByteRange>>(parsed);
  std::size_t total = 0;
  for (const auto& r : ranges) total += r.length;
  if (total > content.size()) {  // overlapping ranges asking for more than the file: whole
    response.body = std::string(content);
    return response;
  }
  response.status = 206;
  // One range answers with just its bytes; overlapping ranges whose total stays within the file
  // still go out as separate parts below.
  if (ranges.size() == 1) {
    response.set("Content-Range", contentRange(ranges[0], content.size()));
    response.body = std::string(content.substr(ranges[0].start, ranges[0].length));
    return response;
  }
  const std::string boundary = "pelmora-byteranges-boundary";
  // The multipart type replaces the file's own, which each part names in its own Content-Type
  // line.
  response.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const auto& r : ranges) {
    response.body += "\r\n--" + boundary + "\r\nContent-Range: " + contentRange(r, content.size()) +
                     "\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
    response.body += content.substr(r.start, r.length);
  }
  response.body += "\r\n--" + boundary + "--\r\n";
  return response;
}

Response directoryList(const FileTree& tree, const std::string& directory) {
  Response response;
  response.set("Content-Type", "text/html; charset=utf-8");
  response.body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // Links are relative to the listed directory, which is why staticFileServer only lists after
  // redirecting to a trailing slash; each name is percent-encoded for the href, then HTML-escaped.
  for (const auto& entry : tree.entries(directory)) {
    response.body +=
        "<a href=\"" + htmlEscape(encodePathElement(entry)) + "\">" + htmlEscape(entry) + "</a>\n";
  }
  response.body += "</pre>\n";
  return response;
}

}  // namespace

std::string_view contentTypeOf(std::string_view name, std::string_view content) {
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js") || name.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  // With no named extension, a few leading signatures are checked before the byte scan.
  if (content.starts_with("wOF2")) return "font/woff2";
  if (content.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (content.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // Only the first 512 bytes are scanned: a control byte other than tab, line feed, carriage
  // return, form feed or escape, NUL included, marks the file binary. Empty content ends as plain
  // text.
  for (const char raw : content.substr(0, 512)) {
    const auto c = static_cast<unsigned char>(raw);
    const bool binary = c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B;
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

void serveEmbeddedFile(Responder& responder, const FileTree& tree, std::string_view name,
                       std::string_view failureText) {
  // Unlike fileAnswer, this answers the whole file only, with no Range handling or Accept-Ranges.
  const auto content = tree.file(name);
  if (!content) {
    responder.send(plainError(500, failureText));
    return;
  }
  Response response;
  response.set("Content-Type", std::string(contentTypeOf(name, *content)));
  response.body = std::string(*content);
  responder.send(std::move(response));
}

Handler staticFileServer(const FileTree& tree, std::string scope) {
  // The tree is captured by reference, so it must outlive the handler.
  return [&tree, scope = std::move(scope)](const Request& request, Responder& responder) {
    const std::string& requested = request.path;
    // The router hands over clean paths only; anything else, or a path outside the scope,
    // names nothing here (so no route reaches a file beside its own).
    const bool inScope = scope.ends_with('/') ? requested.starts_with(scope) : requested == scope;
    // Comparing with cleanPath refuses paths such as "/a//b", "/a/./b" or "/a/../b" rather than
    // resolving them.
    if (!inScope || cleanPath(requested) != requested) {
      responder.send(plainError(404, "404 page not found"));
      return;
    }
    // For example "/assets/fonts/" gives "public/assets/fonts", and "/" gives "public", the tree's
    // root.
    std::string name = std::string(kRoot) + requested;
    if (name.ends_with('/')) name.pop_back();

    const bool trailingSlash = requested.ends_with('/');
    const auto withQuery = [&](std::string target) {
      return request.query.empty() ? target : target + "?" + request.query;
    };
    const std::string base = encodePathElement(baseName(requested));
    if (const auto content = tree.file(name)) {
      if (trailingSlash) {
        // A file asked for with a slash goes one level up to its own name: "/assets/a.css/" leads
        // to "../a.css", the query kept.
        responder.send(redirect(301, withQuery("../" + base), request.method));
        return;
      }
      responder.send(fileAnswer(request, name, *content));
      return;
    }
    if (tree.isDirectory(name)) {
      if (!trailingSlash) {
        // A directory without its slash is sent to "fonts/" for "/assets/fonts", so the relative
        // links of its listing resolve inside it.
        responder.send(redirect(301, withQuery(base + "/"), request.method));
        return;
      }
      responder.send(directoryList(tree, name));
      return;
    }
    responder.send(plainError(404, "404 page not found"));
  };
}

}  // namespace pelmora::panel
