#pragma once

#include "platform/Accessibility.h"

namespace tessline::platform::fake {

// Trust the test sets; counts the prompts. `grantOnPrompt` makes the prompt grant the
// permission (the user clicking Allow at once).
class FakeAccessibility final : public Accessibility {
 public:
  explicit FakeAccessibility(bool trusted = false) : trusted_(trusted) {}

  bool isTrusted() const override {
    ++trustQueries_;
    return trusted_;
  }
  void requestTrust() override {
    ++promptCount_;
    if (grantOnPrompt_) trusted_ = true;
  }

  void setTrusted(bool trusted) { trusted_ = trusted; }
  void setGrantOnPrompt(bool grant) { grantOnPrompt_ = grant; }
  int promptCount() const { return promptCount_; }
  int trustQueries() const { return trustQueries_; }

 private:
  bool trusted_;
  bool grantOnPrompt_ = false;
  int promptCount_ = 0;
  mutable int trustQueries_ = 0;
};

}  // namespace tessline::platform::fake
