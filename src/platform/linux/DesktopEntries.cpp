/*
 * Builds a table that turns window classes into localised application names. One load overload
 * takes directories and locale from the environment; the other walks each applications tree,
 * parses the entries and keeps named applications that are not hidden. IDs and StartupWMClass
 * values are folded while loading and the window class in nameFor, so both sides of a comparison
 * have the same form. Directory order is priority order: the first directory holding an ID decides
 * it.
 */
#include "platform/linux/DesktopEntries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;

std::string folded(std::string_view text) {
  std::string result(text);
  // Only ASCII letters change, whatever the C locale, so the bytes of UTF-8 characters pass
  // through intact.
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string trimmed(std::string_view text) {
  // Stripping "\r" lets files with CRLF line ends match too: "Application\r" becomes
  // "Application".
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The escapes a desktop entry's string values may hold.
std::string unescaped(std::string_view value) {
  std::string result;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end of the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      case '\\': result += '\\'; break;
      default: result += '\\'; result += value[i]; break;
    }
  }
  return result;
}

// The Name[…] keys to look for, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER,
// lang. The encoding part of the locale plays no role.
std::vector<std::string> localeKeys(std::string_view locale) {
  std::string name(locale);
  std::string modifier;
  // The modifier keeps its "@" and the country its "_", so plain concatenation rebuilds the keys.
  // "de_CH.UTF-8@euro" gives de_CH@euro, de_CH, de@euro, de.
  if (const auto at = name.find('@'); at != std::string::npos) {
    modifier = name.substr(at);
    name.erase(at);
  }
  if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  // The encoding is gone by now, so "C.UTF-8" also ends here and selects untranslated names.
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string lang = name, country;
  if (const auto underscore = name.find('_'); underscore != std::string::npos) {
    lang = name.substr(0, underscore);
    country = name.substr(underscore);
  }
  std::vector<std::string> keys;
  if (!country.empty() && !modifier.empty()) keys.push_back(lang + country + modifier);
  if (!country.empty()) keys.push_back(lang + country);
  if (!modifier.empty()) keys.push_back(lang + modifier);
  keys.push_back(lang);
  return keys;
}

struct Parsed {
  std::optional<std::string> name;
  std::string startupWMClass;
  bool hidden = false;
  bool application = false;
};

// A file that cannot be opened yields the defaults, whose application flag is false, so load skips
// it.
Parsed parse(const fs::path& path, const std::vector<std::string>& locales) {
  Parsed parsed;
  std::ifstream file(path);
  std::string line;
  bool inMainGroup = false;
  std::size_t bestLocale = locales.size();  // rank of the Name found so far; size(): untranslated
  std::optional<std::string> untranslated, translated;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Other groups, such as those for actions, can have a Name of their own, which must not
      // replace the application's.
      inMainGroup = trimmed(line) == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    const std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (key == "Name") {
      untranslated = unescaped(value);
    } else if (key.starts_with("Name[") && key.ends_with("]")) {
      // Drops the five characters of "Name[" and the closing bracket: "Name[de]" has 8, so 2 are
      // taken from position 5, "de".
      const std::string locale = key.substr(5, key.size() - 6);
      // Only ranks better than the current best are tried, so file order does not matter. With
      // keys de_CH, de, a Name[de] sets the best rank to 1; a later Name[de_CH] replaces it at
      // rank 0, but not the reverse.
      for (std::size_t rank = 0; rank < bestLocale; ++rank) {
        if (locales[rank] != locale) continue;
        translated = unescaped(value);
        bestLocale = rank;
        break;
      }
    } else if (key == "StartupWMClass") {
      parsed.startupWMClass = folded(unescaped(value));
    } else if (key == "Hidden") {
      parsed.hidden = value == "true";
    } else if (key == "Type") {
      parsed.application = value == "Application";
    }
  }
  parsed.name = translated ? translated : untranslated;
  return parsed;
}

// The desktop-file ID: the path below applications/ with "/" as "-", without ".desktop".
std::string desktopFileID(const fs::path& applications, const fs::path& file) {
  std::string id = file.lexically_relative(applications).generic_string();
  // Relies on the name ending in ".desktop", which load checks before calling; otherwise this
  // would cut into the ID.
  id.erase(id.size() - std::string_view(".desktop").size());
  for (char& c : id)
    if (c == '/') c = '-';
  return id;
}

std::vector<std::string> splitPaths(const char* value) {
  std::vector<std::string> paths;
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view one = rest.substr(0, colon);
    // Empty segments are dropped, so "/a::/b" gives two paths; a null or empty variable gives
    // none.
    if (!one.empty()) paths.emplace_back(one);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return paths;
}

}  // namespace

DesktopEntries DesktopEntries::load() {
  std::vector<std::string> directories;
  // A variable that is set but empty counts as unset here, as it does for the locale below.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
    directories.emplace_back(dataHome);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    directories.push_back(std::string(home) + "/.local/share");
  }
  std::vector<std::string> dataDirs = splitPaths(std::getenv("XDG_DATA_DIRS"));
  if (dataDirs.empty()) dataDirs = {"/usr/local/share", "/usr/share"};
  directories.insert(directories.end(), dataDirs.begin(), dataDirs.end());

  std::string locale;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) {
      locale = value;
      break;
    }
  }
  return load(directories, locale);
}

DesktopEntries DesktopEntries::load(const std::vector<std::string>& dataDirectories, std::string_view locale) {
  const std::vector<std::string> locales = localeKeys(locale);
  DesktopEntries entries;
  std::set<std::string> seen;  // IDs already decided by an earlier directory, deleted ones too
  for (const std::string& directory : dataDirectories) {
    const fs::path applications = fs::path(directory) / "applications";
    std::error_code error;
    fs::recursive_directory_iterator walk(applications, fs::directory_options::skip_permission_denied, error);
    // A data directory without an applications folder is reported through the error code and
    // passed over.
    if (error) continue;
    std::map<std::string, fs::path> files;  // this directory's entries, by ID
    // Incrementing with an error code avoids an exception; a failure ends this walk, and the files
    // found so far are still used.
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path& file = it->path();
      if (file.extension() != ".desktop" || !it->is_regular_file(error)) continue;
      files.emplace(folded(desktopFileID(applications, file)), file);
    }
    for (const auto& [id, file] : files) {
      // The ID is claimed before parsing, so a Hidden entry in an earlier directory also
      // suppresses the same ID in later ones.
      if (!seen.insert(id).second) continue;
      Parsed parsed = parse(file, locales);
      if (parsed.hidden || !parsed.application || !parsed.name) continue;
      entries.byID_[id] = Entry{std::move(*parsed.name), std::move(parsed.startupWMClass)};
    }
  }
  return entries;
}

std::optional<std::string> DesktopEntries::nameFor(std::string_view windowClass) const {
  // An empty class would otherwise equal the empty startupWMClass of entries that do not set one.
  if (windowClass.empty()) return std::nullopt;
  const std::string wanted = folded(windowClass);
  // The whole table is scanned before the ID lookup, so a StartupWMClass match wins over an ID
  // match. If several entries share the class, the first in ID order is used.
  for (const auto& [id, entry] : byID_)
    if (entry.startupWMClass == wanted) return entry.name;
  if (const auto found = byID_.find(wanted); found != byID_.end()) return found->second.name;
  return std::nullopt;
}

}  // namespace tessline::platform::desktop
