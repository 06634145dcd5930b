#pragma once

#include <variant>

#include "platform/ShareableContent.h"

namespace tessline::host {

// What the user wants to share: a whole display or one window.
enum class SourceKind { display, window };

// What a running session shares, with the listing entry it was chosen from.
class Source {
 public:
  static Source display(platform::ShareableDisplay display) { return Source(display); }
  static Source window(platform::ShareableWindow window) { return Source(std::move(window)); }

  SourceKind kind() const { return isDisplay() ? SourceKind::display : SourceKind::window; }
  bool isDisplay() const { return std::holds_alternative<platform::ShareableDisplay>(value_); }
  bool isWindow() const { return !isDisplay(); }
  // The entry of the source's kind; null for the other kind.
  const platform::ShareableDisplay* displayValue() const { return std::get_if<platform::ShareableDisplay>(&value_); }
  const platform::ShareableWindow* windowValue() const { return std::get_if<platform::ShareableWindow>(&value_); }

  bool operator==(const Source&) const = default;

 private:
  explicit Source(std::variant<platform::ShareableDisplay, platform::ShareableWindow> value)
      : value_(std::move(value)) {}
  std::variant<platform::ShareableDisplay, platform::ShareableWindow> value_;
};

}  // namespace tessline::host
