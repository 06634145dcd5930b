/*
 * Checks the host's own state apart from sharing: what it starts with, which settings it reads and
 * stores, how it tells observers of a change, how it runs the update check and how large a picture
 * it allows. The fakes stand for the platform and outlive a single host, so a test can seed stored
 * settings before a launch or make a second host on the same storage. Changes reach the fixture's
 * list through an observer, and several tests compare that list in order.
 */
#include "host/Host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostTestFixture.h"

namespace tessline::host::testing {
namespace {

using Field = Host::Field;
using Mode = Host::Mode;

TEST_F(HostTest, ALaunchWithEmptySettingsStartsFromTheInitialValues) {
  // Set before the launch so that the access reads as not granted. Together with the prompt count
  // at the end this shows that the host only looks at the permission and does not ask for it.
  fakes.accessibility->setTrusted(false);
  makeHost();
  EXPECT_EQ(host->sourceKind(), SourceKind::display);
  EXPECT_TRUE(host->windows().empty());
  EXPECT_TRUE(host->displays().empty());
  EXPECT_FALSE(host->selected());
  EXPECT_FALSE(host->selectedWindowID());
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "Choose Load displays to find the screen you want to share.");
  EXPECT_EQ(host->stopReason(), Host::StopReason::none);
  EXPECT_EQ(host->key(), "");
  EXPECT_EQ(host->serviceName(), "");
  EXPECT_FALSE(host->checkDaily());
  EXPECT_EQ(host->updateNote(), "");
  EXPECT_FALSE(host->newerBuild());
  EXPECT_FALSE(host->checkingUpdate());
  EXPECT_TRUE(host->sharp());
  EXPECT_FALSE(host->allowsDisplayResize());
  EXPECT_FALSE(host->displayRestorePending());
  EXPECT_FALSE(host->shareSound());
  EXPECT_FALSE(host->useCurtain());
  EXPECT_FALSE(host->lockAfterCurtain());
  EXPECT_FALSE(host->accessibilityGranted());
  EXPECT_EQ(host->displayControlMode(), Mode::control);
  EXPECT_FALSE(host->busy());
  EXPECT_FALSE(host->online());
  EXPECT_FALSE(host->paired());
  EXPECT_FALSE(host->approvalName());
  EXPECT_TRUE(host->trustedDevices().empty());
  EXPECT_EQ(host->access(), Access::nearby);
  EXPECT_FALSE(host->relayReady());
  EXPECT_EQ(host->controlStatus(), Host::Status::inactive);
  // A generation exists before the first run already, so it differs from the empty identifier from
  // the start.
  EXPECT_NE(host->generation(), protocol::Uuid());
  EXPECT_EQ(host->pairingCode(), "") << "no code before sharing";
  EXPECT_TRUE(fakes.defaults->writes().empty()) << "a launch writes nothing";
  EXPECT_EQ(fakes.accessibility->promptCount(), 0) << "a launch never prompts";
}

// One stored value and what the host should read from it. A row seeds a single key, so the other
// expected values are those of empty settings.
struct StoredCase {
  const char* name;
  const char* key;
  platform::Defaults::Value stored;
  bool checkDaily;
  Host::TrustedDevices devices;
  Mode mode;
};

class StoredSettingsTest : public HostTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredSettingsTest, AreReadAtLaunchAndAWrongTypeReadsAsTheDefault) {
  // The value has to be in place before makeHost, because the settings are read when the host is
  // made.
  fakes.defaults->seed(GetParam().key, GetParam().stored);
  makeHost();
  EXPECT_EQ(host->checkDaily(), GetParam().checkDaily);
  EXPECT_EQ(host->trustedDevices(), GetParam().devices);
  EXPECT_EQ(host->displayControlMode(), GetParam().mode);
}

// Serves both as the stored map and as the expected result, so the devices have to come back
// unchanged.
const Host::TrustedDevices kDevices{{"BASE64KEY=", "Anna’s iPhone"}};

// The mode rows show two different fallbacks. A text that is not recognised, such as "Control"
// with a capital, gives viewOnly, the mode that allows less. A value that is not text at all
// counts as not set and gives control, the default.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoredSettingsTest,
    ::testing::Values(
        StoredCase{"DailyOn", "updates.daily", true, true, {}, Mode::control},
        StoredCase{"DailyAsText", "updates.daily", std::string("true"), false, {}, Mode::control},
        StoredCase{"DailyAsNumber", "updates.daily", std::int64_t{1}, false, {}, Mode::control},
        StoredCase{"Devices", "account.devices", platform::Defaults::TextMap(kDevices), false, kDevices, Mode::control},
        StoredCase{"DevicesAsList", "account.devices", platform::Defaults::TextList{"a", "b"}, false, {}, Mode::control},
        StoredCase{"DevicesAsText", "account.devices", std::string("a=b"), false, {}, Mode::control},
        StoredCase{"ViewOnly", "sharing.displayControlMode", std::string("viewOnly"), false, {}, Mode::viewOnly},
        StoredCase{"CapitalControl", "sharing.displayControlMode", std::string("Control"), false, {}, Mode::viewOnly},
        StoredCase{"ModeAsNumber", "sharing.displayControlMode", std::int64_t{0}, false, {}, Mode::control}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, AnotherDisplayTurnsResizingOffTheSameOneDoesNot) {
  makeHost();
  host->setSelected(kDisplay);
  host->setAllowsDisplayResize(true);
  // Selecting the same display again is no change, so the permission to resize stays.
  host->setSelected(kDisplay);
  EXPECT_TRUE(host->allowsDisplayResize());
  host->setSelected(kSecondDisplay);
  EXPECT_FALSE(host->allowsDisplayResize());
  host->setAllowsDisplayResize(true);
  // Having no display counts as another choice too, so the permission does not wait for the next
  // display to be selected.
  host->setSelected(std::nullopt);
  EXPECT_FALSE(host->allowsDisplayResize());
}

TEST_F(HostTest, EveryChangeOfAPublishedFieldIsToldOnceWithItsName) {
  makeHost();
  // Sharp starts out true, so this first call is a change and the repeated one below is not.
  host->setSharp(false);
  host->setSharp(false);  // unchanged: silent
  host->setShareSound(true);
  host->setUseCurtain(true);
  host->setLockAfterCurtain(true);
  host->setAccess(Access::usb);
  host->setCheckDaily(true);
  host->setSourceKind(SourceKind::window);
  host->setSelectedWindowID(kWindow);
  // Resizing is still off here, so only the selection is told. The later switch to the second
  // display finds it on and tells both fields, the selection first.
  host->setSelected(kDisplay);
  host->setAllowsDisplayResize(true);
  host->setSelected(kSecondDisplay);
  // Turning "Check daily" on with no successful check yet starts one at once.
  EXPECT_EQ(changes, (std::vector<Field>{Field::sharp, Field::shareSound, Field::useCurtain,
                                         Field::lockAfterCurtain, Field::access, Field::checkDaily,
                                         Field::checkingUpdate, Field::sourceKind, Field::detail, Field::selectedWindowID,
                                         Field::selected, Field::allowsDisplayResize, Field::selected,
                                         Field::allowsDisplayResize}));
}

TEST_F(HostTest, AnObserverHearsUntilItsTokenGoesAndMayLeaveWhileBeingTold) {
  makeHost();
  int heard = 0;
  // Declared before the first observer so that its callback can refer to it. It is empty until the
  // second observer is registered below.
  platform::ObserverToken second;
  platform::ObserverToken first = host->observe([&](Field) {
    ++heard;
    // The callback cancels its own token while it is running, so the host has to cope with its
    // list of observers changing in the middle of telling them.
    first.cancel();   // leaves while being told
    second.cancel();  // and takes another one with it before its turn
  });
  int secondHeard = 0;
  second = host->observe([&](Field) { ++secondHeard; });
  // This change reaches the first observer, which removes both. The second is still due for the
  // same change and must be skipped, and the next change finds neither of them.
  host->setSharp(false);
  host->setSharp(true);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(secondHeard, 0);
  EXPECT_EQ(changes.size(), 2u) << "others are still told";
}

TEST_F(HostTest, RunsTheUpdateCheckOnThePlatformAndPublishesItsNote) {
  makeHost();
  EXPECT_EQ(host->updateAddress(), "https://downloads.example.com/Corvidale-Mac.zip");
  host->checkForUpdates();
  // A check is already running, so this call adds nothing. One request and one pair of
  // checkingUpdate changes are expected below.
  host->checkForUpdates();
  EXPECT_TRUE(host->checkingUpdate());
  fakes.loop->runUntilIdle();
  ASSERT_EQ(fakes.downloader->requests().size(), 1u);
  EXPECT_EQ(fakes.downloader->requests()[0].address, "https://downloads.example.com/Corvidale-Mac.zip");
  // Completing the request with an error takes the check through its failure path: the note is
  // published first, then checkingUpdate goes back to false.
  ASSERT_TRUE(fakes.downloader->complete(Error{"The network is down."}));
  EXPECT_FALSE(host->checkingUpdate());
  EXPECT_EQ(host->updateNote(), "Couldn\u2019t check for updates. Try again when you\u2019re online.");
  EXPECT_FALSE(host->newerBuild());
  EXPECT_EQ(changes, (std::vector<Field>{Field::checkingUpdate, Field::updateNote, Field::checkingUpdate}));

  // The sharing window's activation: off by default, so nothing runs.
  host->dailyUpdateCheck();
  // Lets any work that was queued run first. Without this a request that was only waiting its turn
  // would go unnoticed by the count.
  fakes.loop->runUntilIdle();
  EXPECT_EQ(fakes.downloader->requests().size(), 1u);
}

TEST_F(HostTest, OnlyTheDailyCheckIsStoredAndARestartResetsTheRest) {
  makeHost();
  host->setSharp(false);
  host->setShareSound(true);
  host->setUseCurtain(true);
  host->setLockAfterCurtain(true);
  host->setAllowsDisplayResize(true);
  host->setAccess(Access::usb);
  host->setSourceKind(SourceKind::window);
  host->setCheckDaily(true);
  // Setting the same value again must not write again, hence the single write expected below.
  host->setCheckDaily(true);
  EXPECT_EQ(fakes.defaults->writes().size(), 1u);
  EXPECT_EQ(fakes.defaults->boolValue("updates.daily"), true);

  // The observation belongs to the old host, so it is ended before that host is replaced.
  observation.cancel();
  // The new host is built on the same fakes and therefore finds the stored settings of the first,
  // as after a restart of the program.
  host = Host::make(fakes.bundle());
  // The one value that survives. The others were all changed above, so finding their initial
  // values shows that they were not stored.
  EXPECT_TRUE(host->checkDaily());
  EXPECT_TRUE(host->sharp());
  EXPECT_FALSE(host->shareSound());
  EXPECT_FALSE(host->useCurtain());
  EXPECT_FALSE(host->lockAfterCurtain());
  EXPECT_FALSE(host->allowsDisplayResize());
  EXPECT_EQ(host->access(), Access::nearby);
  EXPECT_EQ(host->sourceKind(), SourceKind::display);
}

TEST_F(HostTest, TheLargestPictureEdgeFollowsQualityAndRoute) {
  makeHost();
  // A new host is sharp and nearby, the one combination in this test that allows 3840. The other
  // routes stop at 2560 even when sharp.
  EXPECT_EQ(host->maxCaptureEdge(), 3840);
  for (Access route : {Access::account, Access::usb, Access::remote, Access::tailscale}) {
    host->setAccess(route);
    EXPECT_EQ(host->maxCaptureEdge(), 2560) << toString(route);
  }
  // The loop has left the route at tailscale. Without sharp the limit is 1280 there, and going
  // back to nearby does not raise it, so quality outweighs the route.
  host->setSharp(false);
  EXPECT_EQ(host->maxCaptureEdge(), 1280);
  host->setAccess(Access::nearby);
  EXPECT_EQ(host->maxCaptureEdge(), 1280);
}

}  // namespace
}  // namespace tessline::host::testing
