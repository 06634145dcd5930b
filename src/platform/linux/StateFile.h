#pragma once

#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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
std::optional<StateFields> parseStateFields(const std::string& content, const std::string& header);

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

// The content parseStateFields reads: `header`, then one key=value line per `add`. Numbers are
// whole and decimal, with no locale in them. A text that would break its line makes the whole
// content unfit to write, so that nothing half-true is kept.
class StateLines {
 public:
  explicit StateLines(const std::string& header) : content_(header + '\n') {}

  void add(const char* key, const std::string& text) {
    fit_ = fit_ && fitsStateLine(text);
    line(key, text);
  }
  template <class T>
    requires std::is_integral_v<T>
  void add(const char* key, T number) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    line(key, std::string_view(text, static_cast<std::size_t>(end - text)));
  }

  bool fit() const { return fit_; }
  const std::string& content() const { return content_; }

 private:
  void line(const char* key, std::string_view value) {
    content_.append(key).append(1, '=').append(value).append(1, '\n');
  }

  std::string content_;
  bool fit_ = true;
};

}  // namespace tessline::platform::desktop
