// Arbitrary text as the relay's enrolment file. The reader may not crash or hang. A refusal names
// the first line that is neither blank, a comment nor an identifier: the lines before it read as
// a list on their own, and that line alone is refused as line 1. An accepted list admits a
// computer exactly when the fingerprint of its value is one of the list's identifiers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Enrolment.h"
#include "pairing/RemoteCredential.h"

using namespace tessline;
using namespace tessline::relay;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The line number a refusal names ("line 12 is not ..."), or 0.
std::size_t refusedLine(const std::string& description) {
  if (!description.starts_with("line ")) return 0;
  std::size_t number = 0;
  for (std::size_t i = 5; i < description.size() && description[i] >= '0' && description[i] <= '9'; ++i)
    number = number * 10 + static_cast<std::size_t>(description[i] - '0');
  return number;
}

// Where line `number` (from 1) starts in `text`.
std::size_t lineStart(std::string_view text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::string_view::npos;
    at = end + 1;
  }
  return at;
}

constexpr char kBeta[] = "0123456789ABCDEF0123456789ABCDEF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Enrolment> read = Enrolment::read(text);
  if (!read) {
    const std::size_t number = refusedLine(read.error().description);
    check(number >= 1);
    const std::size_t start = lineStart(text, number);
    check(start <= text.size());
    check(Enrolment::read(text.substr(0, start)).ok());
    const std::string_view rest = text.substr(start);
    const Result<Enrolment> alone = Enrolment::read(rest.substr(0, rest.find('\n')));
    check(!alone && refusedLine(alone.error().description) == 1);
    return 0;
  }
  check(read->size() <= size / 64);
  // Listing one more identifier: the fingerprint of a known value, which must then be admitted.
  const std::string fingerprint = pairing::textFingerprint(kBeta);
  const Result<Enrolment> more = Enrolment::read(std::string(text) + "\n" + fingerprint + "\n");
  check(more && more->admits(kBeta));
  check(more->size() == read->size() + (read->admits(kBeta) ? 0 : 1));
  return 0;
}
