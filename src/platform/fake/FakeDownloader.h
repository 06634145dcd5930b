#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Downloader.h"

namespace tessline::platform::fake {

// Records each download and leaves it open until the test answers it with `complete`.
class FakeDownloader final : public Downloader {
 public:
  struct Request {
    std::string address;
    std::uint64_t sizeLimit = 0;
    Completion completion;
  };

  void download(const std::string& address, std::uint64_t sizeLimit, Completion completion) override {
    requests_.push_back({address, sizeLimit, std::move(completion)});
  }

  const std::vector<Request>& requests() const { return requests_; }
  // Answers the oldest open request; false when none is open.
  bool complete(Result<DownloadedFile> answer);

 private:
  std::vector<Request> requests_;
  std::size_t answered_ = 0;
};

}  // namespace tessline::platform::fake
