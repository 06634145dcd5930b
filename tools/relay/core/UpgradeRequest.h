#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessline::relay {

// The HTTP request that opens a WebSocket, as the relay reads it before any answer: the request
// line and the header fields, nothing of a body. Names compare without regard to case.
struct UpgradeRequest {
  std::string method;
  std::string target;   // the request target as sent ("/api/relay")
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // values without surrounding blanks

  // The value of the one field called `name`; none when it is missing or appears more than once.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether the request asks for a WebSocket (RFC 6455): GET, HTTP/1.1, "Upgrade: websocket",
  // "Connection" naming "upgrade", a "Sec-WebSocket-Key" and "Sec-WebSocket-Version: 13".
  bool asksForWebSocket() const;
};

// The outcome of reading the bytes that have arrived so far.
struct RequestRead {
  enum class Status {
    incomplete,  // no blank line yet, and still within the limits: wait for more
    complete,    // `request` holds it; `length` bytes, blank line included
    malformed,   // not an HTTP request line and header fields
    tooLarge,    // more than `maximumSize` bytes or `maximumHeaders` fields
  };
  Status status = Status::incomplete;
  UpgradeRequest request;
  std::size_t length = 0;
};

// Reads an opening request from the start of `bytes`. Lines end in CR LF; a field line folded
// onto the next (obsolete in HTTP/1.1), a blank or control character inside a name, or a line
// without a colon is malformed. Bytes after the blank line are left alone.
RequestRead readUpgradeRequest(std::string_view bytes, std::size_t maximumSize, std::size_t maximumHeaders);

}  // namespace tessline::relay
