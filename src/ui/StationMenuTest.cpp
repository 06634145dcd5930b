/*
 * Builds the tray menu over a Host made of fakes, reads its entries back as plain values and
 * triggers them by their text. Two queues are at work: `items()` and `action()` deliver the Qt
 * events before they look at the menu, while the host's own work waits on `fakes.loop`, which a
 * test runs itself where an action finishes later. The fixture owns the QMenu that StationMenu
 * fills and counts the calls of the two callbacks. The table tests further down need no menu; they
 * check the filters for text and addresses from outside.
 */
#include "ui/StationMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/HostTestFixture.h"
#include "pairing/CredentialStore.h"
#include "ui/TestApplication.h"
#include "ui/UntrustedText.h"
#include "ui/WebAddress.h"

namespace tessline::ui {
namespace {

using host::SourceKind;

// Stands in for the browser: the addresses the desktop was asked to open.
class Browser : public QObject {
  Q_OBJECT

 public:
  // Qt calls the handler by its slot name, so "open" must match the slot below. The schemes the
  // menu has to refuse are registered too: an address that slipped through would land in `opened`
  // and be counted instead of reaching the desktop.
  Browser() {
    for (const char* scheme : {"http", "https", "file", "javascript", "tessline"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
  // URL handlers are global to the process, so every scheme registered above is given back here;
  // the two lists must stay the same.
  ~Browser() override {
    for (const char* scheme : {"http", "https", "file", "javascript", "tessline"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  std::vector<std::string> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// An item as the menu shows it: its text, and whether it can be chosen, checked, or is a line.
struct Item {
  std::string text;
  // The defaults describe an ordinary entry, so expected lists give just a text for those, and
  // `{"Offline", false}` means a disabled line.
  bool enabled = true;
  bool checked = false;
  // Compares all three fields, so matching a list of items also checks which are disabled and
  // which carry a check mark.
  bool operator==(const Item&) const = default;
};
// googletest prints items through this operator when a comparison fails, for example `"Offline"
// disabled`. It is found by argument lookup and so has to stay in the namespace of Item.
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << '"' << item.text << '"' << (item.enabled ? "" : " disabled") << (item.checked ? " checked" : "");
}
// `items()` puts this constant in place of a real separator, so a separator's own text and enabled
// state never enter a comparison.
const Item separator{"---"};

class StationMenuTest : public host::testing::HostTest {
 protected:
  // A QMenu is a widget and needs the application object first, which is why it is made in the
  // body and not in a member initializer.
  StationMenuTest() {
    ensureTestApplication();
    menuOwner = std::make_unique<QMenu>();
  }
  // StationMenu holds a plain pointer to the menu and expects it to live longer, so the station
  // goes first.
  ~StationMenuTest() override {
    station.reset();
    menuOwner.reset();
  }

  // Makes a host only when there is none, so a test can first seed the stores or bring a session
  // live. A test that wants a second menu resets `station` beforehand; otherwise the new one would
  // be built on the same QMenu while the old one still existed.
  void makeMenu() {
    if (!host) makeHost();
    station = std::make_unique<StationMenu>(host, menuOwner.get(), StationMenu::Actions{[this] { ++opened; }, [this] { ++quits; }});
  }
  std::vector<Item> items() {
    // Lets anything queued on the Qt loop, such as a deferred rebuild, happen before the actions
    // are read. It does not run `fakes.loop`.
    QApplication::processEvents();
    std::vector<Item> shown;
    for (QAction* action : menuOwner->actions())
      shown.push_back(action->isSeparator() ? separator
                                            : Item{action->text().toStdString(), action->isEnabled(), action->isChecked()});
    return shown;
  }
  // A viewer of the editor's window, titled `title` by whoever made it, and the menu made while
  // it watches; no viewer when the session did not come live (and no menu then).
  std::shared_ptr<platform::fake::FakeConnection> shareEditorTitled(const std::string& title) {
    auto window = editorWindow();
    window.title = title;
    // The titled window has to be the content on offer before the session starts, since the
    // session picks its window from there.
    fakes.shareableContent->content.windows = {window};
    auto viewer = liveWindowSession();
    if (viewer) makeMenu();
    return viewer;
  }
  // Finds the first action whose raw text matches exactly, so a title's "&" would have to be given
  // doubled. A rebuild may replace the actions, so tests look an item up again for each use
  // instead of keeping the pointer.
  QAction* action(const std::string& text) {
    QApplication::processEvents();
    for (QAction* candidate : menuOwner->actions())
      if (candidate->text().toStdString() == text) return candidate;
    ADD_FAILURE() << "no item " << text;
    return nullptr;
  }

  std::unique_ptr<QMenu> menuOwner;
  std::unique_ptr<StationMenu> station;
  int opened = 0;
  int quits = 0;
};

TEST_F(StationMenuTest, OfflineListsTheSetUpItems) {
  makeMenu();
  EXPECT_EQ(items(), (std::vector<Item>{{"Offline", false},
                                        {"Open Tessline"},
                                        {"Set up sharing\u2026"},
                                        separator,
                                        {"Check for updates"},
                                        {"Check daily"},
                                        separator,
                                        {"Quit Tessline"}}));
  action("Set up sharing\u2026")->trigger();
  action("Open Tessline")->trigger();
  // Both items lead to the `openWindow` callback: one call for "Set up sharing…" and one for "Open
  // Tessline" make 2.
  EXPECT_EQ(opened, 2);
  action("Check daily")->trigger();
  EXPECT_TRUE(host->checkDaily());
  EXPECT_TRUE(action("Check daily")->isChecked());
}

TEST_F(StationMenuTest, WhileSharingAWindowItShowsTheWindowAndStopsWithTheExpiredCodeText) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  makeMenu();
  EXPECT_EQ(items(), (std::vector<Item>{{"Live session", false},
                                        {"One window \u00B7 View only", false},
                                        {"Editor \u00B7 notes.txt", false},
                                        {"Open Tessline"},
                                        {"Stop sharing"},
                                        separator,
                                        {"Check for updates"},
                                        {"Check daily"},
                                        separator,
                                        {"Quit Tessline"}}));
  action("Stop sharing")->trigger();
  // The end of the session finishes on the fake loop, so it must run before the host's state and
  // detail are read.
  fakes.loop->runUntilIdle();
  EXPECT_FALSE(host->online());
  EXPECT_EQ(host->detail(), "Sharing stopped. Your pairing code has expired.");
  EXPECT_EQ(items().front(), (Item{"Offline", false})) << "rebuilt from the new state";
}

TEST_F(StationMenuTest, WhileSharingADisplayNeitherWindowLineShows) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  makeMenu();
  const auto shown = items();
  // Guards the indexing below. With the phase at 0 and "Open Tessline" at 1, there is no room for
  // the two window lines between them.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], (Item{"Live session", false}));
  EXPECT_EQ(shown[1], Item{"Open Tessline"});
  EXPECT_EQ(shown[2], Item{"Stop sharing"});
}

TEST_F(StationMenuTest, QuitStopsSharingFirst) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  makeMenu();
  action("Quit Tessline")->trigger();
  // The fake loop is not run after the trigger, so the host must already be offline when the
  // action returns, not at some later turn.
  EXPECT_FALSE(host->online()) << "sharing stops before the process ends";
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_EQ(quits, 1);
}

TEST_F(StationMenuTest, ForgetPairedPellixOnlyWithABoundDevice) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  const std::string beta = "FEDCBA9876543210FEDCBA9876543210";
  auto has = [this] {
    for (const Item& item : items())
      if (item.text == "Forget paired Pellix") return true;
    return false;
  };
  // A credential without a device: nothing to forget.
  fakes.secureStore->seed(pairing::remoteCredentialItem(), pairing::RemoteCredential{key, beta, std::nullopt}.write());
  makeMenu();
  EXPECT_FALSE(has());
  // The station shares ownership of the host, so it has to go before `host.reset()` can really end
  // it. The next host then starts on the credential seeded below.
  station.reset();
  host.reset();

  fakes.secureStore->seed(pairing::remoteCredentialItem(),
                          pairing::RemoteCredential{key, beta, pairing::textFingerprint("A1B2C3D4")}.write());
  makeHost();
  makeMenu();
  ASSERT_TRUE(host->remoteCredential() && host->remoteCredential()->device);
  EXPECT_TRUE(has());
  const auto shown = items();
  EXPECT_EQ(shown[2], Item{"Set up sharing\u2026"});
  EXPECT_EQ(shown[3], Item{"Forget paired Pellix"}) << "right after the sharing item";
  action("Forget paired Pellix")->trigger();
  fakes.loop->runUntilIdle();
  // Dereferences the credential on purpose: forgetting removes the device binding and leaves the
  // credential itself in place.
  EXPECT_FALSE(host->remoteCredential()->device) << "the device is no longer bound";
  EXPECT_FALSE(has());
}

TEST_F(StationMenuTest, TitlesFromOutsideMakeNoMnemonic) {
  auto viewer = shareEditorTitled("Fish & Chips\nmenu");
  ASSERT_TRUE(viewer);
  // The line break becomes a blank and the single "&" becomes two, which Qt shows as one literal
  // character.
  EXPECT_EQ(items()[2].text, "Editor \u00B7 Fish && Chips menu");
  // Each "&" is doubled on its own, even within a run: one gives two, two give four.
  EXPECT_EQ(menuText("a&b&&c"), "a&&b&&&&c");
}

// The published property list, in an archive file the check reads and then deletes.
std::string publishedArchive(const std::string& name) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".zip");
  // Two bytes are enough, because the scripted archive reader supplies the contents. The temporary
  // stream closes at the end of this statement, so the file is complete before its path is handed
  // out.
  std::ofstream(path) << "PK";
  return path.string();
}
// `version` becomes the build number that the menu reports: "8" leads to "Mac build 8 is
// available."
Bytes infoList(const std::string& version) {
  return toBytes(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.harborlanterns.corvidale.host</string>"
      "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n");
}

TEST_F(StationMenuTest, TheUpdateItemReadsCheckingAndIsDisabledWhileACheckRuns) {
  makeMenu();
  action("Check for updates")->trigger();
  fakes.loop->runUntilIdle();
  // The request stays unanswered until `complete` below, which holds the check in its running
  // state while the menu is read.
  ASSERT_EQ(fakes.downloader->requests().size(), 1u);
  const auto running = items();
  ASSERT_GE(running.size(), 5u);
  // Index 4 follows the phase, "Open Tessline", the set-up item and the separator.
  EXPECT_EQ(running[4], (Item{"Checking\u2026", false}));

  // The published build is newer: the note, then the download item.
  fakes.archiveReader->script({infoList("8")});
  platform::DownloadedFile file;
  file.path = publishedArchive("station-menu-update");
  file.httpResponse = true;
  file.status = 200;
  file.requested = {"https", "downloads.example.com"};
  file.final = file.requested;
  ASSERT_TRUE(fakes.downloader->complete(std::move(file)));
  fakes.loop->runUntilIdle();
  EXPECT_EQ(items(), (std::vector<Item>{{"Offline", false},
                                        {"Open Tessline"},
                                        {"Set up sharing\u2026"},
                                        separator,
                                        {"Check for updates"},
                                        {"Check daily"},
                                        {"Mac build 8 is available.", false},
                                        {"Download Mac update"},
                                        separator,
                                        {"Quit Tessline"}}));

  // It opens the published address in the browser, and only while that is a web address.
  Browser browser;
  action("Download Mac update")->trigger();
  EXPECT_EQ(browser.opened, (std::vector<std::string>{"https://downloads.example.com/Corvidale-Mac.zip"}));
  // Each address replaces the stored one while the item is still offered. The Browser handles
  // these schemes as well, so a wrongly opened one would raise the count above 1.
  for (const std::string address : {"file:///etc/passwd", "javascript:alert(1)", "tessline://open"}) {
    fakes.defaults->set("updates.url", address);
    action("Download Mac update")->trigger();
  }
  EXPECT_EQ(browser.opened.size(), 1u) << "nothing but http and https reaches the browser";
}

TEST(WebAddress, OnlyAbsoluteHttpAndHttpsAddressesWithAHostAreLinks) {
  const struct {
    std::string address;
    std::optional<std::string> link;
  } cases[] = {
      {"https://downloads.example.com/Corvidale-Mac.zip", "https://downloads.example.com/Corvidale-Mac.zip"},
      {"http://downloads.example.com/a.zip", "http://downloads.example.com/a.zip"},
      {"HTTPS://Downloads.Example.com/a.zip", "https://downloads.example.com/a.zip"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://downloads.example.com/a.zip", std::nullopt},
      {"https:///no-host", std::nullopt},
      {"/Corvidale-Mac.zip", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto link = webAddress(c.address);
    // Both sides become optional strings, so a refused address compares equal to `nullopt` and an
    // accepted one is compared in its normalized form, with scheme and host in lower case.
    EXPECT_EQ(link ? std::optional<std::string>(link->toString().toStdString()) : std::nullopt, c.link) << c.address;
  }
}

TEST(UntrustedLine, DropsDirectionControlsAndFlattensLineBreaks) {
  // Each break character gives its own blank, so "\r\n" turns into two. Embeddings, overrides and
  // isolates vanish without a blank, while the right-to-left mark U+200F is kept.
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"right-to-left override", "Anna\u202E3pm.exe", "Anna3pm.exe"},
      {"every embedding and override", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "abcdef"},
      {"every isolate", "a\u2066b\u2067c\u2068d\u2069e", "abcde"},
      {"line breaks and tabs", "one\ntwo\r\nthree\tfour\u2028five\u2029six", "one two  three four five six"},
      {"marks and other scripts stay", "\u05E9\u05DC\u05D5\u05DD\u200F \u00E9t\u00E9", "\u05E9\u05DC\u05D5\u05DD\u200F \u00E9t\u00E9"},
      {"markup is text", "<b>x</b> &amp;", "<b>x</b> &amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(untrustedLine(c.text).toStdString(), c.shown) << c.what;
}

TEST_F(StationMenuTest, AWindowTitleCannotTurnTheMenuTextAround) {
  auto viewer = shareEditorTitled("\u202Etxt.sdrawkcab\u2066 & more\u2069");
  ASSERT_TRUE(viewer);
  // The override and the isolates are dropped and the letters stay in their stored order, so
  // "txt.sdrawkcab" reads as it was written; the "&" is doubled in the same pass.
  EXPECT_EQ(items()[2].text, "Editor \u00B7 txt.sdrawkcab && more");
}

}  // namespace
}  // namespace tessline::ui

#include "StationMenuTest.moc"
