/*
 * Decides whether the bytes received so far form a complete HTTP opening request, and whether that
 * request asks for a WebSocket. readUpgradeRequest keeps no state between calls: the caller passes
 * the buffer from its start again as more arrives, and parsing begins only once the blank line is
 * there. It then cuts the head into lines, checks the request line, and checks and stores each
 * field. The header lookups in UpgradeRequest work on those stored copies.
 */
#include "core/UpgradeRequest.h"

#include <algorithm>
#include <cctype>

namespace tessline::relay {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// RFC 9110 token characters: what a method or a field name may hold.
bool isTokenCharacter(char c) {
  // The cast matters: passing a negative char to isalnum is undefined.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Visible ASCII, blanks and tabs, and bytes of UTF-8 or Latin-1 (obs-text); no other control.
bool isFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // As unsigned, bytes from 0x80 up pass the check below; a signed char would make them negative
    // and refuse them.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

// The result is a view into `text`; text made only of blanks and tabs comes back empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits at exactly two blanks. In "GET /api/relay HTTP/1.1" they are at 3 and 14, so the target
// is the 10 characters from 4. `request` is written only when the whole line passes.
bool readRequestLine(std::string_view line, UpgradeRequest& request) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  // Only the prefix of the version is checked here; asksForWebSocket insists on HTTP/1.1.
  if (!isToken(method) || target.empty() || !version.starts_with("HTTP/")) return false;
  if (!std::all_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
      }))
    return false;
  request.method = method;
  request.target = target;
  request.version = version;
  return true;
}

// Whether the comma-separated list `value` holds `wanted` (case-insensitive).
bool listHolds(std::string_view value, std::string_view wanted) {
  // "keep-alive, Upgrade" is cut at 10, then " Upgrade" is trimmed and compared. Without a comma,
  // substr(0, npos) takes the whole remainder as the last item.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (sameName(trimmed(value.substr(0, comma)), wanted)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string_view> UpgradeRequest::header(std::string_view name) const {
  std::optional<std::string_view> found;
  for (const auto& [field, value] : headers) {
    if (!sameName(field, name)) continue;
    // A repeated field is ambiguous, so neither value is used. The view returned otherwise points
    // into `headers` and lasts only as long as that string.
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool UpgradeRequest::asksForWebSocket() const {
  const auto upgrade = header("Upgrade");
  const auto connection = header("Connection");
  const auto key = header("Sec-WebSocket-Key");
  const auto webSocketVersion = header("Sec-WebSocket-Version");
  return method == "GET" && version == "HTTP/1.1" && upgrade && listHolds(*upgrade, "websocket") && connection &&
         listHolds(*connection, "upgrade") && key && !key->empty() && webSocketVersion && *webSocketVersion == "13";
}

RequestRead readUpgradeRequest(std::string_view bytes, std::size_t maximumSize, std::size_t maximumHeaders) {
  RequestRead read;
  const std::size_t end = bytes.find("\r\n\r\n");
  // With a limit of 600, 599 bytes may still be completed by one more, but 600 without a blank
  // line cannot end within the limit.
  if (end == std::string_view::npos) {
    // Not whole yet: too large already, or wait. (A request whose blank line would land past the
    // limit is refused as soon as the limit is passed, not when it ends.)
    read.status = bytes.size() >= maximumSize ? RequestRead::Status::tooLarge : RequestRead::Status::incomplete;
    return read;
  }
  read.length = end + 4;
  if (read.length > maximumSize) {
    read.status = RequestRead::Status::tooLarge;
    return read;
  }
  std::string_view rest = bytes.substr(0, end + 2);  // every line with its CR LF
  bool first = true;
  while (!rest.empty()) {
    // Always found, because `rest` begins as whole lines and loses one whole line per turn.
    const std::size_t lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    // A bare CR or LF inside a line is how requests are smuggled past other readers.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      read.status = RequestRead::Status::malformed;
      return read;
    }
    if (first) {
      first = false;
      if (!readRequestLine(line, read.request)) {
        read.status = RequestRead::Status::malformed;
        return read;
      }
      continue;
    }
    // A folded line fails here: it either has no colon or has a blank at the start of its name.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) || !isFieldValue(line.substr(colon + 1))) {
      read.status = RequestRead::Status::malformed;
      return read;
    }
    // Checked before storing, so exactly `maximumHeaders` fields are allowed and the next one is
    // refused.
    if (read.request.headers.size() == maximumHeaders) {
      read.status = RequestRead::Status::tooLarge;
      return read;
    }
    // Stored as copies, so the request outlives the caller's buffer.
    read.request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  read.status = first ? RequestRead::Status::malformed : RequestRead::Status::complete;
  return read;
}

}  // namespace tessline::relay
