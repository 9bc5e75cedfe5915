#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "panel/http_types.hpp"

namespace pelmora::testing {

// Records how a handler answers: a whole Response, or a stream with its pieces. Any use out of
// order (a second answer, a write before beginStream or after endStream) is counted as misuse.
class RecordingResponder final : public panel::Responder {
 public:
  // Replaces the keeping of written pieces when set; its result is what write() returns.
  std::function<bool(std::string_view)> onWrite;

  std::optional<panel::Response> sent;
  bool streamBegun = false;
  int streamStatus = 0;
  panel::Headers streamHeaders;
  std::string body;
  std::size_t pieces = 0;
  std::size_t largestPiece = 0;
  bool streamEnded = false;
  int misuse = 0;

  void send(panel::Response response) override {
    if (sent || streamBegun) ++misuse;
    sent = std::move(response);
  }
  bool beginStream(int status, panel::Headers headers) override {
    if (sent || streamBegun) ++misuse;
    streamBegun = true;
    streamStatus = status;
    streamHeaders = std::move(headers);
    return true;
  }
  bool write(std::string_view piece) override {
    if (!streamBegun || streamEnded) ++misuse;
    ++pieces;
    largestPiece = std::max(largestPiece, piece.size());
    if (onWrite) return onWrite(piece);
    body += piece;
    return true;
  }
  void endStream() override {
    if (!streamBegun || streamEnded) ++misuse;
    streamEnded = true;
  }
};

}  // namespace pelmora::testing
