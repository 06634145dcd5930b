#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace tessline::relay {

// The computers this relay serves, by the fingerprint of their enrolment value (what
// `tessline-host --private-beta-id` prints): the list holds no secret. A value type.
class Enrolment {
 public:
  // The text of an enrolment file: one identifier (64 lower-case hexadecimal characters) a line;
  // blank lines and lines starting with '#' are skipped, blanks around an identifier are
  // ignored, a CR LF line end is allowed. Any other line is an error naming its number.
  static Result<Enrolment> read(std::string_view text);
  // The file at `path`, at most `maximumFileSize` bytes.
  static Result<Enrolment> load(const std::string& path);

  static constexpr std::size_t maximumFileSize = 1 << 20;

  // Whether `beta` (the "X-Corvidale-Beta" a connection presents) is enrolled: a well-formed
  // value (32 upper-case hexadecimal characters) whose fingerprint is listed.
  bool admits(std::string_view beta) const;
  std::size_t size() const { return identifiers_.size(); }

 private:
  std::set<std::string, std::less<>> identifiers_;
};

// Whether `text` is `length` characters 0-9 and a-f.
bool isLowerHex(std::string_view text, std::size_t length);

}  // namespace tessline::relay
