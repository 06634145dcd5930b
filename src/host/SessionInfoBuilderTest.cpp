#include "host/SessionInfoBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace tessline::host {
namespace {

using Status = control::DisplayControlAccess::Status;

SessionInfoInputs displayInputs() {
  SessionInfoInputs inputs;
  inputs.displayName = "DELL U2720Q";
  inputs.displayBounds = Rect{0, 0, 2560.9, 1440.4};
  inputs.controlStatus = Status::enabled;
  inputs.accessibilityGranted = true;
  inputs.maxCaptureEdge = 2560;
  inputs.allowsDisplayResize = true;
  return inputs;
}

DesktopModesView threeSizes() {
  return DesktopModesView{{{1, 2560, 1440, false}, {2, 1920, 1080, false}, {3, 1280, 720, true}}, 2, 1};
}

TEST(SessionInfoBuilder, AWindowWithoutAKnownFrameSendsNothing) {
  SessionInfoInputs inputs;
  inputs.windowSource = true;
  EXPECT_FALSE(buildSessionInfo(inputs));
  inputs.windowFrame = Rect{10, 10, 640.7, 480.2};
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopWidth, 640) << "truncated";
  EXPECT_EQ(info->desktopHeight, 480);
}

TEST(SessionInfoBuilder, AWindowNeverOffersSizesEvenWithADesktopSession) {
  SessionInfoInputs inputs = displayInputs();
  inputs.windowSource = true;
  inputs.windowFrame = Rect{0, 0, 100, 100};
  inputs.desktopModes = threeSizes();
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopModes, std::vector<protocol::MacDesktopMode>{});
  EXPECT_FALSE(info->activeDesktopModeID);
  EXPECT_FALSE(info->originalDesktopModeID);
  EXPECT_FALSE(info->supportsViewerPointer);
  EXPECT_FALSE(info->extendedKeyboard);
  EXPECT_FALSE(info->controlUnavailableReason);
  EXPECT_EQ(info->canControl, false);
}

TEST(SessionInfoBuilder, ADisplayWithADesktopSessionOffersItsSizes) {
  SessionInfoInputs inputs = displayInputs();
  inputs.desktopModes = threeSizes();
  inputs.desktopModeMessage = "Changed to 1920 \u00D7 1080.";
  const auto info = buildSessionInfo(inputs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->desktopWidth, 2560);
  EXPECT_EQ(info->desktopHeight, 1440);
  EXPECT_EQ(info->desktopModes, threeSizes().offered);
  EXPECT_EQ(info->activeDesktopModeID, 2);
  EXPECT_EQ(info->originalDesktopModeID, 1);
  EXPECT_EQ(info->desktopModeMessage, "Changed to 1920 \u00D7 1080.");

  inputs.desktopModes->currentModeID.reset();
  const auto unknown = buildSessionInfo(inputs);
  EXPECT_EQ(unknown->desktopModes, std::vector<protocol::MacDesktopMode>{}) << "current mode unknown";
  EXPECT_FALSE(unknown->activeDesktopModeID);
  EXPECT_EQ(unknown->originalDesktopModeID, 1);
}

struct ResizeCase {
  const char* name;
  bool allows, restorePending;
  Status status;
  bool trusted;
  std::size_t sizes;
  std::optional<std::string> hostMessage;
  std::optional<std::string> expected;
};

class ResizeMessageTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeMessageTest, TheFirstReasonThatAppliesIsTold) {
  const ResizeCase& c = GetParam();
  SessionInfoInputs inputs = displayInputs();
  inputs.allowsDisplayResize = c.allows;
  inputs.displayRestorePending = c.restorePending;
  inputs.controlStatus = c.status;
  inputs.accessibilityGranted = c.trusted;
  inputs.desktopModeMessage = c.hostMessage;
  DesktopModesView modes = threeSizes();
  modes.offered.resize(c.sizes);
  inputs.desktopModes = modes;
  EXPECT_EQ(buildSessionInfo(inputs)->desktopModeMessage, c.expected);
}

const std::string kTurnOn =
    "On your Mac, turn on \u201CLet iPhone resize this display\u201D before starting a sharing session.";
const std::string kRestore = "Restore the previous display size on your Mac before resizing again.";
const std::string kControl = "Display resizing requires Control access and macOS Accessibility permission.";
const std::string kNoSizes = "This display has no smaller independent desktop sizes available.";

INSTANTIATE_TEST_SUITE_P(
    Reasons, ResizeMessageTest,
    ::testing::Values(
        ResizeCase{"ResizeOffFirst", false, true, Status::viewOnly, false, 3, "x", kTurnOn},
        ResizeCase{"RestorePending", true, true, Status::viewOnly, false, 3, "x", kRestore},
        ResizeCase{"ViewOnly", true, false, Status::viewOnly, true, 3, "x", kControl},
        ResizeCase{"PermissionWithdrawn", true, false, Status::enabled, false, 3, "x", kControl},
        ResizeCase{"SeveralSizesHostMessage", true, false, Status::enabled, true, 2, "Changed.", "Changed."},
        ResizeCase{"SeveralSizesNoMessage", true, false, Status::enabled, true, 2, std::nullopt, std::nullopt},
        ResizeCase{"OneSize", true, false, Status::enabled, true, 1, "x", kNoSizes},
        ResizeCase{"NoSizes", true, false, Status::enabled, true, 0, "x", kNoSizes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionInfoBuilder, WithoutADesktopSessionThereIsNoSmallerSize) {
  SessionInfoInputs inputs = displayInputs();
  const auto info = buildSessionInfo(inputs);
  EXPECT_EQ(info->desktopModes, std::vector<protocol::MacDesktopMode>{});
  EXPECT_FALSE(info->activeDesktopModeID);
  EXPECT_FALSE(info->originalDesktopModeID);
  EXPECT_EQ(info->desktopModeMessage, kNoSizes);
}

TEST(SessionInfoBuilder, ADetachedDisplayHasNoSize) {
  SessionInfoInputs inputs = displayInputs();
  inputs.displayBounds.reset();
  const auto info = buildSessionInfo(inputs);
  EXPECT_FALSE(info->desktopWidth);
  EXPECT_FALSE(info->desktopHeight);
}

}  // namespace
}  // namespace tessline::host
