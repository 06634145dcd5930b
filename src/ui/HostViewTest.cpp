/*
 * Runs a real HostView over a Host built on the fixture's fakes, and checks that widgets and Host
 * agree after each kind of user action. A test sets up the fakes, opens the window with makeView,
 * then clicks or chooses through widgets looked up by object name. The helpers pump after acting,
 * because loading sources is posted work whose results reach the widgets later. One button,
 * mainAction, carries the main flow: the first click loads displays or windows, the next starts
 * sharing, the one after that stops it.
 */
#include "ui/HostView.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "host/HostTestFixture.h"
#include "pairing/AccountApproval.h"
#include "pairing/DeviceKey.h"
#include "protocol/DeviceProof.h"
#include "ui/ActionKey.h"
#include "ui/PlainLabel.h"
#include "ui/TestApplication.h"

namespace tessline::ui {
namespace {

using host::Access;
using host::Host;
using host::SourceKind;

// The host, the fakes, the listener and the message helpers come from the base fixture; this class
// adds the window and the ways to operate it. A test that needs special fakes sets them before
// makeView, since that call may also create the host.
class HostViewTest : public host::testing::HostTest {
 protected:
  // Qt requires the application object to exist before the first widget is constructed.
  HostViewTest() { ensureTestApplication(); }
  // Destroys the window while the base fixture's host and fakes are still whole; the base
  // destructor runs after this body.
  ~HostViewTest() override { view.reset(); }

  // Keeps a host the test has already made, so settings applied to it beforehand are what the
  // window first draws. The returned reference is valid until `view` is reset or makeView is
  // called again.
  HostView& makeView() {
    if (!host) makeHost();
    view = std::make_unique<HostView>(host, QStringLiteral("Studio"));
    view->resize(560, 730);
    view->show();
    return *view;
  }
  // Lets the window's posted tasks (loading sources) and the host's loop run.
  void pump() {
    // Qt events and the host's loop can each queue work for the other, so a single pass over both
    // could leave the last step undone. Three rounds carry such a chain through without waiting on
    // real time; a longer chain would need more rounds.
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      fakes.loop->runUntilIdle();
    }
  }
  // Searches the whole widget tree below the window by object name, and matches only if the widget
  // is a T. A miss records a failure and returns null without ending the test, so a chained call
  // such as find(name)->isEnabled() relies on the name existing.
  template <class T = QWidget>
  T* find(const char* name) const {
    T* found = view->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  // Visible relative to the window: a widget inside a hidden panel or collapsed group counts as
  // not shown even if it was not hidden itself. The answer does not depend on the window being on
  // screen.
  bool shown(const char* name) const { return find(name)->isVisibleTo(view.get()); }
  QString mainAction() const { return find<QPushButton>("mainAction")->text(); }
  bool mainActionEnabled() const { return find<QPushButton>("mainAction")->isEnabled(); }
  // Qt's click() does nothing on a disabled button but does work on a hidden one, so a test that
  // needs the button visible has to check that separately.
  void click(const char* name) {
    find<QAbstractButton>(name)->click();
    pump();
  }
  // Mimics a user's choice. Setting the index from code does not emit activated(), which Qt
  // reserves for user interaction, so the signal is sent by hand after the index is in place.
  void chooseIn(const char* menuName, int index) {
    auto* menu = find<QComboBox>(menuName);
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
    pump();
  }
  // The window's share-source segment with the given title.
  void chooseSource(const QString& title) {
    // The title has to match exactly; with no match nothing is clicked and no failure is recorded
    // here.
    for (auto* segment : find("shareSource")->findChildren<QPushButton*>())
      if (segment->text() == title) segment->click();
    pump();
  }

  // Sharing on the Apple Account route with a viewer connected that has not yet proved a key.
  std::shared_ptr<host::testing::FakeConnection> accountViewer() {
    // The route is set first because it is fixed once sharing is on, then sources are loaded, then
    // listening starts. Returns null if no listener came up, so callers assert the result before
    // using it.
    host->setAccess(Access::account);
    loadSources();
    listener = startListening();
    return listener ? connectViewer(*listener) : nullptr;
  }
  // The viewer proves `key` under `name`: it then waits for the user's answer.
  void prove(host::testing::FakeConnection& viewer, const pairing::DeviceKey& key, const std::string& name) {
    // Expects exactly one challenge to have reached the viewer. The signature is made over that
    // challenge's nonce, so it has to be read before the answer can be built. A failed ASSERT
    // leaves just this helper, not the calling test, which is why tests check the approval panel
    // afterwards.
    const auto challenges = received(viewer, host::testing::MessageKind::proof);
    ASSERT_EQ(challenges.size(), 1u);
    const auto challenge = protocol::DeviceProof::read(challenges.front().payload);
    ASSERT_TRUE(challenge && challenge->nonce);
    protocol::DeviceProof proof;
    proof.publicKey = key.publicKey();
    proof.signature = key.sign(pairing::proofMessage(*challenge->nonce));
    proof.name = name;
    send(viewer, host::testing::MessageKind::proof, *proof.write());
    pump();
  }

  // Empty until makeView. The window holds its own shared reference to the host.
  std::unique_ptr<HostView> view;
};

TEST_F(HostViewTest, WindowModeAsksToLoadThenNeedsAChosenWindow) {
  makeView();
  EXPECT_EQ(mainAction(), "Load displays");
  chooseSource("One window");
  EXPECT_EQ(host->sourceKind(), SourceKind::window);
  EXPECT_TRUE(shown("windowNote"));
  EXPECT_EQ(find<QLabel>("windowNote")->text(), "Only the chosen window is shared. Mac sound and remote control are off.");
  EXPECT_FALSE(find("sharedWindow")->isVisibleTo(view.get())) << "no windows loaded yet";
  EXPECT_EQ(mainAction(), "Load windows");

  click("mainAction");
  ASSERT_FALSE(host->windows().empty());
  auto* windows = find<QComboBox>("sharedWindow");
  EXPECT_TRUE(windows->isVisibleTo(view.get()));
  // Row 0 is a prompt, not a window, so the first loaded window sits at row 1.
  EXPECT_EQ(windows->itemText(0), QString::fromUtf8("Choose a window\u2026"));
  EXPECT_EQ(windows->itemText(1), "Editor \u00B7 notes.txt");
  EXPECT_EQ(mainAction(), "Share window");
  EXPECT_EQ(find<QPushButton>("refreshAction")->text(), "Refresh windows");
  EXPECT_EQ(windows->currentIndex(), 0);
  EXPECT_FALSE(mainActionEnabled()) << "\"Choose a window…\" is shown";

  chooseIn("sharedWindow", 1);
  EXPECT_EQ(host->selectedWindowID(), kWindow);
  EXPECT_TRUE(mainActionEnabled());
  // Going back to the prompt row clears the Host's selection instead of keeping the last window,
  // and the main action is disabled again.
  chooseIn("sharedWindow", 0);
  EXPECT_FALSE(host->selectedWindowID());
  EXPECT_FALSE(mainActionEnabled());
}

TEST_F(HostViewTest, WhileOnlineTheChoicesAreFixedAndOnlyStopSharingIsOffered) {
  makeView();
  click("mainAction");  // Load displays
  EXPECT_EQ(mainAction(), "Start sharing");
  EXPECT_TRUE(shown("refreshAction"));
  click("mainAction");
  ASSERT_TRUE(host->online());
  // The choosers are disabled as whole widgets while online; after stopping they must come back
  // without a new window.
  EXPECT_FALSE(find("shareSource")->isEnabled());
  EXPECT_FALSE(find("display")->isEnabled());
  EXPECT_FALSE(find("route")->isEnabled());
  EXPECT_EQ(mainAction(), "Stop sharing");
  EXPECT_FALSE(shown("refreshAction"));

  click("mainAction");
  EXPECT_FALSE(host->online());
  EXPECT_EQ(host->detail(), "Sharing stopped. Your pairing code has expired.");
  EXPECT_TRUE(find("shareSource")->isEnabled());
  EXPECT_TRUE(find("route")->isEnabled());
}

TEST_F(HostViewTest, TrustedDevicesAreListedInTheOrderOfTheirKeys) {
  // Names and keys sort in opposite orders, so the two can be told apart: by key the list is A-key
  // (Zoe), B-key (Anna), while by name Anna would come first.
  fakes.defaults->set("account.devices", platform::Defaults::TextMap{{"B-key", "Anna's iPad"}, {"A-key", "Zoe's iPhone"}});
  makeView();
  host->setAccess(Access::account);
  pump();
  std::vector<QString> names, keys;
  // findChildren returns siblings in the order they were added to their parent, which stands here
  // for the order of the rows.
  for (QWidget* row : find("trustedDevices")->findChildren<QWidget*>(QStringLiteral("trustedDevice"))) {
    keys.push_back(row->property("deviceKey").toString());
    names.push_back(row->findChild<PlainLabel*>(QStringLiteral("deviceName"))->text());
  }
  EXPECT_EQ(keys, (std::vector<QString>{"A-key", "B-key"}));
  EXPECT_EQ(names, (std::vector<QString>{"Zoe's iPhone", "Anna's iPad"})) << "by key, not by name";
}

TEST_F(HostViewTest, TheTailscaleTextsBeforeDuringAndAfterThePass) {
  fakes.networkState->addAddress("tailscale0", "100.101.102.103", true, true);
  makeView();
  EXPECT_FALSE(shown("tailscaleHint")) << "another route";
  host->setAccess(Access::tailscale);
  click("mainAction");  // Load displays
  // Before sharing: the hint and the download link.
  EXPECT_TRUE(shown("tailscaleHint"));
  EXPECT_TRUE(shown("getTailscale"));
  EXPECT_EQ(find<QPushButton>("getTailscale")->text(), "Get Tailscale for Mac");
  EXPECT_FALSE(shown("passExpires"));
  EXPECT_EQ(find<QLabel>("routeLabel")->text(), "Tailscale");

  // Sharing, no pass yet: nothing.
  click("mainAction");
  ASSERT_TRUE(host->online());
  // Being online is not enough for a pass: it appears once the listener is ready. This check makes
  // sure the middle stage is really the one being tested.
  ASSERT_FALSE(host->awayPass());
  EXPECT_FALSE(shown("tailscaleHint"));
  EXPECT_FALSE(shown("getTailscale"));
  EXPECT_FALSE(shown("passExpires"));

  // The pass: its expiry replaces them.
  fakes.network->lastListener()->becomeReady(kPort);
  pump();
  ASSERT_TRUE(host->awayPass());
  EXPECT_TRUE(shown("passExpires"));
  EXPECT_TRUE(find<QLabel>("passExpires")->text().startsWith("Tailscale pass expires "));
  // Compares lengths so that some text must follow the prefix, without tying the test to a date
  // format or locale.
  EXPECT_GT(find<QLabel>("passExpires")->text().size(), QString("Tailscale pass expires ").size()) << "with the date";
  EXPECT_FALSE(shown("tailscaleHint"));
  EXPECT_FALSE(shown("getTailscale"));
}

TEST_F(HostViewTest, ThePairingPanelShowsTheServiceNameAndKeyOnlyOnNearbyAndHidesTheKeyAgain) {
  attachHotspot();
  makeView();
  click("mainAction");  // Load displays
  EXPECT_FALSE(shown("pairingPanel"));
  click("mainAction");  // Start sharing
  startListening();
  pump();
  ASSERT_FALSE(host->pairingCode().empty());
  EXPECT_TRUE(shown("pairingPanel"));
  EXPECT_TRUE(shown("pairingQr"));
  EXPECT_EQ(find<QLabel>("pairingQr")->accessibleName(), "Session pairing QR code");
  EXPECT_TRUE(shown("serviceName"));
  EXPECT_EQ(find<QLabel>("serviceName")->text().toStdString(), host->serviceName());
  EXPECT_EQ(find<QPushButton>("keyToggle")->text(), "Show manual key");
  EXPECT_FALSE(shown("pairingKey"));
  click("keyToggle");
  EXPECT_TRUE(shown("pairingKey"));
  EXPECT_EQ(find<QLabel>("pairingKey")->text().toStdString(), host->key());
  EXPECT_EQ(find<QPushButton>("keyToggle")->text(), "Hide manual key");

  // The key is still revealed when sharing stops. The later checks therefore show that `reveal`
  // itself was reset, not merely that the panel around the key was hidden.
  click("mainAction");  // Stop sharing
  EXPECT_FALSE(shown("pairingPanel"));
  click("mainAction");  // Start sharing again
  startListening();
  pump();
  EXPECT_TRUE(shown("pairingPanel"));
  EXPECT_FALSE(view->reveal());
  EXPECT_FALSE(shown("pairingKey")) << "a new run starts with the key hidden";

  // USB: the code alone.
  click("mainAction");
  // The route is changed between runs, while sharing is off. The displays are still loaded, so the
  // next click starts sharing at once.
  host->setAccess(Access::usb);
  click("mainAction");
  startListening();
  pump();
  ASSERT_TRUE(host->online());
  ASSERT_FALSE(host->pairingCode().empty());
  EXPECT_TRUE(shown("pairingPanel"));
  EXPECT_FALSE(shown("serviceName"));
  EXPECT_FALSE(shown("keyToggle"));
  EXPECT_FALSE(shown("pairingKey"));
}

TEST_F(HostViewTest, TheControlPermissionNoteNeverShowsWithAWindowSource) {
  // The expected notes follow from mode and permission: view only gives the view-only note,
  // control without the permission gives the accessibility note, and control with it gives
  // neither.
  struct Case {
    const char* name;
    Host::Mode mode;
    bool trusted;
    bool viewOnlyNote;
    bool accessibilityNote;
  };
  const Case cases[] = {
      {"view only", Host::Mode::viewOnly, true, true, false},
      {"control without accessibility", Host::Mode::control, false, false, true},
      {"control with accessibility", Host::Mode::control, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.accessibility->setTrusted(c.trusted);
    // Made explicitly in each round, after the permission is set and before the mode is. makeView
    // then keeps this host instead of creating one.
    makeHost();
    host->setDisplayControlMode(c.mode);
    makeView();
    pump();
    EXPECT_EQ(shown("viewOnlyNote"), c.viewOnlyNote);
    EXPECT_EQ(shown("accessibilityNote"), c.accessibilityNote);
    chooseSource("One window");
    EXPECT_FALSE(shown("viewOnlyNote"));
    EXPECT_FALSE(shown("accessibilityNote"));
    // Closes the window before the next round replaces the host it was drawn from.
    view.reset();
  }
}

TEST_F(HostViewTest, BecomingActiveRefreshesTheControlStatus) {
  makeView();
  EXPECT_FALSE(shown("accessibilityNote"));
  // Changing the fake alone does not update the window; the Host has to read the permission again,
  // which activation triggers.
  fakes.accessibility->setTrusted(false);  // revoked while the window was in the background
  QEvent activate(QEvent::WindowActivate);
  // Delivered directly and synchronously to the view, so the test does not depend on the window
  // system giving it focus.
  QApplication::sendEvent(view.get(), &activate);
  pump();
  EXPECT_FALSE(host->accessibilityGranted());
  EXPECT_TRUE(shown("accessibilityNote"));
}

TEST_F(HostViewTest, TheSettingsGroupFollowsTheSourceAndIsFixedWhileOnline) {
  makeView();
  auto* toggle = find<QToolButton>("optionsToggle");
  EXPECT_EQ(toggle->text(), "Picture, sound and privacy");
  EXPECT_FALSE(shown("options")) << "collapsed in a new window";
  toggle->click();
  pump();
  EXPECT_TRUE(shown("options"));
  for (const char* row : {"quality", "displayControlMode", "allowsDisplayResize", "useCurtain", "shareSound"})
    EXPECT_TRUE(shown(row)) << row;
  EXPECT_FALSE(shown("lockAfterCurtain")) << "only with the curtain on";
  find<QCheckBox>("useCurtain")->click();
  pump();
  EXPECT_TRUE(host->useCurtain());
  EXPECT_TRUE(shown("lockAfterCurtain"));
  find<QCheckBox>("useCurtain")->click();
  pump();
  EXPECT_FALSE(shown("lockAfterCurtain"));

  click("mainAction");  // Load displays
  click("mainAction");  // Start sharing
  ASSERT_TRUE(host->online());
  for (const char* row : {"allowsDisplayResize", "useCurtain", "shareSound"})
    EXPECT_FALSE(find(row)->isEnabled()) << row;
  // The segments are checked one by one, since it is the buttons that must refuse a click.
  for (auto* segment : find("quality")->findChildren<QPushButton*>()) EXPECT_FALSE(segment->isEnabled());
  EXPECT_TRUE(find("displayControlMode")->isEnabled()) << "takes effect at once";
  click("mainAction");

  // The group is still expanded from the earlier toggle click, and the quality row stays visible
  // to prove it. The other rows are thus hidden by the source, not by a collapsed group.
  chooseSource("One window");
  EXPECT_EQ(toggle->text(), "Picture quality");
  EXPECT_TRUE(shown("quality"));
  for (const char* row : {"displayControlMode", "allowsDisplayResize", "useCurtain", "lockAfterCurtain", "shareSound"})
    EXPECT_FALSE(shown(row)) << row;
}

TEST_F(HostViewTest, AnotherDisplayTurnsResizingOff) {
  fakes.displays->addDisplay(kSecondDisplay, {1512, 0, 1920, 1080}, 1);
  fakes.displays->names[kSecondDisplay] = "Studio Display";
  // The second display has to be in the shareable content as well as in the displays fake, which
  // supplies its name for the menu.
  fakes.shareableContent->content.displays = {{kDisplay}, {kSecondDisplay}};
  makeView();
  click("mainAction");
  find<QToolButton>("optionsToggle")->click();
  find<QCheckBox>("allowsDisplayResize")->click();
  pump();
  // Resizing must be on before the switch, or finding it off afterwards would prove nothing.
  ASSERT_TRUE(host->allowsDisplayResize());
  auto* displays = find<QComboBox>("display");
  // Two displays give two rows: unlike the window menu, this one has no prompt row, so row 1 is
  // the second display.
  ASSERT_EQ(displays->count(), 2);
  EXPECT_EQ(displays->itemText(1), "Studio Display");
  chooseIn("display", 1);
  EXPECT_EQ(host->selected(), kSecondDisplay);
  EXPECT_FALSE(host->allowsDisplayResize());
  EXPECT_FALSE(find<QCheckBox>("allowsDisplayResize")->isChecked());
}

TEST_F(HostViewTest, UntrustedTextsArePlainCutAndKeepTheLayout) {
  const std::string markup = "<b>Bold</b> <img src=x onerror=1> &amp; <a href='x'>link</a>";
  const std::string huge(10000, 'W');
  fakes.defaults->set("account.devices", platform::Defaults::TextMap{{"A", markup}, {"B", huge}});
  auto window = editorWindow();
  // Mixes a right-to-left override and mark with both kinds of line break, \n and \r\n.
  window.title = "\u202Ereversed\u200F title\nsecond line\r\nthird";
  fakes.shareableContent->content.windows = {window};
  makeView();
  // Measured before the long names and the title are on show, as the baseline for the width check.
  // The larger of this and 560, the width makeView sets, is the limit.
  const QSize before = view->minimumSizeHint();
  host->setAccess(Access::account);
  chooseSource("One window");
  click("mainAction");  // Load windows
  chooseIn("sharedWindow", 1);
  pump();
  EXPECT_LE(view->minimumSizeHint().width(), std::max(before.width(), 560)) << "no text widens the window";

  std::vector<PlainLabel*> names;
  for (QWidget* row : find("trustedDevices")->findChildren<QWidget*>(QStringLiteral("trustedDevice")))
    names.push_back(row->findChild<PlainLabel*>(QStringLiteral("deviceName")));
  ASSERT_EQ(names.size(), 2u);
  // text() gives back the full string, while shownLines() gives what is drawn after cleaning and
  // cutting. The 10000 W's thus stay whole in one and end in an ellipsis in the other.
  EXPECT_EQ(names[0]->text().toStdString(), markup) << "shown as it is, never as markup";
  ASSERT_EQ(names[0]->shownLines().size(), 1u);
  EXPECT_TRUE(names[0]->shownLines()[0].startsWith("<b>Bold</b>"));
  ASSERT_EQ(names[1]->shownLines().size(), 1u);
  EXPECT_LT(names[1]->shownLines()[0].size(), 1000);
  EXPECT_TRUE(names[1]->shownLines()[0].endsWith(QChar(0x2026))) << "cut with an ellipsis";

  auto* source = find<PlainLabel>("stationSource");
  ASSERT_EQ(source->shownLines().size(), 1u) << "one line, however many breaks the title has";
  EXPECT_FALSE(source->shownLines()[0].contains('\n'));
  EXPECT_FALSE(find<QComboBox>("sharedWindow")->itemText(1).contains('\n'));

  // Every label that shows such text is plain.
  for (QLabel* label : view->findChildren<QLabel*>())
    if (!label->text().isEmpty()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(HostViewTest, TheApprovalPanelNamesTheDeviceAsPlainTextAndAllowAdmitsIt) {
  makeView();
  auto viewer = accountViewer();
  ASSERT_TRUE(viewer);
  pump();
  EXPECT_FALSE(shown("approvalPanel"));
  const std::string name = "<b>Anna</b>\u202E\u2066s iPhone\nX";
  prove(*viewer, *pairing::DeviceKey::generate(), name);
  ASSERT_TRUE(shown("approvalPanel"));
  auto* question = find<PlainLabel>("approvalText");
  EXPECT_EQ(question->text().toStdString(), "Allow " + name + " to connect?") << "the name as it came";
  // Joined with spaces so that the result does not depend on where the question wraps. The two
  // direction controls vanish without a gap, giving "</b>s", and the line break before X reads as
  // a space.
  const QString drawn = question->shownLines().join(u' ');
  EXPECT_TRUE(drawn.startsWith(QStringLiteral("Allow <b>Anna</b>s iPhone X"))) << drawn.toStdString();
  EXPECT_FALSE(drawn.contains(QChar(0x202E)) || drawn.contains(QChar(0x2066))) << "no control turns the text around";

  click("allow");
  EXPECT_TRUE(host->paired());
  EXPECT_FALSE(shown("approvalPanel"));
  EXPECT_EQ(host->trustedDevices().size(), 1u);
  click("decline");  // a late click on the hidden panel: the session stays
  EXPECT_TRUE(host->paired());
  EXPECT_FALSE(viewer->cancelled());
}

TEST_F(HostViewTest, DeclineRefusesTheAskingDeviceAndDoesNothingWhenNoneAsks) {
  makeView();
  auto viewer = accountViewer();
  ASSERT_TRUE(viewer);
  // The viewer is connected but has proved no key, so there is no question to refuse and the
  // connection must survive.
  click("decline");  // connected, but nothing asked yet
  EXPECT_FALSE(viewer->cancelled());
  EXPECT_EQ(host->phase(), "Ready to pair");

  prove(*viewer, *pairing::DeviceKey::generate(), "Anna\u2019s iPhone");
  ASSERT_TRUE(shown("approvalPanel"));
  click("decline");
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_FALSE(host->paired());
  EXPECT_FALSE(shown("approvalPanel"));
  // A refused key is not remembered; allowing a device is what adds it to the list.
  EXPECT_TRUE(host->trustedDevices().empty());
  EXPECT_TRUE(host->online()) << "sharing goes on for the next device";
}

// The chosen segment of a two-segment control must stand out from the other in both schemes:
// the style darkens a checked button's fill by a tenth, which shows on the light panel and all
// but vanishes on the dark one.
TEST_F(HostViewTest, TheChosenSegmentStandsOutInLightAndDark) {
  makeView();
  click("optionsToggle");  // the picture quality control is in the settings group
  const struct {
    const char* control;
    const char* segments[2];
  } controls[] = {{"shareSource", {"Entire display", "One window"}}, {"quality", {"Balanced", "Sharp"}}};
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    view->setDarkScheme(dark);
    for (const auto& control : controls) {
      // Each segment takes its turn as the chosen one, so two schemes, two controls and two
      // segments give eight comparisons.
      for (const char* chosen : control.segments) {
        SCOPED_TRACE(chosen);
        for (auto* segment : find(control.control)->findChildren<QPushButton*>())
          if (segment->text() == QLatin1String(chosen)) segment->click();
        pump();
        QColor chosenFill, otherFill;
        for (auto* segment : find(control.control)->findChildren<QPushButton*>()) {
          // Confirms that exactly the clicked segment is checked, so that both colours below get
          // filled in.
          ASSERT_EQ(segment->isChecked(), segment->text() == QLatin1String(chosen));
          // Inside the frame, at mid height, before the title: the fill alone.
          const QImage picture = segment->grab().toImage();
          (segment->isChecked() ? chosenFill : otherFill) = picture.pixelColor(2, picture.height() / 2);
        }
        // Sum of the three channel differences, from 0 to 765. The limit of 45 equals 15 per
        // channel: darkening a grey of 250 by a tenth gives 3 x 25 = 75 and passes, while a grey
        // of 50 gives 3 x 5 = 15 and fails.
        const int difference = std::abs(chosenFill.red() - otherFill.red()) +
                               std::abs(chosenFill.green() - otherFill.green()) +
                               std::abs(chosenFill.blue() - otherFill.blue());
        EXPECT_GE(difference, 45) << "chosen " << chosenFill.name().toStdString() << ", other "
                                  << otherFill.name().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace tessline::ui
