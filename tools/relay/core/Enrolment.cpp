/*
 * Turns a text list of identifiers into a set and answers whether a presented value belongs to it.
 * `load` bounds the file's size and hands its text to `read`, which stops at the first bad line.
 * `admits` checks the form of a presented value, then looks for its fingerprint in the set.
 */
#include "core/Enrolment.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pairing/RemoteCredential.h"

namespace tessline::relay {

bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<Enrolment> Enrolment::read(std::string_view text) {
  Enrolment enrolment;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no line end; `end + 1` would then wrap to 0, leave `text` unchanged
    // and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!isLowerHex(line, 64))
      return Error{"line " + std::to_string(number) +
                   " is not an identifier (64 lower-case hexadecimal characters, as tessline-host "
                   "--private-beta-id prints it)"};
    enrolment.identifiers_.emplace(line);
  }
  return enrolment;
}

Result<Enrolment> Enrolment::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"cannot read " + path};
  std::string text;
  // One byte over the limit, so that a count of 1048577 tells a file that is too large from one of
  // exactly 1048576, which passes.
  text.resize(maximumFileSize + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets failbit and eofbit, which is normal here; only badbit means a read
  // error.
  if (file.bad()) return Error{"cannot read " + path};
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > maximumFileSize) return Error{path + " is larger than 1 MiB"};
  Result<Enrolment> read = Enrolment::read(text);
  if (!read) return Error{path + ": " + read.error().description};
  return read;
}

bool Enrolment::admits(std::string_view beta) const {
  if (beta.size() != 32 || !std::all_of(beta.begin(), beta.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      }))
    return false;
  return identifiers_.contains(pairing::textFingerprint(beta));
}

}  // namespace tessline::relay
