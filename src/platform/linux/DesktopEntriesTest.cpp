/*
 * Checks how desktop entry files turn into the name shown for a window class. Each test writes
 * small .desktop files under a temporary directory, loads them through the fixture and compares
 * what nameFor returns. The files must be written before load is called. Between them the tests
 * cover matching, precedence between data directories, translation and absent directories.
 */
#include "platform/linux/DesktopEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;

class DesktopEntriesTest : public ::testing::Test {
 protected:
  // Writes <data directory>/applications/<relative>.
  void write(const std::string& dataDirectory, const std::string& relative, const std::string& text) {
    // A relative path may hold a folder, such as kde/konsole.desktop, so the parents are made
    // first; ofstream does not create them.
    const fs::path file = fs::path(root()) / dataDirectory / "applications" / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::string root() const { return dir_.path().toStdString(); }
  // The order is the precedence under test: home comes before system, so an entry in home hides
  // its namesake in system.
  DesktopEntries load(std::string_view locale = "C") const {
    return DesktopEntries::load({root() + "/home", root() + "/system"}, locale);
  }

  QTemporaryDir dir_;
};

// Matching ignores case on both routes: Eog meets StartupWMClass=eog, and org.example.viewer meets
// org.example.Viewer.desktop.
TEST_F(DesktopEntriesTest, AWindowClassFindsItsEntryByStartupWMClassThenByFileName) {
  write("system", "org.example.Viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Image Viewer\nStartupWMClass=eog\n");
  write("system", "firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Firefox ESR\n");
  write("system", "kde/konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\n");
  // Named after another class, but claims this one: the claim wins over the file name.
  write("system", "mpv.desktop", "[Desktop Entry]\nType=Application\nName=mpv Media Player\n");
  write("system", "celluloid.desktop",
        "[Desktop Entry]\nType=Application\nName=Celluloid\nStartupWMClass=MPV\n");

  const DesktopEntries entries = load();
  struct Case {
    const char* windowClass;
    // No value means the class must find no entry, which is different from finding one with an
    // empty name.
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"Eog", "Image Viewer"},
      {"org.example.viewer", "Image Viewer"},
      {"Firefox-esr", "Firefox ESR"},
      {"kde-konsole", "Konsole"},
      {"konsole", std::nullopt},  // its ID carries the folder
      {"mpv", "Celluloid"},
      {"XTerm", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& test : cases) EXPECT_EQ(entries.nameFor(test.windowClass), test.name) << test.windowClass;
}

// Hidden=true in home's vlc.desktop counts as a deletion: the lookup gives nothing and does not
// fall through to the system's copy. NoDisplay=true still yields a name, while an entry of
// Type=Link yields none.
TEST_F(DesktopEntriesTest, AnEarlierDirectoryHidesTheSameEntryLaterOnEvenWhenItDeletesIt) {
  write("home", "gedit.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\n");
  write("system", "gedit.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\n");
  write("home", "vlc.desktop", "[Desktop Entry]\nType=Application\nName=VLC\nHidden=true\n");
  write("system", "vlc.desktop", "[Desktop Entry]\nType=Application\nName=VLC media player\n");
  write("system", "settings.desktop", "[Desktop Entry]\nType=Application\nName=Settings\nNoDisplay=true\n");
  write("system", "docs.desktop", "[Desktop Entry]\nType=Link\nName=Documentation\nURL=https://example.org\n");

  const DesktopEntries entries = load();
  EXPECT_EQ(entries.nameFor("gedit"), "My Editor");
  EXPECT_EQ(entries.nameFor("vlc"), std::nullopt);
  EXPECT_EQ(entries.nameFor("settings"), "Settings");
  EXPECT_EQ(entries.nameFor("docs"), std::nullopt);
}

// The file holds a backslash and an s for each space, and two backslashes for one. Names in the
// comment line and in the action group must not be picked up. With no Name[de_DE], de_DE.UTF-8
// falls back to Name[de]; sr_RS.UTF-8@latin drops country and encoding to reach Name[sr@latin].
TEST_F(DesktopEntriesTest, TheNameIsTheBestTranslationForTheLocaleWithEscapesUndone) {
  write("system", "files.desktop",
        "# Name=Commented out\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name = Files\\sand\\sFolders\n"
        "Name[de]=Dateien\n"
        "Name[de_CH]=Dateie\n"
        "Name[sr@latin]=Datoteke\n"
        "Name[fr]=Fichiers \\\\ dossiers\n"
        "\n"
        "[Desktop Action new-window]\n"
        "Name=New Window\n"
        "Name[de]=Neues Fenster\n");
  struct Case {
    const char* locale;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"C", "Files and Folders"},
      {"", "Files and Folders"},
      {"en_US.UTF-8", "Files and Folders"},
      {"de_DE.UTF-8", "Dateien"},
      {"de_CH.UTF-8", "Dateie"},
      {"de_CH", "Dateie"},
      {"sr_RS.UTF-8@latin", "Datoteke"},
      {"fr_FR.UTF-8", "Fichiers \\ dossiers"},
  };
  // The locale is an argument of load, so each case loads the same file afresh.
  for (const Case& test : cases) EXPECT_EQ(load(test.locale).nameFor("files"), test.name) << test.locale;
}

TEST_F(DesktopEntriesTest, MissingDirectoriesGiveNoEntries) {
  EXPECT_EQ(DesktopEntries::load({root() + "/nowhere"}, "C").nameFor("anything"), std::nullopt);
}

}  // namespace
}  // namespace tessline::platform::desktop
