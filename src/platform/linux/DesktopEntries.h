#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessline::platform::desktop {

// The applications' desktop entries (freedesktop.org `.desktop` files under applications/ in the
// XDG data directories), as far as naming a window's application needs them: which entry
// belongs to a window class, and its localised Name.
//
// A window belongs to the entry whose StartupWMClass equals its WM_CLASS class, ignoring ASCII
// case; failing that, to the entry whose desktop-file ID ("org.gnome.Nautilus" for
// applications/org.gnome.Nautilus.desktop, "kde-konsole" for applications/kde/konsole.desktop)
// equals the class, ignoring case. The same ID in an earlier directory hides the later ones;
// an entry marked Hidden is deleted, NoDisplay ones still name their windows.
// A loaded set is a snapshot: load again to see files added since.
class DesktopEntries {
 public:
  // From the environment: XDG_DATA_HOME (or ~/.local/share), then XDG_DATA_DIRS (or
  // /usr/local/share:/usr/share); the message locale from LC_ALL, LC_MESSAGES or LANG.
  static DesktopEntries load();
  // From these data directories, most important first, for a POSIX locale name
  // ("de_CH.UTF-8@euro"; empty or "C": untranslated names only).
  static DesktopEntries load(const std::vector<std::string>& dataDirectories, std::string_view locale);

  // The Name of the entry a window of class `windowClass` belongs to; none when no entry does.
  std::optional<std::string> nameFor(std::string_view windowClass) const;

 private:
  struct Entry {
    std::string name;
    std::string startupWMClass;  // folded to lower case
  };

  std::map<std::string, Entry> byID_;  // IDs folded to lower case
};

}  // namespace tessline::platform::desktop
