/*
 * Checks the rule that leads from stored mode, session and trust to a status, the texts that go
 * into the store and out to the viewer, and the one-time permission prompt. Tables hold one
 * situation per row, and the rows that need a store get a fresh fake one, so no row sees what
 * another wrote. The prompt tests look at the number of prompts as well as at the store, because
 * the flag kept there is what links one object's request to the next object's silence.
 */
#include "control/DisplayControlAccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeDefaults.h"

namespace tessline::control {
namespace {

using Mode = DisplayControlAccess::Mode;
using Status = DisplayControlAccess::Status;
using platform::Defaults;
using platform::fake::FakeAccessibility;
using platform::fake::FakeDefaults;

const std::string modeKey(DisplayControlAccess::modeKey);
const std::string requestedKey(DisplayControlAccess::requestedAccessibilityKey);

// `nullopt` leaves the key absent, which is not the same as empty text: absent reads as control,
// "" as view only. The no-prompt test also relies on seeded values not appearing in `writes()`.
FakeDefaults withMode(std::optional<Defaults::Value> stored) {
  FakeDefaults defaults;
  if (stored) defaults.seed(modeKey, *stored);
  return defaults;
}

TEST(DisplayControlAccess, StatusFollowsSessionModeAndTrust) {
  struct Case {
    const char* name;
    std::optional<Defaults::Value> stored;
    bool paired, sharesDisplay, trusted;
    Status expected;
  };
  // The inactive rows with "viewOnly" stored pin the session check ahead of the mode check; the
  // untrusted "viewOnly" row pins the mode check ahead of the trust check.
  const Case cases[] = {
      {"no mode, trusted", std::nullopt, true, true, true, Status::enabled},
      {"no mode, untrusted", std::nullopt, true, true, false, Status::needsAccessibility},
      {"control, trusted", std::string("control"), true, true, true, Status::enabled},
      {"control, untrusted", std::string("control"), true, true, false, Status::needsAccessibility},
      {"viewOnly, trusted", std::string("viewOnly"), true, true, true, Status::viewOnly},
      {"viewOnly, untrusted", std::string("viewOnly"), true, true, false, Status::viewOnly},
      {"capital Control", std::string("Control"), true, true, true, Status::viewOnly},
      {"empty text", std::string(""), true, true, true, Status::viewOnly},
      {"other text", std::string("whatever"), true, true, false, Status::viewOnly},
      // A value of another type is not a stored mode: it reads as absent.
      {"mode stored as Bool", Defaults::Value(true), true, true, true, Status::enabled},
      {"window share", std::nullopt, true, false, true, Status::inactive},
      {"window share, view only", std::string("viewOnly"), true, false, false, Status::inactive},
      {"not paired", std::nullopt, false, true, true, Status::inactive},
      {"not paired, view only", std::string("viewOnly"), false, true, true, Status::inactive},
      {"nothing", std::nullopt, false, false, false, Status::inactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeDefaults defaults = withMode(c.stored);
    EXPECT_EQ(DisplayControlAccess::statusFor(c.paired, c.sharesDisplay, c.trusted, defaults), c.expected);
  }
}

TEST(DisplayControlAccess, ModeReadsTheStoredText) {
  struct Case {
    std::optional<Defaults::Value> stored;
    Mode expected;
  };
  // The comparison is exact: "control " with a trailing blank is not trimmed and reads as view
  // only. The integer 0 is not text, so it counts as absent and gives control.
  const Case cases[] = {
      {std::nullopt, Mode::control},          {std::string("control"), Mode::control},
      {std::string("viewOnly"), Mode::viewOnly}, {std::string("Control"), Mode::viewOnly},
      {std::string("control "), Mode::viewOnly}, {Defaults::Value(std::int64_t{0}), Mode::control},
  };
  for (const Case& c : cases) {
    FakeDefaults defaults = withMode(c.stored);
    FakeAccessibility accessibility;
    EXPECT_EQ(DisplayControlAccess(defaults, accessibility).mode(), c.expected);
  }
}

TEST(DisplayControlAccess, SetModeStoresTheCaseName) {
  FakeDefaults defaults;
  FakeAccessibility accessibility;
  DisplayControlAccess access(defaults, accessibility);
  access.setMode(Mode::viewOnly);
  EXPECT_EQ(defaults.text(modeKey), "viewOnly");
  EXPECT_EQ(access.mode(), Mode::viewOnly);
  access.setMode(Mode::control);
  EXPECT_EQ(defaults.text(modeKey), "control");
  // Trust comes from the third argument here, not from the fake accessibility, so the result
  // depends only on the mode just stored.
  EXPECT_EQ(access.status(true, true, true), Status::enabled);
}

TEST(DisplayControlAccess, PromptsOnceForTheLifeOfTheSettings) {
  FakeDefaults defaults;
  // Untrusted, and with no mode stored the mode is control, so the first call passes both checks
  // and reaches the prompt.
  FakeAccessibility accessibility(false);
  {
    DisplayControlAccess access(defaults, accessibility);
    access.requestAccessibilityOnce();
    EXPECT_EQ(accessibility.promptCount(), 1);
    EXPECT_EQ(defaults.boolValue(requestedKey), true);
    access.requestAccessibilityOnce();  // a second share
    EXPECT_EQ(accessibility.promptCount(), 1);
  }
  // A new launch with the same settings still does not ask again.
  DisplayControlAccess relaunched(defaults, accessibility);
  // The new object shares nothing with the first but the store and the fake, so the flag has to
  // come from the defaults.
  relaunched.requestAccessibilityOnce();
  EXPECT_EQ(accessibility.promptCount(), 1);
}

TEST(DisplayControlAccess, NoPromptWhenViewOnlyOrTrustedOrAskedBefore) {
  struct Case {
    const char* name;
    std::optional<Defaults::Value> mode;
    bool trusted;
    std::optional<Defaults::Value> requested;
    int expectedPrompts;
  };
  const Case cases[] = {
      {"view only, untrusted", std::string("viewOnly"), false, std::nullopt, 0},
      {"capital Control, untrusted", std::string("Control"), false, std::nullopt, 0},
      {"trusted", std::nullopt, true, std::nullopt, 0},
      {"asked before", std::nullopt, false, Defaults::Value(true), 0},
      {"asked flag false", std::string("control"), false, Defaults::Value(false), 1},
      // A flag of another type reads as absent (false).
      {"asked flag as text", std::nullopt, false, Defaults::Value(std::string("true")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDefaults defaults = withMode(c.mode);
    if (c.requested) defaults.seed(requestedKey, *c.requested);
    FakeAccessibility accessibility(c.trusted);
    DisplayControlAccess(defaults, accessibility).requestAccessibilityOnce();
    EXPECT_EQ(accessibility.promptCount(), c.expectedPrompts);
    // The early returns come before the flag is written. A refused prompt must leave the store
    // untouched, or a later, legitimate request would be taken for a repeat.
    if (c.expectedPrompts == 0) {
      EXPECT_TRUE(defaults.writes().empty());
    }
  }
}

TEST(DisplayControlAccess, RecordsTheRequestBeforeAsking) {
  FakeDefaults defaults;
  // Stays empty if the request never runs or if it runs while the flag is still absent, so the
  // final comparison with true proves both the call and the order.
  std::optional<bool> flagWhenAsked;
  DisplayControlAccess access(
      defaults, [] { return false; }, [&] { flagWhenAsked = defaults.boolValue(requestedKey); });
  access.requestAccessibilityOnce();
  EXPECT_EQ(flagWhenAsked, true);
}

TEST(DisplayControlAccess, SessionInfoValues) {
  struct Case {
    Status status;
    bool canControl;
    std::optional<std::string> reason;
    std::string_view text;
  };
  // The reason is not always the text form: needsAccessibility reads "needsAccessibility" as text
  // but gives the viewer "accessibility". Inactive and enabled give no reason, though only enabled
  // can control.
  const Case cases[] = {
      {Status::inactive, false, std::nullopt, "inactive"},
      {Status::viewOnly, false, "viewOnly", "viewOnly"},
      {Status::needsAccessibility, false, "accessibility", "needsAccessibility"},
      {Status::enabled, true, std::nullopt, "enabled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canControl(c.status), c.canControl) << c.text;
    EXPECT_EQ(controlUnavailableReason(c.status), c.reason) << c.text;
    EXPECT_EQ(toString(c.status), c.text);
  }
  EXPECT_EQ(toString(Mode::control), "control");
  EXPECT_EQ(toString(Mode::viewOnly), "viewOnly");
}

}  // namespace
}  // namespace tessline::control
