/*
 * Writes or removes the desktop entry that starts this program at login. Both operations take the
 * location from `entryPath`, so they meet at the same file while the environment stays the same.
 * `enable` fills a partial file beside it and renames that into place, so a failed write leaves an
 * earlier entry as it was.
 */
#include "ui/Autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tessline::ui::autostart {
namespace {

std::filesystem::path configHome() {
  // A relative or empty value is passed over like an unset one.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config";
}

// This program as the entry starts it: its own path, so that a build outside $PATH starts too.
std::string ownProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("tessline-host") : self.string();
}

// A desktop entry's Exec value quotes what holds a blank or a reserved character.
std::string quoted(const std::string& program) {
  if (program.find_first_of(" \t\"'\\$`") == std::string::npos) return program;
  std::string out = "\"";
  for (char c : program) {
    // A dollar sign comes out behind two backslashes: reading the entry's text makes them one,
    // which then escapes the dollar inside the quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string entryPath() { return (configHome() / "autostart" / "tessline-host.desktop").string(); }

std::optional<Error> enable() {
  const std::filesystem::path path = entryPath();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Error{"Could not make " + path.parent_path().string() + ": " + error.message()};
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tessline\n"
           "Comment=Share this computer's screen or one window with the Tessline viewer\n"
           "Exec="
        << quoted(ownProgram())
        << "\n"
           "Icon=tessline-host\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename.
    out.close();
    if (!out) return Error{"Could not write " + partial.string()};
  }
  std::filesystem::rename(partial, path, error);
  if (error) return Error{"Could not write " + path.string() + ": " + error.message()};
  return std::nullopt;
}

std::optional<Error> disable() {
  std::error_code error;
  // A missing file returns false without setting `error`.
  std::filesystem::remove(entryPath(), error);
  if (error) return Error{"Could not remove " + entryPath() + ": " + error.message()};
  return std::nullopt;
}

}  // namespace tessline::ui::autostart
