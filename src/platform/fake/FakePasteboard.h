#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Pasteboard.h"

namespace tessline::platform::fake {

// A clipboard in memory. `text` is what it holds (none: no text); with `refuseWrites` a write
// changes nothing and fails. Records every operation in order, so a test sees that a refused
// request left the clipboard alone and that a write cleared it first.
class FakePasteboard final : public Pasteboard {
 public:
  enum class Operation { read, clear, write };

  std::optional<std::string> readText() override {
    operations.push_back(Operation::read);
    return text;
  }
  void clear() override {
    operations.push_back(Operation::clear);
    text.reset();
  }
  bool writeText(const std::string& written) override {
    operations.push_back(Operation::write);
    if (refuseWrites) return false;
    text = written;
    return true;
  }

  std::optional<std::string> text;
  bool refuseWrites = false;
  std::vector<Operation> operations;
};

}  // namespace tessline::platform::fake
