#pragma once

#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tessline::platform::desktop {

// The small text files the host keeps in its state folder to undo what it changed after a crash
// (the display-mode journals): written whole or not at all, read back only when small.

// $XDG_STATE_HOME/tessline/NAME, else ~/.local/state/tessline/NAME; empty when neither is known.
std::string stateFilePath(const std::string& name);

// Replaces the file's content, making its folder: written beside it, flushed and renamed over
// it, so that a crash leaves the old content or the new. False when any step failed.
bool writeStateFile(const std::string& path, const std::string& content);

// The content; none when the file is missing, unreadable or larger than `maximumSize`.
std::optional<std::string> readStateFile(const std::string& path, std::size_t maximumSize);

using StateFields = std::map<std::string, std::string>;

// `header` then lines of key=value, as the journals write them; none when the first line is not
// `header` or a line has no '='.
std::optional<StateFields> parseStateFields(const std::string& content,
                                                                   const std::string& header);

// A whole decimal field; false when it is missing or not a number of that type.
template <class T>
bool readStateField(const StateFields& fields, const char* key, T& out) {
  const auto found = fields.find(key);
  if (found == fields.end()) return false;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// A text field; false when it is missing or empty.
bool readStateText(const StateFields& fields, const char* key, std::string& out);

// Text a journal may hold on one of its lines.
bool fitsStateLine(const std::string& value);

}  // namespace tessline::platform::desktop
