/*
 * Checks the status record built from hand-made inputs, with no host or capture running. Each test
 * starts from default inputs or from a controllable display, changes the fields it is about and
 * reads the record back. The last one also looks at the written bytes, since a field set in the
 * record could still be missing there.
 */
#include "host/SessionInfoBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessline::host {
namespace {

using Status = control::DisplayControlAccess::Status;
using DesktopModeValues = control::DesktopModeController::SessionInfoValues;

SessionInfoInputs displayInputs() {
  SessionInfoInputs inputs;
  inputs.displayName = "DELL U2720Q";
  // The fractions tell truncation from rounding: 2560.9 must become 2560, where rounding would
  // give 2561.
  inputs.displayBounds = Rect{0, 0, 2560.9, 1440.4};
  inputs.controlStatus = Status::enabled;
  inputs.maxCaptureEdge = 2560;
  return inputs;
}

DesktopModeValues threeSizes() {
  // The active size (2) and the original one (1) differ, so a mix-up of the two ids would show.
  return DesktopModeValues{{{1, 2560, 1440, false}, {2, 1920, 1080, false}, {3, 1280, 720, true}},
                           2,
                           1,
                           "The Mac couldn\u2019t switch to that size. Choose another available size."};
}

TEST(SessionInfoBuilder, AWindowWithoutAKnownFrameSendsNothing) {
  SessionInfoInputs inputs;
  inputs.windowSource = true;
  EXPECT_FALSE(buildSessionInfo(inputs));
  // The same inputs with only the frame added now give a record, so the missing frame alone was
  // the cause before.
  inputs.windowFrame = Rect{10, 10, 640.7, 480.2};
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopWidth, 640) << "truncated";
  EXPECT_EQ(info->desktopHeight, 480);
}

TEST(SessionInfoBuilder, AWindowIsShownAsAWindowWithItsDesktopSizeFields) {
  // Starting from a display with control enabled shows that the window record ignores the
  // display's name and control status, as checked below.
  SessionInfoInputs inputs = displayInputs();
  inputs.windowSource = true;
  inputs.windowFrame = Rect{0, 0, 100, 100};
  inputs.desktopModes.desktopModeMessage = "Use zoom on your iPhone to enlarge the shared window.";
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->display, "Shared window");
  EXPECT_EQ(info->windowOnly, true);
  EXPECT_EQ(info->desktopModes, std::vector<protocol::MacDesktopMode>{}) << "an empty list, never left out";
  EXPECT_FALSE(info->activeDesktopModeID);
  EXPECT_FALSE(info->originalDesktopModeID);
  EXPECT_EQ(info->desktopModeMessage, "Use zoom on your iPhone to enlarge the shared window.");
  EXPECT_FALSE(info->supportsViewerPointer);
  EXPECT_FALSE(info->extendedKeyboard);
  EXPECT_FALSE(info->controlUnavailableReason);
  EXPECT_EQ(info->canControl, false);
}

TEST(SessionInfoBuilder, ADisplayCarriesItsBoundsAndTheDesktopSizeFields) {
  SessionInfoInputs inputs = displayInputs();
  inputs.desktopModes = threeSizes();
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopWidth, 2560);
  EXPECT_EQ(info->desktopHeight, 1440);
  EXPECT_EQ(info->desktopModes, threeSizes().desktopModes);
  EXPECT_EQ(info->activeDesktopModeID, 2);
  EXPECT_EQ(info->originalDesktopModeID, 1);
  EXPECT_EQ(info->desktopModeMessage, threeSizes().desktopModeMessage);
  EXPECT_EQ(info->windowOnly, std::nullopt);
  EXPECT_EQ(info->supportsViewerPointer, true);

  // Values without any sizes must still give a list that is present but empty, while both ids and
  // the message stay absent.
  inputs.desktopModes = DesktopModeValues{};
  const auto none = buildSessionInfo(inputs);
  EXPECT_EQ(none->desktopModes, std::vector<protocol::MacDesktopMode>{}) << "an empty list, never left out";
  EXPECT_FALSE(none->activeDesktopModeID);
  EXPECT_FALSE(none->originalDesktopModeID);
  EXPECT_FALSE(none->desktopModeMessage);
}

TEST(SessionInfoBuilder, ADisplayWhoseBoundsCannotBeReadIsSentAsZeroByZero) {
  SessionInfoInputs inputs = displayInputs();
  // Stands for a display whose bounds could not be read. The name and the control status remain,
  // so a record is still due.
  inputs.displayBounds.reset();
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopWidth, 0) << "sent as 0, not left out";
  EXPECT_EQ(info->desktopHeight, 0);
  const auto bytes = info->write();
  ASSERT_TRUE(bytes);
  const std::string written(bytes->begin(), bytes->end());
  // The key is searched for together with its value, so a field left out fails as surely as a
  // wrong number.
  EXPECT_NE(written.find("\"desktopWidth\":0"), std::string::npos) << written;
  EXPECT_NE(written.find("\"desktopHeight\":0"), std::string::npos) << written;
}

}  // namespace
}  // namespace tessline::host
