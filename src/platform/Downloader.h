#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace tessline::platform {

// An address as the network stack read it: scheme in lower case, host as the URL names it
// (lower case for names), absent when the address has none.
struct WebAddress {
  std::string scheme;
  std::optional<std::string> host;
  bool operator==(const WebAddress&) const = default;
};

// A whole HTTP(S) body in a temporary file of its own. The receiver owns the file and deletes it.
struct DownloadedFile {
  std::string path;
  bool httpResponse = false;  // the answer was an HTTP response (status is meaningful)
  int status = 0;
  WebAddress requested;
  std::optional<WebAddress> final;  // where the body came from, after redirects
};

// Downloads one address to a temporary file. Main loop only. `completion` runs exactly once, on
// the main loop and never from within `download`; a downloader destroyed first calls none and
// deletes what it wrote. A transport failure is an error and leaves no file. The downloader may
// stop reading once the body passes `sizeLimit` bytes: the file then holds more than `sizeLimit`
// bytes, so a caller that refuses bodies over the limit learns the same as from the whole body.
class Downloader {
 public:
  using Completion = std::function<void(Result<DownloadedFile>)>;

  virtual ~Downloader() = default;
  virtual void download(const std::string& address, std::uint64_t sizeLimit, Completion completion) = 0;
};

}  // namespace tessline::platform
