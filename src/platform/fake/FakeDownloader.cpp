#include "platform/fake/FakeDownloader.h"

namespace tessline::platform::fake {

bool FakeDownloader::complete(Result<DownloadedFile> answer) {
  if (answered_ >= requests_.size()) return false;
  // Taken out first: the completion may start the next download.
  Completion completion = std::move(requests_[answered_++].completion);
  completion(std::move(answer));
  return true;
}

}  // namespace tessline::platform::fake
