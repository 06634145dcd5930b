/*
 * Drives a Host through a fake viewer and fake system services, and checks what comes back for the
 * viewer's messages. The fixture opens a live display or window session; `send` delivers a
 * message, `producePicture` a captured picture, and `advance` moves the time that stalls and
 * delayed resizes depend on. `received` takes away what has arrived, so a test can empty it first
 * and then see the results of the next step alone. Pictures are told apart by their byte count,
 * such as 2001 and 2002. Settings that must hold from the start are made before the session opens.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "host/HostTestFixture.h"
#include "protocol/DeskReply.h"
#include "texts/Texts.h"

namespace tessline::host::testing {
namespace {

using Mode = Host::Mode;
using nlohmann::json;

// A complete click in the middle of the picture. It carries the `text` key, without which the
// event is not accepted, as the InputWithoutText case shows.
constexpr const char* kClick = R"({"action":"click","x":0.5,"y":0.5,"text":""})";

class HostMessagesTest : public HostTest {};

TEST_F(HostMessagesTest, NextBeforeAnyPictureIsAnsweredByTheFirstPicture) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::next);
  // The request is remembered although there is nothing to send yet.
  EXPECT_TRUE(host->wantsFrame());
  EXPECT_TRUE(received(*viewer, MessageKind::frame).empty());

  producePicture(1111);
  const auto frames = received(*viewer, MessageKind::frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().payload.size(), 1111u);
  // Sending clears both the request and the stored picture, so neither can be used twice.
  EXPECT_FALSE(host->wantsFrame());
  EXPECT_FALSE(host->hasLatestPicture());
}

TEST_F(HostMessagesTest, PicturesBetweenTwoRequestsLeaveOnlyTheNewest) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  producePicture(2001);
  // Replaces the unsent 2001, which is never delivered.
  producePicture(2002);
  EXPECT_TRUE(received(*viewer, MessageKind::frame).empty()) << "sent without a request";
  send(*viewer, MessageKind::next);
  auto frames = received(*viewer, MessageKind::frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().payload.size(), 2002u);

  // One picture per request: the next one waits for the next `next`.
  producePicture(2003);
  producePicture(2004);
  EXPECT_TRUE(received(*viewer, MessageKind::frame).empty());
  // This request takes the waiting 2004. The one after it finds no picture and stays open, which
  // is why 2005 goes out below without a further request.
  send(*viewer, MessageKind::next);
  send(*viewer, MessageKind::next);  // a second request before a new picture asks for one only
  frames = received(*viewer, MessageKind::frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().payload.size(), 2004u);
  producePicture(2005);
  frames = received(*viewer, MessageKind::frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().payload.size(), 2005u);
}

// A viewer that asks every 50 ms and reads nothing holds one picture in writing and one waiting,
// never a backlog; once it reads again it gets the newest. One that reads nothing for the stall
// limit is a lost viewer, and the host offers sharing again.
TEST_F(HostMessagesTest, StalledViewerHoldsAtMostTwoPicturesAndIsDroppedAfterTheStallLimit) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  // Takes away the messages from the start of the session, so that the frames counted later come
  // from the loop.
  received(*viewer);
  viewer->stopTaking();
  // 100 rounds of 0.05 s make 5 s, which must stay below the stall limit, since the session has to
  // survive the loop. The pictures grow from 10001 to 10100 bytes, so the size tells the round.
  for (std::size_t i = 1; i <= 100; ++i) {
    producePicture(10000 + i);
    send(*viewer, MessageKind::next);
    advance(0.05);
  }
  EXPECT_EQ(viewer->heldWrites(), 1u);
  // The largest picture has 10100 bytes, so two pictures held in writing, over 20000 bytes
  // together, would break this bound.
  EXPECT_LE(viewer->heldBytes(), 10105u);
  viewer->resumeTaking();
  settle();
  auto frames = received(*viewer, MessageKind::frame);
  // The first is the picture whose writing was stuck since round 1, the second the one from round
  // 100. The 98 between them were replaced while waiting.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.front().payload.size(), 10001u);
  EXPECT_EQ(frames.back().payload.size(), 10100u) << "the newest, answering the last request";

  viewer->stopTaking();
  producePicture(20000);
  send(*viewer, MessageKind::next);
  // Stops one second short of the limit, where the channel must still exist. The next 1.5 s pass
  // the limit by half a second.
  advance(platform::toSeconds(platform::Connection::sendStallLimit) - 1);
  EXPECT_TRUE(host->channel());
  advance(1.5);
  EXPECT_FALSE(host->channel());
  EXPECT_EQ(host->detail(), texts::viewerDisconnected);
}

// The conditions of each viewer message. Whatever happens, a message that fails its conditions
// is ignored without a reply and the session carries on.
enum class Effect { injected, notInjected, wantsAudio, noAudio, viewerDraws, pointerUnchanged };

// One message together with the state it meets: the kind of source, the control mode, the
// accessibility permission and the sound setting. `name` becomes part of the test's name, so it
// has to be unique within the suite and free of spaces.
struct MessageCase {
  const char* name;
  bool window;
  Mode mode;
  bool trusted;
  bool shareSound;
  MessageKind kind;
  const char* payload;
  Effect effect;
};

class MessageConditionTest : public HostTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageConditionTest, ActsOnlyWhenItsConditionsHold) {
  const MessageCase& c = GetParam();
  fakes.accessibility->setTrusted(c.trusted);
  // Control mode needs no stored value, because the host falls back to it. View-only has to be
  // stored before makeHost so that the host starts with it.
  if (c.mode == Mode::viewOnly) fakes.defaults->seed("sharing.displayControlMode", std::string("viewOnly"));
  makeHost();
  host->setShareSound(c.shareSound);
  auto viewer = c.window ? liveWindowSession() : liveDisplaySession();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(host->paired());
  // Clears the status from the start of the session, and the next line clears earlier input, so
  // the checks below see the effect of this one message.
  received(*viewer);
  fakes.input->events.clear();

  send(*viewer, c.kind, c.payload);

  switch (c.effect) {
    case Effect::injected: EXPECT_FALSE(fakes.input->events.empty()); break;
    case Effect::notInjected: EXPECT_TRUE(fakes.input->events.empty()); break;
    case Effect::wantsAudio: EXPECT_TRUE(host->wantsAudio()); break;
    case Effect::noAudio: EXPECT_FALSE(host->wantsAudio()); break;
    // Both sides have to follow the viewer's wish: the cursor watch, which reports the pointer,
    // and the capture, which decides whether the picture shows it.
    case Effect::viewerDraws:
      EXPECT_TRUE(host->wantsCursor());
      EXPECT_TRUE(host->capture()->viewerDrawsPointer());
      break;
    case Effect::pointerUnchanged:
      EXPECT_FALSE(host->wantsCursor());
      EXPECT_FALSE(host->capture()->viewerDrawsPointer());
      break;
  }
  // These checks hold for every case, accepted or refused. None of the messages in the table may
  // bring a reply, end the session or undo the pairing.
  EXPECT_TRUE(received(*viewer, MessageKind::deskReply).empty());
  EXPECT_FALSE(viewer->cancelled());
  EXPECT_TRUE(host->paired());
  // The channel still serves: a request for a picture is answered.
  send(*viewer, MessageKind::next);
  producePicture(1500);
  EXPECT_EQ(received(*viewer, MessageKind::frame).size(), 1u);
}

// Most refused cases differ from an accepted one in a single condition, so a failure points at
// that condition. InputViewOnly, for instance, is InputWithControl with another mode. The refused
// sound cases for a window and for unreadable JSON keep sound sharing on, so that the setting
// cannot be what stops them.
INSTANTIATE_TEST_SUITE_P(
    Messages, MessageConditionTest,
    ::testing::Values(
        MessageCase{"InputWithControl", false, Mode::control, true, false, MessageKind::input, kClick,
                    Effect::injected},
        MessageCase{"InputWhileSharingAWindow", true, Mode::control, true, false, MessageKind::input, kClick,
                    Effect::notInjected},
        MessageCase{"InputViewOnly", false, Mode::viewOnly, true, false, MessageKind::input, kClick,
                    Effect::notInjected},
        MessageCase{"InputWithoutAccessibility", false, Mode::control, false, false, MessageKind::input,
                    kClick, Effect::notInjected},
        MessageCase{"InputWithoutText", false, Mode::control, true, false, MessageKind::input,
                    R"({"action":"click","x":0.5,"y":0.5})", Effect::notInjected},
        MessageCase{"InputUnknownAction", false, Mode::control, true, false, MessageKind::input,
                    R"({"action":"tap","x":0,"y":0,"text":""})", Effect::notInjected},
        MessageCase{"AudioNextWithSound", false, Mode::control, true, true, MessageKind::desk,
                    R"({"action":"audioNext"})", Effect::wantsAudio},
        MessageCase{"AudioNextWithoutSound", false, Mode::control, true, false, MessageKind::desk,
                    R"({"action":"audioNext"})", Effect::noAudio},
        MessageCase{"AudioNextWhileSharingAWindow", true, Mode::control, true, true, MessageKind::desk,
                    R"({"action":"audioNext"})", Effect::noAudio},
        MessageCase{"DeskUnreadable", false, Mode::control, true, true, MessageKind::desk, "{", Effect::noAudio},
        MessageCase{"DeskClipboardWhileSharingAWindow", true, Mode::control, true, false, MessageKind::desk,
                    R"({"action":"readClipboard"})", Effect::notInjected},
        MessageCase{"DeskClipboardWithoutAccessibility", false, Mode::control, false, false, MessageKind::desk,
                    R"({"action":"readClipboard"})", Effect::notInjected},
        MessageCase{"DeskClipboardViewOnly", false, Mode::viewOnly, true, false, MessageKind::desk,
                    R"({"action":"readClipboard"})", Effect::notInjected},
        MessageCase{"PointerViewerDraws", false, Mode::control, true, false, MessageKind::pointer, "\x01",
                    Effect::viewerDraws},
        MessageCase{"PointerOtherByte", false, Mode::control, true, false, MessageKind::pointer, "\x02",
                    Effect::pointerUnchanged},
        MessageCase{"PointerWhileSharingAWindow", true, Mode::control, true, false, MessageKind::pointer,
                    "\x01", Effect::pointerUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

// The same viewer asks twice, before and after the permission is withdrawn. The first answer
// proves that the services work in this session, so the later silence comes from the withdrawal.
TEST_F(HostMessagesTest, DeskServicesAnswerOnlyWithControlAndThePermissionAtThisMoment) {
  fakes.pasteboard->text = "from the Mac";
  auto viewer = liveDisplaySession();
  ASSERT_EQ(host->controlStatus(), Host::Status::enabled);
  received(*viewer);

  send(*viewer, MessageKind::desk, R"({"action":"readClipboard"})");
  auto replies = received(*viewer, MessageKind::deskReply);
  ASSERT_EQ(replies.size(), 1u);
  const auto reply = protocol::DeskReply::read(replies.front().payload);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->clipboard, "from the Mac");

  // The permission is withdrawn; the once-a-second watch has not looked yet.
  fakes.accessibility->setTrusted(false);
  send(*viewer, MessageKind::desk, R"({"action":"apps"})");
  // The status is still the old one, so it was not what refused the request: performDesk asks for
  // the permission itself.
  EXPECT_EQ(host->controlStatus(), Host::Status::enabled);
  EXPECT_TRUE(received(*viewer, MessageKind::deskReply).empty());
  EXPECT_FALSE(viewer->cancelled());
}

// Shows that performDesk holds the channel's reading while the system has yet to confirm an app
// switch, and releases it after a success as well as after a refusal.
TEST_F(HostMessagesTest, AnAppSwitchIsAnsweredBeforeTheNextMessageIsRead) {
  fakes.pasteboard->text = "from the Mac";
  fakes.workspace->applications = {{.processID = 31, .name = "Mail"}};
  // Keeps the activation open until answerActivation is called, which gives the second message
  // time to arrive during the wait.
  fakes.workspace->holdActivations = true;
  auto viewer = liveDisplaySession();
  ASSERT_EQ(host->controlStatus(), Host::Status::enabled);
  received(*viewer);

  send(*viewer, MessageKind::desk, R"({"action":"activate","process":31})");
  send(*viewer, MessageKind::desk, R"({"action":"readClipboard"})");
  // The clipboard request could be answered at once, so its missing reply shows that it has not
  // been read yet. The next check shows that the switch itself was started.
  EXPECT_TRUE(received(*viewer, MessageKind::deskReply).empty());
  EXPECT_EQ(fakes.workspace->activations, std::vector<platform::ProcessID>{31});

  ASSERT_TRUE(fakes.workspace->answerActivation());
  settle();
  const auto replies = received(*viewer, MessageKind::deskReply);
  ASSERT_EQ(replies.size(), 2u) << "the clipboard request is read once the switch is answered";
  // The order matters as much as the count: the switch was asked for first and must be answered
  // first.
  EXPECT_EQ(protocol::DeskReply::read(replies[0].payload)->message, "Switched to Mail");
  EXPECT_EQ(protocol::DeskReply::read(replies[1].payload)->clipboard, "from the Mac");

  // A refusal is answered as such, and the channel reads on.
  fakes.workspace->refuseActivation = true;
  send(*viewer, MessageKind::desk, R"({"action":"activate","process":31})");
  ASSERT_TRUE(fakes.workspace->answerActivation());
  settle();
  const auto refused = received(*viewer, MessageKind::deskReply);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(protocol::DeskReply::read(refused[0].payload)->message, "The Mac couldn\u2019t switch apps.");
  // A picture request that still gets its answer proves that reading was resumed after the
  // refusal.
  send(*viewer, MessageKind::next);
  producePicture(1500);
  EXPECT_EQ(received(*viewer, MessageKind::frame).size(), 1u);
}

// Sound is turned on before the session, because audioNext leaves no request behind while it is
// off. Without that, the last check would pass for the wrong reason.
TEST_F(HostMessagesTest, AudioOffWithdrawsTheRequest) {
  makeHost();
  host->setShareSound(true);
  auto viewer = liveDisplaySession();
  send(*viewer, MessageKind::desk, R"({"action":"audioNext"})");
  EXPECT_TRUE(host->wantsAudio());
  send(*viewer, MessageKind::desk, R"({"action":"audioOff"})");
  EXPECT_FALSE(host->wantsAudio());
}

// Follows the geometry revision, which goes up by one for each real change of who draws the
// pointer: from 1 to 0 it ends two above the start, although three messages were sent.
TEST_F(HostMessagesTest, PointerOneThenZeroHandsThePointerBackToThePicture) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(host->capture());
  const auto revision = host->capture()->geometryRevision();
  send(*viewer, MessageKind::pointer, "\x01");
  EXPECT_TRUE(host->capture()->viewerDrawsPointer());
  EXPECT_EQ(host->capture()->geometryRevision(), revision + 1);
  send(*viewer, MessageKind::pointer, "\x01");  // no change, no new revision
  // handlePointer compares the wish with the capture's setting and leaves the capture alone when
  // they match.
  EXPECT_EQ(host->capture()->geometryRevision(), revision + 1);
  // The resize is only scheduled by the message, so time has to pass before the stream gets its
  // new configuration.
  advance(0.25);
  ASSERT_FALSE(stream()->configurations.empty());
  EXPECT_FALSE(stream()->configurations.back().showsCursor) << "the viewer draws the pointer now";

  // Written as Bytes because a zero byte would end a C string before its first character.
  send(*viewer, MessageKind::pointer, Bytes{0x00});
  EXPECT_FALSE(host->wantsCursor());
  EXPECT_FALSE(host->capture()->viewerDrawsPointer());
  EXPECT_EQ(host->capture()->geometryRevision(), revision + 2);
  advance(0.25);
  EXPECT_TRUE(stream()->configurations.back().showsCursor);
}

// A requested edge and the settings that limit it. `accepted` is empty when the request must be
// refused, and then the capture keeps the edge it started with.
struct SizeCase {
  const char* name;
  Access access;
  bool sharp;
  const char* payload;
  std::optional<int> accepted;
};

class CaptureSizeTest : public HostTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CaptureSizeTest, HonoursOnlyOfferedEdgesUpToTheRoutesLimit) {
  const SizeCase& c = GetParam();
  attachHotspot();
  makeHost();
  // The access route and the sharpness together set the limit, so both are fixed before the
  // session starts.
  host->setAccess(c.access);
  host->setSharp(c.sharp);
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer && host->capture());
  // Read before the request, because a refused request has to leave exactly this value in place.
  const int startEdge = host->capture()->activeEdge();

  send(*viewer, MessageKind::captureSize, c.payload);
  // Both sides are optional: after a refusal no requested edge may be stored at all, not even a
  // clamped one.
  EXPECT_EQ(host->capture()->requestedEdge(), c.accepted);
  advance(0.25);
  EXPECT_EQ(host->capture()->activeEdge(), c.accepted.value_or(startEdge));
  // The 1512-point display at density 2 has 3024 pixels across: never more.
  const auto& settings = stream()->configurations.back();
  // With 3840 accepted, the active edge is 3840 but the stream gets min(3840, 3024) = 3024. With
  // 1280 accepted, the stream gets 1280.
  EXPECT_EQ(std::max(settings.width, settings.height), std::min(c.accepted.value_or(startEdge), 3024));
  EXPECT_FALSE(viewer->cancelled());
}

// The limits show in pairs: over USB 2560 passes and 3840 does not, and without sharpness 1280
// passes and 1920 does not. 2000 lies below the nearby limit and fails only because it is not
// offered. "1920.0" is refused although its value is offered, so the payload must be a plain whole
// number.
INSTANTIATE_TEST_SUITE_P(
    Edges, CaptureSizeTest,
    ::testing::Values(SizeCase{"Nearby3840", Access::nearby, true, "3840", 3840},
                      SizeCase{"Usb3840AboveItsLimit", Access::usb, true, "3840", std::nullopt},
                      SizeCase{"Usb2560", Access::usb, true, "2560", 2560},
                      SizeCase{"NotOffered2000", Access::nearby, true, "2000", std::nullopt},
                      SizeCase{"Balanced1280", Access::nearby, false, "1280", 1280},
                      SizeCase{"Balanced1920AboveItsLimit", Access::nearby, false, "1920", std::nullopt},
                      SizeCase{"Smallest960", Access::nearby, true, "960", 960},
                      SizeCase{"Fraction", Access::nearby, true, "1920.0", std::nullopt},
                      SizeCase{"NotANumber", Access::nearby, true, "abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `proof` belongs to admission. Unlike a message that merely fails its conditions, a kind the
// channel does not allow at this stage closes the connection, so the viewer has to pair again.
TEST_F(HostMessagesTest, AKindOutsideTheSessionKindsEndsTheSession) {
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  send(*viewer, MessageKind::proof, R"({"name":"iPhone"})");
  EXPECT_TRUE(viewer->cancelled());
  EXPECT_EQ(host->phase(), "Offline");
  EXPECT_EQ(host->detail(), "The viewer disconnected. Start sharing for a fresh pairing code.");
}

// The permission and mode at the start of a session, with the complete status they must produce.
struct StatusCase {
  const char* name;
  bool trusted;
  Mode mode;
  json expected;
};

// Builds the whole record expected for the built-in display. The comparison covers the full
// object, so a key added to or dropped from the status makes these tests fail until it is changed
// here too.
json displayStatus(bool canControl, std::optional<std::string> reason, const char* resizeMessage) {
  json status = {{"display", "Built-in Retina Display"},
                 {"canControl", canControl},
                 {"desktopWidth", 1512},
                 {"desktopHeight", 982},
                 {"maxCaptureEdge", 3840},
                 {"deskVersion", 1},
                 {"sharesSound", false},
                 {"advancedPointer", true},
                 {"dragLock", true},
                 {"desktopModes", json::array()},
                 {"desktopModeMessage", resizeMessage},
                 {"textInputFocused", false},
                 {"supportsViewerPointer", true},
                 {"extendedKeyboard", true}};
  // The key is left out when control is available, rather than sent as null.
  if (reason) status["controlUnavailableReason"] = *reason;
  return status;
}

constexpr const char* kTurnOnResize =
    "On your Mac, turn on \u201CLet iPhone resize this display\u201D before starting a sharing session.";

class SessionInfoTest : public HostTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SessionInfoTest, ADisplaySessionTellsTheViewerWhatItMayDo) {
  const StatusCase& c = GetParam();
  fakes.accessibility->setTrusted(c.trusted);
  if (c.mode == Mode::viewOnly) fakes.defaults->seed("sharing.displayControlMode", std::string("viewOnly"));
  auto viewer = liveDisplaySession();
  ASSERT_TRUE(viewer);
  const auto messages = received(*viewer, MessageKind::status);
  ASSERT_EQ(messages.size(), 1u) << "one status at the start of the session";
  // Parsed before comparing, so the order of the keys in the payload does not matter.
  EXPECT_EQ(json::parse(messages.front().payload.begin(), messages.front().payload.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ControlStatus, SessionInfoTest,
    ::testing::Values(StatusCase{"Enabled", true, Mode::control, displayStatus(true, std::nullopt, kTurnOnResize)},
                      StatusCase{"ViewOnly", true, Mode::viewOnly, displayStatus(false, "viewOnly", kTurnOnResize)},
                      StatusCase{"NeedsAccessibility", false, Mode::control,
                                 displayStatus(false, "accessibility", kTurnOnResize)}),
    [](const auto& info) { return std::string(info.param.name); });

// For a window, `windowOnly` is added, while `supportsViewerPointer` and `extendedKeyboard` are
// missing rather than false. No reason is given for the lack of control either. The size is that
// of the window, 800 by 600, not of the display.
TEST_F(HostMessagesTest, AWindowSessionSaysItIsOneWindowWithoutPointerOrKeyboardExtras) {
  auto viewer = liveWindowSession();
  ASSERT_TRUE(viewer);
  const auto messages = received(*viewer, MessageKind::status);
  ASSERT_EQ(messages.size(), 1u);
  const json expected = {{"display", "Shared window"},
                         {"canControl", false},
                         {"desktopWidth", 800},
                         {"desktopHeight", 600},
                         {"maxCaptureEdge", 3840},
                         {"deskVersion", 1},
                         {"sharesSound", false},
                         {"advancedPointer", false},
                         {"dragLock", false},
                         {"desktopModes", json::array()},
                         {"desktopModeMessage", "Use zoom on your iPhone to enlarge the shared window."},
                         {"windowOnly", true},
                         {"textInputFocused", false}};
  EXPECT_EQ(json::parse(messages.front().payload.begin(), messages.front().payload.end()), expected);
  // Inactive is not enabled, so handleMessage would refuse input by the control status as well as
  // by the source.
  EXPECT_EQ(host->controlStatus(), Host::Status::inactive);
}

TEST_F(HostMessagesTest, SessionInfoNamesADisplayWithoutAScreenByItsNumberAndReportsSound) {
  // With no screen to take a name from, the display is named by its number, here 1.
  fakes.displays->screenList.clear();
  makeHost();
  host->setShareSound(true);
  host->setSharp(false);
  auto viewer = liveDisplaySession();
  const auto infos = statuses(*viewer);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos.front().display, "Display 1");
  EXPECT_EQ(infos.front().sharesSound, true);
  // Without sharpness the limit drops from 3840 to 1280, the same bound the Balanced cases of
  // CaptureSizeTest run into.
  EXPECT_EQ(infos.front().maxCaptureEdge, 1280);
}

}  // namespace
}  // namespace tessline::host::testing
