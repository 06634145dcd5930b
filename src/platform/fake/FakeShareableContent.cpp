/*
 * Answers each query through the loop, or keeps its completion until the test releases it.
 */
#include "platform/fake/FakeShareableContent.h"

#include <utility>

namespace tessline::platform::fake {

void FakeShareableContent::query(Options options, Completion completion) {
  queries.push_back(options);
  if (holdAnswers) {
    held_.push_back(std::move(completion));
    return;
  }
  // The script is read now, so later changes to `content` miss this answer; a held query reads it
  // on release.
  loop_.post([completion = std::move(completion), answer = scripted()]() mutable {
    completion(std::move(answer));
  });
}

void FakeShareableContent::answerHeld() {
  while (!held_.empty()) {
    Completion completion = std::move(held_.front());
    held_.pop_front();
    completion(scripted());
  }
}

Result<ShareableContentList> FakeShareableContent::scripted() const {
  if (failure) return *failure;
  return content;
}

}  // namespace tessline::platform::fake
