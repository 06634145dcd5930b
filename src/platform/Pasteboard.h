#pragma once

#include <optional>
#include <string>

namespace tessline::platform {

// The system's general clipboard, plain text only. Main loop only. A read may wait a moment for
// the application that owns the clipboard to hand its text over.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The clipboard's plain text, valid UTF-8; none when it holds no text or cannot be read.
  virtual std::optional<std::string> readText() = 0;
  // Empties the clipboard; called before every write, as a write replaces all of it.
  virtual void clear() = 0;
  // Puts `text` (UTF-8) on the clipboard as plain text; false when the system refuses it.
  virtual bool writeText(const std::string& text) = 0;
};

}  // namespace tessline::platform
