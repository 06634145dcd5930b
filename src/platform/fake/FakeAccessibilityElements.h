#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AccessibilityElements.h"

namespace tessline::platform::fake {

// Scripted applications and elements. Work given to `perform` waits until the test calls
// `runWork` (the test's thread stands in for the accessibility worker), so a test can move
// the main loop on while a query is still out. Every attribute read is recorded.
class FakeAccessibilityElements final : public AccessibilityElements {
 public:
  struct FakeElement final : Element {
    explicit FakeElement(std::string label) : label(std::move(label)) {}

    std::string label;  // names the element in `reads`
    std::map<std::string, Value> attributes;
    std::set<std::string> settable;
    std::optional<Duration> messagingTimeout;  // the last one set
  };

  // A new element, for the attribute tables of tests.
  static std::shared_ptr<FakeElement> makeElement(std::string label);

  void perform(std::function<void()> work) override { work_.push_back(std::move(work)); }
  ElementRef applicationElement(ProcessID process) override;
  void setMessagingTimeout(Element& element, Duration timeout) override;
  std::optional<Value> attribute(Element& element, const std::string& name) override;
  bool isAttributeSettable(Element& element, const std::string& name) override;

  // Runs the queued work in order, also work queued meanwhile; returns how many ran.
  std::size_t runWork();
  std::size_t pendingWork() const { return work_.size(); }

  std::map<ProcessID, std::shared_ptr<FakeElement>> applications;
  // "label.attribute" for every `attribute` call, in order.
  std::vector<std::string> reads;

 private:
  std::deque<std::function<void()>> work_;
};

}  // namespace tessline::platform::fake
