#include "ui/StationMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include "host/HostTestFixture.h"
#include "pairing/CredentialStore.h"
#include "ui/TestApplication.h"

namespace tessline::ui {
namespace {

using host::SourceKind;

// An item as the menu shows it: its text, and whether it can be chosen, checked, or is a line.
struct Item {
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << '"' << item.text << '"' << (item.enabled ? "" : " disabled") << (item.checked ? " checked" : "");
}
const Item separator{"---"};

class StationMenuTest : public host::testing::HostTest {
 protected:
  StationMenuTest() {
    ensureTestApplication();
    menuOwner = std::make_unique<QMenu>();
  }
  ~StationMenuTest() override {
    station.reset();
    menuOwner.reset();
  }

  void makeMenu() {
    if (!host) makeHost();
    station = std::make_unique<StationMenu>(host, menuOwner.get(), StationMenu::Actions{[this] { ++opened; }, [this] { ++quits; }, nullptr});
  }
  std::vector<Item> items() {
    QApplication::processEvents();
    std::vector<Item> shown;
    for (QAction* action : menuOwner->actions())
      shown.push_back(action->isSeparator() ? separator
                                            : Item{action->text().toStdString(), action->isEnabled(), action->isChecked()});
    return shown;
  }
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
  EXPECT_FALSE(host->remoteCredential()->device) << "the device is no longer bound";
  EXPECT_FALSE(has());
}

TEST_F(StationMenuTest, TitlesFromOutsideMakeNoMnemonic) {
  auto window = editorWindow();
  window.title = "Fish & Chips\nmenu";
  fakes.shareableContent->content.windows = {window};
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  makeMenu();
  EXPECT_EQ(items()[2].text, "Editor \u00B7 Fish && Chips menu");
  EXPECT_EQ(menuText("a&b&&c"), "a&&b&&&&c");
}

}  // namespace
}  // namespace tessline::ui
