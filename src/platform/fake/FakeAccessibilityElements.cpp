/*
 * Answers accessibility queries from tables the test fills in, and runs queued work only when told
 * to. Elements handed out are the test's own objects, so a change to their tables shows in the
 * next read. Callers must pass in only elements of this fake, since the downcasts are unchecked.
 */
#include "platform/fake/FakeAccessibilityElements.h"

#include <utility>

namespace tessline::platform::fake {

std::shared_ptr<FakeAccessibilityElements::FakeElement> FakeAccessibilityElements::makeElement(
    std::string label) {
  return std::make_shared<FakeElement>(std::move(label));
}

AccessibilityElements::ElementRef FakeAccessibilityElements::applicationElement(ProcessID process) {
  auto found = applications.find(process);
  if (found == applications.end()) return nullptr;
  return found->second;
}

void FakeAccessibilityElements::setMessagingTimeout(Element& element, Duration timeout) {
  static_cast<FakeElement&>(element).messagingTimeout = timeout;
}

std::optional<AccessibilityElements::Value> FakeAccessibilityElements::attribute(
    Element& element, const std::string& name) {
  auto& fake = static_cast<FakeElement&>(element);
  // Recorded before the lookup, so a read of an absent attribute is logged too.
  reads.push_back(fake.label + "." + name);
  auto found = fake.attributes.find(name);
  if (found == fake.attributes.end()) return std::nullopt;
  return found->second;
}

bool FakeAccessibilityElements::isAttributeSettable(Element& element, const std::string& name) {
  return static_cast<FakeElement&>(element).settable.count(name) > 0;
}

std::size_t FakeAccessibilityElements::runWork() {
  std::size_t ran = 0;
  while (!work_.empty()) {
    // Taken off the queue before it runs, so work that queues more work is picked up by this same
    // loop.
    auto work = std::move(work_.front());
    work_.pop_front();
    work();
    ++ran;
  }
  return ran;
}

}  // namespace tessline::platform::fake
