#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ShareableContent.h"

namespace tessline::platform::fake {

// Answers content queries from a script. By default every query is answered on the next turn of
// the loop with `content` (or with `failure` when set); with `holdAnswers` the queries wait until
// the test calls `answerHeld`, so a listing can be caught while it runs.
class FakeShareableContent final : public ShareableContent {
 public:
  explicit FakeShareableContent(MainLoop& loop) : loop_(loop) {}

  void query(Options options, Completion completion) override;

  // Answers every held query with the current script, oldest first.
  void answerHeld();
  std::size_t heldCount() const { return held_.size(); }

  ShareableContentList content;
  std::optional<Error> failure;
  bool holdAnswers = false;
  std::vector<Options> queries;  // every query asked, in order

 private:
  Result<ShareableContentList> scripted() const;

  MainLoop& loop_;
  std::deque<Completion> held_;
};

}  // namespace tessline::platform::fake
