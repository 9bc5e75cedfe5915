/*
 * Text helpers that work on raw bytes. A small UTF-8 decoder lets trimSpace and containsSpace
 * recognise Unicode white space. The line and field splitters and the case helpers go byte by byte
 * and treat only ASCII specially.
 */
#include "util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pelmora::util {
namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers U+2000 through U+200A, a run of spaces of different widths.
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

// Decodes the UTF-8 sequence at the start of text; nullopt for an invalid one.
std::optional<Decoded> decodeAt(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(0);
  // ASCII stands for itself in one byte. Otherwise the lead byte's high bits give the length: 0xE3
  // & 0xF0 == 0xE0, so 0xE3 starts a three-byte sequence.
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07u;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is invalid, so nothing is read past the end.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  return Decoded{cp, length};
}

// Length of the white space character that ends text, or 0.
std::size_t trailingSpaceLength(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    // A continuation byte cannot start a character, so the tail grows by one byte. Every space
    // that isUnicodeSpace accepts is at most U+3000 and takes three bytes at most, hence the limit
    // of 3.
    if ((static_cast<std::uint8_t>(tail[0]) & 0xC0) == 0x80) continue;
    const auto decoded = decodeAt(tail);
    if (decoded && decoded->length == length && isUnicodeSpace(decoded->codePoint)) return length;
    // The first byte from the end that is not a continuation byte must start a space of exactly
    // the tail's length; anything else ends the trimming.
    return 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decodeAt(text);
    if (!decoded || !isUnicodeSpace(decoded->codePoint)) break;
    text.remove_prefix(decoded->length);
  }
  while (!text.empty()) {
    const std::size_t length = trailingSpaceLength(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

bool containsSpace(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decodeAt(text);
    if (!decoded) {
      // Invalid bytes are skipped one at a time, so a space after them is still found.
      text.remove_prefix(1);
      continue;
    }
    if (isUnicodeSpace(decoded->codePoint)) return true;
    text.remove_prefix(decoded->length);
  }
  return false;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // The text after the last LF becomes the last line even when it is empty: "a\n" gives "a" and
    // "".
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void forEachListingLine(std::string_view text,
                        const std::function<void(std::string_view line)>& onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // An overlong line stops the whole walk, lines after it included; the CR is stripped only
    // after the length check.
    if (line.size() > kMaxListingLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
    if (last) return;
    start = end + 1;
  }
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string formatArgs(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  text += ']';
  return text;
}

std::vector<std::string> splitFields(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::vector<std::string> fields;
  std::size_t pos = text.find_first_not_of(kBlanks);
  while (pos != std::string_view::npos) {
    const std::size_t end = text.find_first_of(kBlanks, pos);
    // With no blank after the field, npos as the count takes the rest of the text.
    fields.emplace_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = text.find_first_not_of(kBlanks, end);
  }
  return fields;
}

}  // namespace pelmora::util
