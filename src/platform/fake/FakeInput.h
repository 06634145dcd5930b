/*
 * Appends mouse, scroll and key events to one list of variants, which keeps their order across
 * kinds; the readers for one kind filter that list and return copies.
 */
#pragma once

#include <variant>
#include <vector>

#include "platform/InputInjector.h"

namespace tessline::platform::fake {

// Records every posted event, in order.
class FakeInput final : public InputInjector {
 public:
  using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

  void postMouse(const MouseEvent& event) override { events.emplace_back(event); }
  void postScroll(const ScrollEvent& event) override { events.emplace_back(event); }
  void postKey(const KeyEvent& event) override { events.emplace_back(event); }

  // The recorded events of one kind, in order.
  std::vector<MouseEvent> mouseEvents() const { return only<MouseEvent>(); }
  std::vector<ScrollEvent> scrollEvents() const { return only<ScrollEvent>(); }
  std::vector<KeyEvent> keyEvents() const { return only<KeyEvent>(); }

  std::vector<Event> events;

 private:
  // `T` must be one of the alternatives of `Event`, or `get_if` does not compile. Without a match
  // the result is empty.
  template <class T>
  std::vector<T> only() const {
    std::vector<T> result;
    for (const auto& event : events)
      if (const auto* one = std::get_if<T>(&event)) result.push_back(*one);
    return result;
  }
};

}  // namespace tessline::platform::fake
