/*
 * Gives the host one fixed set of user-facing strings as compile-time constants. Short labels
 * without a full stop serve as the phase, whole sentences as the detail. Each view points at a
 * string literal, which lives as long as the program, so a view can be kept without copying its
 * characters, and `inline` lets several source files include the header without clashing
 * definitions. A text that ends in a blank is only the first half of a message.
 */
#pragma once

#include <string_view>

// The texts the host shows in `phase` and `detail`. Sentences ending in a blank are followed by
// the platform's description of an error.
namespace tessline::host::texts {

// phase
inline constexpr std::string_view offline = "Offline";
inline constexpr std::string_view starting = "Starting";
inline constexpr std::string_view readyToPair = "Ready to pair";
inline constexpr std::string_view liveSession = "Live session";
inline constexpr std::string_view tailscaleReady = "Tailscale ready";

// detail: sources
inline constexpr std::string_view loadDisplays =
    "Choose Load displays to find the screen you want to share.";
// The display and window prompts name their controls by label: Load displays, Load windows, Start
// sharing, Share window. A renamed label has to be changed in these sentences as well, windowGone
// included.
inline constexpr std::string_view loadWindows = "Choose Load windows to see the windows you can share.";
inline constexpr std::string_view noDisplay = "Attach or wake a display, then refresh.";
inline constexpr std::string_view chooseDisplay = "Choose a display below, then select Start sharing.";
inline constexpr std::string_view noWindow = "Open a window in another app, then refresh.";
inline constexpr std::string_view chooseWindow = "Choose a window below, then select Share window.";
inline constexpr std::string_view listingFailed =
    "Allow Tessline in System Settings \u203A Privacy & Security \u203A Screen & System Audio "
    "Recording, reopen Tessline, then load the sources again.";
inline constexpr std::string_view windowGone =
    "The shared window is no longer available. Load windows and choose one to share.";

// detail: route preconditions
inline constexpr std::string_view noLocalNetwork =
    "Join a local Wi-Fi or Ethernet network before sharing. For a cable, choose USB.";
inline constexpr std::string_view noUSBHotspot =
    "Connect a trusted iPhone USB Personal Hotspot and refresh the connection.";
inline constexpr std::string_view noTailscale =
    "Open Tailscale and connect this Mac, then try sharing again.";
inline constexpr std::string_view keychainLocked = "Unlock your Mac keychain to enable remote access.";
// A route whose admission and relay steps this build does not have yet refuses to start.
inline constexpr std::string_view routeUnavailable =
    "This connection route isn\u2019t available on this computer yet.";

// detail: the run of a session
inline constexpr std::string_view openingConnection = "Opening the connection.";
// The closing blank belongs to the text: it separates this sentence from the error description
// that follows it. openingConnection above has none and stands alone.
inline constexpr std::string_view waitingForNetwork = "Waiting for the network. ";
inline constexpr std::string_view couldNotStart = "Could not start sharing. ";
inline constexpr std::string_view scanCode = "Scan this code in Tessline on your iPhone.";
inline constexpr std::string_view openFromHandoff =
    "Open Tessline from Handoff in the iPhone App Switcher or iPad Dock.";
inline constexpr std::string_view iPhoneConnected = "Your iPhone is connected.";
inline constexpr std::string_view selectThisMac = "Select this Mac on a device using your Apple Account.";
inline constexpr std::string_view reconnectWithPass =
    "Reconnect from Tessline on your iPhone while the Tailscale pass is active.";
inline constexpr std::string_view viewerDisconnected =
    "The viewer disconnected. Start sharing for a fresh pairing code.";
// HostTrackingTest.cpp passes this sentence to goOffline as a literal of its own, so a new wording
// here does not reach that call.
inline constexpr std::string_view sharingStopped = "Sharing stopped. Your pairing code has expired.";
inline constexpr std::string_view windowSharingEnded = "Window sharing ended. ";
inline constexpr std::string_view captureEnded = "Capture ended. ";
inline constexpr std::string_view unableToCaptureDisplay = "Unable to capture this display. ";
inline constexpr std::string_view unableToCaptureWindow = "Unable to capture the selected window. ";
inline constexpr std::string_view cannotExcludeCurtain =
    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again.";
// The curtain was asked for and this build cannot raise one: no session runs uncovered.
inline constexpr std::string_view curtainUnavailable =
    "The privacy screen isn\u2019t available on this computer yet.";
inline constexpr std::string_view lockNeedsAccessibility =
    "Allow Accessibility to lock the Mac after a private session.";

// detail: guards
inline constexpr std::string_view stoppedOnLock = "Sharing stopped when the Mac locked.";
inline constexpr std::string_view stoppedOnSleep = "Sharing stopped when the Mac went to sleep.";

}  // namespace tessline::host::texts
