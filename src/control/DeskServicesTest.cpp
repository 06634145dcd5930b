/*
 * Runs DeskServices against fakes of the five platform facilities and checks its replies, message
 * texts included. The fixture starts with the accessibility permission granted; a test fills the
 * fakes, sends a request and then checks the reply, what the fakes recorded, or both. The perform
 * helper suits requests answered before the call returns, while the test of held activations
 * collects its replies itself. Where a request must have no effect, the empty records are the
 * evidence.
 */
#include "control/DeskServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeDisplayWake.h"
#include "platform/fake/FakeInput.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"

namespace tessline::control {
namespace {

using Action = protocol::DeskRequest::Action;
using Application = platform::Workspace::Application;
using Policy = platform::Workspace::ActivationPolicy;
using KeyEvent = platform::InputInjector::KeyEvent;
using Operation = platform::fake::FakePasteboard::Operation;
using protocol::DeskReply;
using protocol::DeskRequest;
using protocol::MacAppItem;

// Process number given to the fake workspace as the host's own; tests list it as an application to
// show that it is left out.
constexpr platform::ProcessID kOwn = 4242;

// The activation policy is left at its default, which counts as regular here: applications made
// this way are listed unless they are the host or a test changes them.
Application app(platform::ProcessID process, std::optional<std::string> name, bool active = false) {
  return Application{.processID = process, .name = std::move(name), .active = active};
}

// Leaves every other field at its default, so comparing with it also proves that the reply carries
// nothing but the message.
DeskReply message(const std::string& text) { return DeskReply{.message = text}; }

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

class DeskServicesTest : public testing::Test {
 protected:
  DeskServicesTest() {
    workspace.ownProcessID = kOwn;
    accessibility.setTrusted(true);
  }

  // The reply of a request the workspace answers at once.
  std::optional<DeskReply> perform(DeskRequest request) {
    int answers = 0;
    std::optional<DeskReply> reply;
    // Captures locals by reference, which works because the callback runs before perform returns.
    // A request whose answer is held back must not go through here, as its callback would outlive
    // these locals.
    desk.performDeskRequest(request, pasteboard, [&](std::optional<DeskReply> answer) {
      ++answers;
      reply = std::move(answer);
    });
    EXPECT_EQ(answers, 1) << "each request is answered exactly once";
    return reply;
  }
  std::optional<DeskReply> perform(Action action) { return perform(DeskRequest{.action = action}); }

  std::vector<std::string> listedNames() {
    std::vector<std::string> names;
    const auto reply = perform(Action::apps);
    if (reply && reply->apps)
      for (const MacAppItem& item : *reply->apps) names.push_back(item.name);
    return names;
  }

  platform::fake::FakeWorkspace workspace;
  platform::fake::FakePasteboard pasteboard;
  platform::fake::FakeInput input;
  platform::fake::FakeDisplayWake wake;
  platform::fake::FakeAccessibility accessibility;
  // Declared last because it keeps references to the fakes above: members are built in order and
  // destroyed in reverse, so the fakes exist for as long as it does.
  DeskServices desk{workspace, input, wake, accessibility};
};

// --- apps --------------------------------------------------------------------------------------

TEST_F(DeskServicesTest, AppsKeepsTheFirst36ByScalarValueOfTheName) {
  // 50 eligible applications: "b00" … "b47" listed backwards, "coral" and "Zeta" among them.
  workspace.applications.push_back(app(1000, "coral"));
  // Counts down so that the list arrives in reverse order and a reply in system order would fail.
  for (int i = 47; i >= 0; --i) {
    // Two digits keep byte order and number order the same; without the zero, b10 would sort
    // before b2.
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    workspace.applications.push_back(app(100 + i, "b" + number));
  }
  workspace.applications.push_back(app(1001, "Zeta"));
  ASSERT_EQ(workspace.applications.size(), 50u);

  const std::vector<std::string> names = listedNames();
  ASSERT_EQ(names.size(), 36u);
  EXPECT_EQ(names.front(), "Zeta");  // capital Z (U+005A) before lower-case b and c
  // Zeta takes one of the 36 places, which leaves 35 for b00 to b34. The names b35 to b47 and
  // coral fall beyond the cut, although coral came first in the system's list.
  for (int i = 0; i < 35; ++i) EXPECT_EQ(names[i + 1], "b" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  // Only the listed ones are drawn.
  EXPECT_EQ(workspace.iconRequests.size(), 36u);
}

TEST_F(DeskServicesTest, AppsSortByScalarValueWithoutLocaleAndKeepTheOrderOfEqualNames) {
  // The unnamed application precedes the one with an empty name in the input and compares equal to
  // it, so it must stay ahead in the result.
  workspace.applications = {app(1, "\u00c9clair"), app(2, "zoo"), app(3, std::nullopt), app(4, "Zoo"),
                            app(5, "apple"), app(6, "Zoo"), app(7, "\U0001F600 Smile"), app(8, "")};
  // Unnamed sorts as the empty string and shows as "App"; "É" (U+00C9) and the emoji come after
  // every ASCII letter; the two "Zoo" keep their order (4 before 6).
  const auto reply = perform(Action::apps);
  ASSERT_TRUE(reply && reply->apps);
  std::vector<std::pair<platform::ProcessID, std::string>> listed;
  for (const MacAppItem& item : *reply->apps) listed.emplace_back(item.id, item.name);
  const std::vector<std::pair<platform::ProcessID, std::string>> expected = {
      {3, "App"}, {8, ""}, {4, "Zoo"}, {6, "Zoo"}, {5, "apple"}, {2, "zoo"}, {1, "\u00c9clair"},
      {7, "\U0001F600 Smile"}};
  EXPECT_EQ(listed, expected);
}

TEST_F(DeskServicesTest, AppNamesAreCutToTheirFirst80Characters) {
  struct Case {
    std::string name;
    std::string listed;
  };
  // Only names above 80 characters shrink: the row of exactly 80 pins the boundary. The emoji with
  // its skin tone is two code points and eight bytes but one character, so 90 of them come down to
  // 80.
  const std::vector<Case> cases = {
      {repeated("a", 100), repeated("a", 80)},
      {repeated("a", 80), repeated("a", 80)},
      {repeated("\u00e9", 100), repeated("\u00e9", 80)},           // two bytes each: characters count
      {repeated("e\u0301", 100), repeated("e\u0301", 80)},         // a letter with its accent is one
      {repeated("\U0001F44D\U0001F3FD", 90), repeated("\U0001F44D\U0001F3FD", 80)},  // emoji + skin tone
  };
  for (const Case& test : cases) {
    workspace.applications = {app(7, test.name)};
    EXPECT_EQ(listedNames(), std::vector<std::string>{test.listed}) << test.name;
  }
}

TEST_F(DeskServicesTest, AppsCarryIdIconAndActiveStateAndNothingElse) {
  workspace.applications = {app(11, "Mail", true), app(12, "Notes")};
  // Only one application has an icon, so the other shows that a missing icon arrives as nullopt
  // and does not drop the item.
  workspace.icons[11] = Bytes{0x89, 'P', 'N', 'G'};

  const DeskReply expected{.apps = std::vector<MacAppItem>{
                               {.id = 11, .name = "Mail", .icon = Bytes{0x89, 'P', 'N', 'G'}, .active = true},
                               {.id = 12, .name = "Notes", .icon = std::nullopt, .active = false}}};
  EXPECT_EQ(perform(Action::apps), expected);
}

TEST_F(DeskServicesTest, OnlyRegularRunningAppsOtherThanTheHostAreListed) {
  Application helper = app(21, "Helper");
  helper.activationPolicy = Policy::accessory;
  Application daemon = app(22, "Daemon");
  daemon.activationPolicy = Policy::prohibited;
  Application gone = app(23, "Gone");
  gone.terminated = true;
  // Four of the five fail for a different reason each: accessory policy, being the host,
  // prohibited policy and having terminated. Only Mail passes.
  workspace.applications = {helper, app(kOwn, "Tessline"), daemon, app(24, "Mail"), gone};

  EXPECT_EQ(listedNames(), std::vector<std::string>{"Mail"});
  const auto eligible = desk.runningApps();
  ASSERT_EQ(eligible.size(), 1u);
  EXPECT_EQ(eligible.front().processID, 24);
}

TEST_F(DeskServicesTest, NoAppsIsAnEmptyList) {
  // The list is present but empty, which differs from a reply that carries no list.
  EXPECT_EQ(perform(Action::apps), (DeskReply{.apps = std::vector<MacAppItem>{}}));
}

// --- activate ----------------------------------------------------------------------------------

TEST_F(DeskServicesTest, ActivateAnswersByWhatBecameOfTheApp) {
  struct Case {
    const char* what;
    std::optional<std::int32_t> process;
    bool refuse;
    std::string reply;
    bool asked;  // whether the workspace was asked to activate
  };
  // The host and the accessory application are running, yet are answered like one that has quit,
  // because activation looks in the same filtered list as apps.
  const std::vector<Case> cases = {
      {"running", 31, false, "Switched to Mail", true},
      {"running without a name", 32, false, "Switched to app", true},
      {"refused", 31, true, "The Mac couldn\u2019t switch apps.", true},
      {"quit", 99, false, "That app has closed.", false},
      {"the host itself", kOwn, false, "That app has closed.", false},
      {"an accessory app", 33, false, "That app has closed.", false},
      {"no process given", std::nullopt, false, "That app has closed.", false},
  };
  for (const Case& test : cases) {
    Application helper = app(33, "Helper");
    helper.activationPolicy = Policy::accessory;
    workspace.applications = {app(31, "Mail"), app(32, std::nullopt), helper, app(kOwn, "Tessline")};
    workspace.refuseActivation = test.refuse;
    workspace.activations.clear();

    EXPECT_EQ(perform(DeskRequest{.action = Action::activate, .process = test.process}), message(test.reply))
        << test.what;
    // The process number is read only when a call is expected; the row without one has asked set
    // to false.
    const std::vector<platform::ProcessID> asked =
        test.asked ? std::vector<platform::ProcessID>{*test.process} : std::vector<platform::ProcessID>{};
    EXPECT_EQ(workspace.activations, asked) << test.what;
  }
}

TEST_F(DeskServicesTest, ActivateAnswersOnlyOnceTheSystemConfirmedOrRefusedTheSwitch) {
  workspace.applications = {app(31, "Mail"), app(32, "Notes")};
  // Makes the fake keep a switch pending until answerActivation is called, which separates the
  // request from its confirmation.
  workspace.holdActivations = true;
  std::vector<std::optional<DeskReply>> replies;
  const auto collect = [&](std::optional<DeskReply> reply) { replies.push_back(std::move(reply)); };

  desk.performDeskRequest(DeskRequest{.action = Action::activate, .process = 31}, pasteboard, collect);
  EXPECT_TRUE(replies.empty()) << "no answer before the system confirmed";
  ASSERT_TRUE(workspace.answerActivation());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.back(), message("Switched to Mail"));

  workspace.refuseActivation = true;
  desk.performDeskRequest(DeskRequest{.action = Action::activate, .process = 32}, pasteboard, collect);
  EXPECT_EQ(replies.size(), 1u);
  ASSERT_TRUE(workspace.answerActivation());
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies.back(), message("The Mac couldn\u2019t switch apps."));

  // An app that is not listed is answered at once, without asking the system.
  desk.performDeskRequest(DeskRequest{.action = Action::activate, .process = 99}, pasteboard, collect);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies.back(), message("That app has closed."));
  // False means that nothing was pending, so the unlisted process never reached the workspace.
  EXPECT_FALSE(workspace.answerActivation());
}

TEST_F(DeskServicesTest, ActivateNamesTheAppInFullEvenPast80Characters) {
  const std::string longName = repeated("x", 100);
  workspace.applications = {app(41, longName)};
  // The cut to 80 characters belongs to the list of applications; the message takes the name as
  // the workspace gives it.
  EXPECT_EQ(perform(DeskRequest{.action = Action::activate, .process = 41}), message("Switched to " + longName));
}

// --- clipboard ---------------------------------------------------------------------------------

TEST_F(DeskServicesTest, ReadClipboardReturnsUpTo16000BytesOfText) {
  const std::string noText = "The Mac clipboard contains no text.";
  const std::string tooLong = "Copy a shorter selection on your Mac (up to 16 KB).";
  struct Case {
    const char* what;
    std::optional<std::string> held;
    DeskReply reply;
  };
  const std::string exactly = repeated("a", 16000);
  const std::string euros = repeated("\u20ac", 5333) + "a";  // 5334 characters, 16000 bytes
  // Two rows sit just above the limit: 16001 single-byte letters, and 5334 euro signs, which make
  // 16002 bytes. The latter has as many characters as the accepted euro text, so bytes decide, not
  // characters.
  const std::vector<Case> cases = {
      {"16000 bytes", exactly, {.clipboard = exactly}},
      {"16000 bytes of three-byte characters", euros, {.clipboard = euros}},
      {"16001 bytes", exactly + "a", {.clipboardUnavailable = true, .message = tooLong}},
      {"16002 bytes in 5334 characters", repeated("\u20ac", 5334), {.clipboardUnavailable = true, .message = tooLong}},
      {"no text", std::nullopt, {.clipboardUnavailable = true, .message = noText}},
      {"empty text", "", {.clipboardUnavailable = true, .message = noText}},
      {"short text", "caf\u00e9 \u2014 ok", {.clipboard = "caf\u00e9 \u2014 ok"}},
  };
  for (const Case& test : cases) {
    pasteboard.text = test.held;
    EXPECT_EQ(perform(Action::readClipboard), test.reply) << test.what;
  }
}

TEST_F(DeskServicesTest, WriteClipboardRefusesEmptyAndOverlongTextAndLeavesTheClipboardAlone) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> refused = {
      {"absent", std::nullopt},
      {"empty", std::string()},
      {"16001 bytes", repeated("a", 16001)},
      {"16002 bytes in 5334 characters", repeated("\u20ac", 5334)},
  };
  for (const auto& [what, text] : refused) {
    pasteboard.text = "kept";
    pasteboard.operations.clear();
    EXPECT_EQ(perform(DeskRequest{.action = Action::writeClipboard, .text = text}),
              message("Choose up to 16 KB of text."))
        << what;
    EXPECT_TRUE(pasteboard.operations.empty()) << what;
    EXPECT_EQ(pasteboard.text, "kept") << what;
  }
}

TEST_F(DeskServicesTest, WriteClipboardClearsThenWritesUpTo16000Bytes) {
  // 5333 times three bytes is 15999, and the letter brings it to the limit of 16000, the longest
  // text accepted.
  const std::string exactly = repeated("\u20ac", 5333) + "a";
  pasteboard.text = "old";
  EXPECT_EQ(perform(DeskRequest{.action = Action::writeClipboard, .text = exactly}),
            message("Copied to Mac clipboard"));
  EXPECT_EQ(pasteboard.text, exactly);
  // The order matters: writing first and clearing afterwards would leave the clipboard empty.
  EXPECT_EQ(pasteboard.operations, (std::vector<Operation>{Operation::clear, Operation::write}));
}

TEST_F(DeskServicesTest, WriteClipboardReportsARefusedWrite) {
  pasteboard.refuseWrites = true;
  EXPECT_EQ(perform(DeskRequest{.action = Action::writeClipboard, .text = "hello"}),
            message("Mac clipboard unavailable"));
}

// --- key ---------------------------------------------------------------------------------------

TEST_F(DeskServicesTest, KeyPressesTheNamedKeyDownAndUpWithTheModifierFlags) {
  struct Case {
    std::string key;
    std::optional<std::vector<std::string>> modifiers;
    std::uint16_t code;
    std::uint64_t flags;
  };
  // Flags combine as bits: cmd with shift gives 0x120000, ctrl alone 0x40000, and all four
  // 0x1E0000, which leaves 0x80000 for opt. Naming ctrl twice still gives 0x40000, so a repeat is
  // not added up. Key code 0 is a real key, the letter a, and not a sign of a missing one.
  const std::vector<Case> cases = {
      {"F5", std::vector<std::string>{"cmd", "shift"}, 96, 0x120000},
      {"a", std::nullopt, 0, 0},
      {"return", std::vector<std::string>{}, 36, 0},
      {"up", std::vector<std::string>{"opt", "ctrl", "shift", "cmd"}, 126, 0x1E0000},
      {"`", std::vector<std::string>{"ctrl", "ctrl"}, 50, 0x40000},
  };
  for (const Case& test : cases) {
    input.events.clear();
    EXPECT_EQ(perform(DeskRequest{.action = Action::key, .text = test.key, .modifiers = test.modifiers}),
              std::nullopt)
        << test.key;
    const std::vector<KeyEvent> expected = {{.keyCode = test.code, .down = true, .flags = test.flags},
                                            {.keyCode = test.code, .down = false, .flags = test.flags}};
    EXPECT_EQ(input.keyEvents(), expected) << test.key;
  }
}

TEST_F(DeskServicesTest, KeyWithAnUnknownNameOrModifierOrTooManyModifiersSendsNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> modifiers;
  };
  // Names match exactly, case included. The row with five modifiers uses only known names, so it
  // is the count that refuses it, even though cmd is repeated.
  const std::vector<Case> cases = {
      {"key name in lower case", "f5", std::vector<std::string>{"cmd", "shift"}},
      {"modifier spelled out", "F5", std::vector<std::string>{"command", "shift"}},
      {"modifier in upper case", "F5", std::vector<std::string>{"Cmd"}},
      {"five modifiers", "F5", std::vector<std::string>{"cmd", "opt", "ctrl", "shift", "cmd"}},
      {"unknown key", "F13", std::nullopt},
      {"no key", std::nullopt, std::vector<std::string>{"cmd"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(perform(DeskRequest{.action = Action::key, .text = test.key, .modifiers = test.modifiers}),
              std::nullopt)
        << test.what;
    EXPECT_TRUE(input.events.empty()) << test.what;
  }
}

TEST_F(DeskServicesTest, KeySendsNothingWithoutTheAccessibilityPermission) {
  // The same key is posted when the permission is there, so it is the missing permission that
  // stops it.
  accessibility.setTrusted(false);
  EXPECT_EQ(perform(DeskRequest{.action = Action::key, .text = "a"}), std::nullopt);
  EXPECT_TRUE(input.events.empty());
}

// --- wake and the actions handled elsewhere ----------------------------------------------------

TEST_F(DeskServicesTest, WakeDeclaresUserActivityAndReportsTheOutcome) {
  EXPECT_EQ(perform(Action::wake), message("Wake requested"));
  wake.refuse = true;
  EXPECT_EQ(perform(Action::wake), message("Display couldn\u2019t be awakened"));
  // The refused attempt is recorded as well, so two entries show that both requests reached the
  // display facility.
  EXPECT_EQ(wake.declarations, (std::vector<std::string>{"Tessline display wake", "Tessline display wake"}));
}

TEST_F(DeskServicesTest, SoundAndDesktopSizeActionsGetNoReplyAndTouchNothing) {
  workspace.applications = {app(51, "Mail")};
  pasteboard.text = "kept";
  // The request carries a listed process and a valid key name, so an action sent to the wrong
  // handler would leave a trace in the fakes.
  for (const Action action : {Action::audioNext, Action::audioOff, Action::setDesktopMode}) {
    EXPECT_EQ(perform(DeskRequest{.action = action, .process = 51, .text = "F5", .displayModeID = 3}),
              std::nullopt)
        << DeskRequest::actionName(action);
  }
  EXPECT_TRUE(pasteboard.operations.empty());
  EXPECT_TRUE(input.events.empty());
  EXPECT_TRUE(wake.declarations.empty());
  EXPECT_TRUE(workspace.activations.empty());
  EXPECT_TRUE(workspace.iconRequests.empty());
}

}  // namespace
}  // namespace tessline::control
