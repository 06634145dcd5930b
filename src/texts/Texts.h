#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every text the user or the viewer reads, in one place. Sentences ending in a blank are followed
// by the platform's description of an error. The texts that tell the user where on the computer
// to allow or unlock something also have a field in `Directions`, which the platform bundle fills
// with directions true on its system; code shows the field, never the constant.
namespace tessline::texts {

// --- Host status: `phase` ---
inline constexpr std::string_view offline = "Offline";
inline constexpr std::string_view starting = "Starting";
inline constexpr std::string_view readyToPair = "Ready to pair";
inline constexpr std::string_view liveSession = "Live session";
inline constexpr std::string_view tailscaleReady = "Tailscale ready";
inline constexpr std::string_view connecting = "Connecting";
inline constexpr std::string_view reconnecting = "Reconnecting";
inline constexpr std::string_view readyForPellix = "Ready for your Pellix";

// --- Host status: `detail`, sources ---
inline constexpr std::string_view loadDisplays =
    "Choose Load displays to find the screen you want to share.";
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

// --- Host status: `detail`, route preconditions ---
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

// --- Host status: `detail`, the run of a session ---
inline constexpr std::string_view openingConnection = "Opening the connection.";
inline constexpr std::string_view waitingForNetwork = "Waiting for the network. ";
inline constexpr std::string_view couldNotStart = "Could not start sharing. ";
// The listener's fixed port (the host's --port) is taken by another program.
inline std::string portInUse(unsigned port) {
  return "Port " + std::to_string(port) + " is already in use by another program. Choose another port, or let "
         "the system choose one.";
}
inline constexpr std::string_view scanCode = "Scan this code in Tessline on your iPhone.";
inline constexpr std::string_view openFromHandoff =
    "Open Tessline from Handoff in the iPhone App Switcher or iPad Dock.";
inline constexpr std::string_view iPhoneConnected = "Your iPhone is connected.";
inline constexpr std::string_view selectThisMac = "Select this Mac on a device using your Apple Account.";
inline constexpr std::string_view reconnectWithPass =
    "Reconnect from Tessline on your iPhone while the Tailscale pass is active.";
inline constexpr std::string_view viewerDisconnected =
    "The viewer disconnected. Start sharing for a fresh pairing code.";
inline constexpr std::string_view sharingStopped = "Sharing stopped. Your pairing code has expired.";
inline constexpr std::string_view windowSharingEnded = "Window sharing ended. ";
inline constexpr std::string_view captureEnded = "Capture ended. ";
inline constexpr std::string_view unableToCaptureDisplay = "Unable to capture this display. ";
inline constexpr std::string_view unableToCaptureWindow = "Unable to capture the selected window. ";
inline constexpr std::string_view cannotExcludeCurtain =
    "Tessline couldn\u2019t exclude its privacy screen. Refresh your displays and try again.";
inline constexpr std::string_view lockNeedsAccessibility =
    "Allow Accessibility to lock the Mac after a private session.";

// --- Host status: `detail`, remote access ---
inline constexpr std::string_view remoteAccessStopped = "Remote access stopped.";
inline constexpr std::string_view openingRemoteAccess = "Opening Tessline remote access.";
inline constexpr std::string_view connectFromPellix = "Connect from your paired Pellix over Wi-Fi or cellular.";
inline constexpr std::string_view scanOnPellix = "Scan the code on your Pellix while you are here.";
inline constexpr std::string_view reconnectingToRelay =
    "Reconnecting to Tessline. Check this Mac\u2019s internet connection and beta enrollment.";
// No relay address is set (the setting "relay.url", or --relay on the command line), or one is
// set that the host may not use (wss://, or ws:// to this computer only).
inline constexpr std::string_view noRelay =
    "Set the address of your Tessline relay (relay.url) to enable remote access.";
inline constexpr std::string_view relayRefused =
    "The relay address (relay.url) must start with wss://, or ws:// for a relay on this computer.";
inline constexpr std::string_view forgetNeedsKeychain =
    "Remote sharing is off. Unlock Keychain and choose Forget Pellix again to revoke pairing.";
inline constexpr std::string_view pellixRevoked = "Pellix revoked. Start sharing to pair again.";

// --- Host status: `detail`, the Tailscale pass ---
inline constexpr std::string_view passExpired =
    "Your eight-hour Tailscale pass expired. Start sharing for a new pass.";
inline constexpr std::string_view passFailed =
    "Couldn\u2019t create a Tailscale pass. Check the connection and start sharing again.";

// --- The privacy curtain's notice, two lines ---
inline constexpr std::string_view curtainNotice =
    "Tessline is sharing this Mac\nTo end the session, choose Stop sharing in the Tessline menu.";

// --- Host status: `detail`, Apple Account devices ---
inline constexpr std::string_view approveDevice = "Approve this device on the Mac to begin sharing.";
inline constexpr std::string_view deviceRemoved = "Device removed. Start a new session to share again.";
// The name a device that gives none is asked about and kept under.
inline constexpr std::string_view unnamedDevice = "Apple device";

// --- The Apple Account invitation ---
// The computer's name in the invitation when the system gives none.
inline constexpr std::string_view unnamedComputer = "My Mac";
inline constexpr std::string_view pairWith = "Pair with ";  // followed by the computer's name
// The desktop notification that a device waits for approval (its body is `approveDevice`).
inline constexpr std::string_view approvalNotificationSummary = "Tessline";

// --- Host status: `detail`, guards ---
inline constexpr std::string_view stoppedOnLock = "Sharing stopped when the Mac locked.";
inline constexpr std::string_view stoppedOnSleep = "Sharing stopped when the Mac went to sleep.";

// --- Host status: `detail`, the network watch ---
inline constexpr std::string_view localNetworkChanged = "Sharing stopped because the local network changed.";
inline constexpr std::string_view usbNetworkDisconnected = "The USB network disconnected.";
inline constexpr std::string_view tailscaleChanged =
    "The Tailscale connection on this Mac changed. Reconnect Tailscale and start sharing for a "
    "new pass.";

// --- tessline-host on the command line, before it runs ---
inline constexpr std::string_view noDisplaySet = "tessline-host: no X display to share: DISPLAY is not set.";
inline constexpr std::string_view displayNotOpenedBefore = "tessline-host: cannot open the X display \"";
inline constexpr std::string_view displayNotOpenedAfter =
    "\" named by DISPLAY: no X server answers there, or it refused this user.";
// Said by the installed program too, where there is no scripts/run: the virtual display is
// spelt out, the script only named for the source tree.
inline constexpr std::string_view noDisplayHelp =
    "Run tessline-host inside a desktop session, or on a virtual display: start one with Xvfb :99 & "
    "(package xvfb), then run DISPLAY=:99 tessline-host --headless. In the source tree, scripts/run "
    "does both.";
// `--backend` named a kind of desktop this build has no backend for.
inline std::string backendNotBuilt(std::string_view backend) {
  return "tessline-host: the " + std::string(backend) + " backend is not available in this build.";
}
inline constexpr std::string_view noDesktopBackend = "tessline-host: no desktop session to share.";
// A GNOME Wayland session is served through Mutter's screen cast on the session bus.
inline constexpr std::string_view noWaylandSession =
    "tessline-host: no Wayland session to share: WAYLAND_DISPLAY is not set.";
inline constexpr std::string_view noMutterScreenCast =
    "tessline-host: this Wayland session offers no GNOME screen cast (org.gnome.Mutter.ScreenCast is not "
    "on the session bus).";
// A wlroots desktop (sway and its kin) is served through its screencopy and virtual input protocols.
inline constexpr std::string_view noWlrootsCompositor =
    "tessline-host: this Wayland compositor offers no wlroots screen copy and virtual input "
    "(zwlr_screencopy_manager_v1, zwlr_virtual_pointer_manager_v1, zwp_virtual_keyboard_manager_v1).";
// "… sharing the display :0 for you (process 1234). …"
inline constexpr std::string_view displayClaimedBefore =
    "tessline-host: another Tessline host is already sharing the display ";
inline constexpr std::string_view displayClaimedMiddle = " for you (process ";
inline constexpr std::string_view displayClaimedAfter =
    "). Stop that one first: Ctrl-C in its terminal, or Stop sharing in its window.";
// "tessline-host --forget-remote-device" while another host of this user runs, which keeps its
// own copy of the credential.
inline constexpr std::string_view forgetWhileRunningBefore =
    "tessline-host: another Tessline host of yours is running (process ";
inline constexpr std::string_view forgetWhileRunningAfter =
    "). Forget the paired Pellix in its window or tray menu, or stop it first.";

// --- tessline-host's command line: --help, and the answer to a wrong one ---
inline constexpr std::string_view hostUsage =
    "Usage: tessline-host [--headless [options]]\n"
    "Shares this computer's screen with the Tessline viewer. Without --headless it opens the\n"
    "sharing window (or brings the open one forward); with it, it shares without a window.\n"
    "  --headless            share without a window, driven from this command line\n"
    "  --autostart on|off    start (or stop starting) with the desktop session, then exit\n"
    "  --forget-remote-device\n"
    "                        revoke the paired remote device (a new key for the next pairing),\n"
    "                        then exit; refused while another host of yours runs\n"
    "  --route ROUTE         how the viewer connects: nearby (default: the local network),\n"
    "                        usb, account (own devices; a new device is approved once),\n"
    "                        tailscale (an eight-hour pass over the Tailscale network) or\n"
    "                        remote (the paired remote device, through your relay)\n"
    "  --relay URL           the relay of the remote route (default: the setting relay.url):\n"
    "                        wss://HOST[:PORT][/PATH], or ws:// to a loopback address\n"
    "  --backend x11|mutter|wlroots\n"
    "                        the kind of desktop to share (default: the one this session is,\n"
    "                        tried in the order mutter, wlroots, x11)\n"
    "  --ca-file FILE        also trust the certificate authorities in this PEM file for the\n"
    "                        relay and the update check (default: the setting tls.caFile)\n"
    "  --approve-unknown     on the account route, approve every device that asks (otherwise\n"
    "                        asked on the terminal, y or n)\n"
    "  --display ID|NAME     the display to share (default: the main display)\n"
    "  --window ID           share one window instead of a display\n"
    "  --balanced            Balanced picture quality (default: Sharp)\n"
    "  --sound               share the computer's sound\n"
    "  --view-only           the viewer watches but does not control\n"
    "  --allow-resize        let the viewer change the shared display's desktop size (it is\n"
    "                        put back when the viewer leaves)\n"
    "  --private             cover this computer's screens while the viewer is connected\n"
    "                        (the viewer still sees the desktop)\n"
    "  --lock-after          with --private, lock the screen when the viewer leaves\n"
    "  --repeat              after a viewer leaves, share again with a fresh pairing code\n"
    "  --port N              listen on port N (1-65535; default: a port the system chooses)\n"
    "  --qr FILE.png         keep the pairing code's QR code in FILE.png, written again when\n"
    "                        the code changes\n"
    "  --events json         print one JSON object a line instead of text\n"
    "  --verbose             report connections, handshakes and route events on standard error\n"
    "  --list                print the displays and windows that can be shared, then exit\n"
    "  --check-updates [--updates-url URL] [--ca-file FILE]\n"
    "                        check once whether a newer build is published, then exit\n"
    "  --private-beta-id     print this computer's identifier for a relay's enrolment list,\n"
    "                        then exit\n"
    "  --help, --version\n"
    "Ctrl-C stops sharing.\n";

// A wrong command line is answered on standard error in two lines, as Debian's commands answer:
// what is wrong, after the program's name, then where the options are told.
inline std::string wrongCommandLine(std::string_view what, std::string_view program = "tessline-host") {
  const std::string name(program);
  return name + ": " + std::string(what) + "\nTry '" + name + " --help' for more information.\n";
}
inline std::string unknownOption(std::string_view option) { return "unknown option '" + std::string(option) + "'"; }
// A word that is no option: the host takes none.
inline std::string unexpectedArgument(std::string_view argument) {
  return "unexpected argument '" + std::string(argument) + "'";
}
// "--sound=yes"
inline std::string optionTakesNoValue(std::string_view option) {
  return "option '" + std::string(option) + "' takes no value";
}
inline constexpr std::string_view autostartTakes = "--autostart takes on or off";
inline constexpr std::string_view portTakes = "--port takes a port number from 1 to 65535";
inline constexpr std::string_view qrTakes = "--qr takes the name of a PNG file to write";
inline constexpr std::string_view relayTakes =
    "--relay takes a wss:// address, or a ws:// one to a loopback address (127.0.0.1, [::1])";
inline constexpr std::string_view caFileTakes = "--ca-file takes a PEM file of certificate authorities";
inline constexpr std::string_view backendTakes = "--backend takes x11, mutter or wlroots";
inline constexpr std::string_view routeTakes = "--route takes nearby, usb, account, tailscale or remote";
inline constexpr std::string_view displayTakes = "--display takes a display ID or name";
inline constexpr std::string_view windowTakes = "--window takes a window ID (decimal or 0x\u2026)";
inline constexpr std::string_view eventsTakes = "--events takes json";
inline constexpr std::string_view updatesUrlTakes = "--updates-url takes an https:// address";
// "--check-updates --port 1": only the update check's own options go with it.
inline std::string notWithUpdateCheck(std::string_view option) {
  return "option '" + std::string(option) + "' does not go with --check-updates";
}

// --- tessline-guardian's command line: --help; a wrong one is answered as the host's is ---
inline constexpr std::string_view guardianProgram = "tessline-guardian";
inline constexpr std::string_view guardianUsage =
    "Usage: tessline-guardian\n"
    "Started by tessline-host with its first change to the desktop, with a socket to the host as\n"
    "its standard input. Once the host is gone, however it ended, it puts back what the host still\n"
    "owed: the keys it borrowed and the desktop size it changed. Not meant to be run by hand.\n"
    "  --help                show this text and exit\n";

// --- The update check's note (`updateNote`): "Mac build " + the published number + " is available." ---
inline constexpr std::string_view updateAvailableBefore = "Mac build ";
inline constexpr std::string_view updateAvailableAfter = " is available.";
inline constexpr std::string_view upToDate = "You\u2019re up to date.";
inline constexpr std::string_view updateCheckFailed =
    "Couldn\u2019t check for updates. Try again when you\u2019re online.";

// --- The viewer's status: resizing the shared display (`desktopModeMessage`) ---
inline constexpr std::string_view couldNotSwitch =
    "The Mac couldn\u2019t switch to that size. Choose another available size.";
inline constexpr std::string_view useZoom = "Use zoom on your iPhone to enlarge the shared window.";
inline constexpr std::string_view turnOnResize =
    "On your Mac, turn on \u201CLet iPhone resize this display\u201D before starting a sharing "
    "session.";
inline constexpr std::string_view restoreFirst =
    "Restore the previous display size on your Mac before resizing again.";
inline constexpr std::string_view needsControl =
    "Display resizing requires Control access and macOS Accessibility permission.";
inline constexpr std::string_view noSmallerSizes =
    "This display has no smaller independent desktop sizes available.";

// --- The viewer's desk replies ---
inline constexpr std::string_view appClosed = "That app has closed.";
inline constexpr std::string_view switchedTo = "Switched to ";  // followed by the application's name
inline constexpr std::string_view switchRefused = "The Mac couldn\u2019t switch apps.";
inline constexpr std::string_view clipboardHasNoText = "The Mac clipboard contains no text.";
inline constexpr std::string_view clipboardTooLong = "Copy a shorter selection on your Mac (up to 16 KB).";
inline constexpr std::string_view chooseShorterText = "Choose up to 16 KB of text.";
inline constexpr std::string_view copied = "Copied to Mac clipboard";
inline constexpr std::string_view clipboardUnavailable = "Mac clipboard unavailable";
inline constexpr std::string_view wakeRequested = "Wake requested";
inline constexpr std::string_view wakeFailed = "Display couldn\u2019t be awakened";

// --- The tray menu ---
inline constexpr std::string_view productName = "Tessline";
inline constexpr std::string_view oneWindowViewOnly = "One window \u00B7 View only";
inline constexpr std::string_view openTessline = "Open Tessline";
inline constexpr std::string_view stopSharing = "Stop sharing";
inline constexpr std::string_view setUpSharing = "Set up sharing\u2026";
inline constexpr std::string_view forgetPairedPellix = "Forget paired Pellix";
inline constexpr std::string_view checking = "Checking\u2026";
inline constexpr std::string_view checkForUpdates = "Check for updates";
inline constexpr std::string_view checkDaily = "Check daily";
inline constexpr std::string_view downloadUpdate = "Download Mac update";
inline constexpr std::string_view quitTessline = "Quit Tessline";

// --- The sharing window ---
inline constexpr std::string_view macDisplay = "Mac display";
inline constexpr std::string_view oneWindow = "One window";
inline constexpr std::string_view myMac = "My Mac";
inline constexpr std::string_view restoreFailed =
    "The original display size couldn\u2019t be restored. Reconnect the display and retry.";
inline constexpr std::string_view restoreDisplaySize = "Restore display size";
inline constexpr std::string_view allowPrefix = "Allow ";        // + the device's name
inline constexpr std::string_view allowSuffix = " to connect?";
inline constexpr std::string_view decline = "Decline";
inline constexpr std::string_view allow = "Allow";
inline constexpr std::string_view qrLabel = "Session pairing QR code";
inline constexpr std::string_view pairYourIPhone = "Pair your iPhone";
inline constexpr std::string_view pairExplanation = "In Tessline on your iPhone, choose Add a Mac and scan this code.";
inline constexpr std::string_view showManualKey = "Show manual key";
inline constexpr std::string_view hideManualKey = "Hide manual key";
inline constexpr std::string_view connection = "Connection";
inline constexpr std::string_view whereIsYourIPhone = "Where is your iPhone?";
inline constexpr std::string_view routeHelp =
    "Use Nearby on the same Wi-Fi. To connect away from home, choose Tailscale or the Tessline private beta.";
inline constexpr std::string_view routeNearby = "Nearby \u00B7 Same Wi-Fi";
inline constexpr std::string_view routeTailscale = "Tailscale \u00B7 Free personal plan";
inline constexpr std::string_view routeRemote = "Remote access \u00B7 Private beta";
inline constexpr std::string_view routeAccount = "Apple Account \u00B7 Handoff";
inline constexpr std::string_view routeUSB = "USB \u00B7 Personal Hotspot";
inline constexpr std::string_view explainNearby =
    "Join the same network on both devices. Start sharing here, then scan the code in Tessline on your iPhone.";
inline constexpr std::string_view explainAccount =
    "With Handoff on, open Tessline from the App Switcher or iPad Dock on your nearby device using the same "
    "Apple Account. Approve it here.";
inline constexpr std::string_view unknownDevice = "Device";
inline constexpr std::string_view remove = "Remove";
inline constexpr std::string_view explainUSB =
    "Connect a trusted USB cable and enable Personal Hotspot on your iPhone. The mirror uses that local link.";
inline constexpr std::string_view explainRemote =
    "For enrolled beta Macs. Pair once before leaving, then connect over cellular. Leave this Mac plugged in, "
    "unlocked and sharing. Stop sharing pauses access.";
inline constexpr std::string_view forgetPellix = "Forget Pellix and revoke access";
inline constexpr std::string_view explainTailscale =
    "Tailscale is free for personal use. Connect this Mac and your iPhone to the same Tailscale network. Share "
    "a screen or window here, then scan the code in Tessline before you leave for an eight-hour pass.";
inline constexpr std::string_view getTailscale = "Get Tailscale for Mac";
inline constexpr std::string_view passExpires = "Tailscale pass expires ";  // + date and time
inline constexpr std::string_view passExplanation =
    "Keep this Mac awake, unlocked and sharing with Tailscale connected. Your iPhone can reconnect over Wi-Fi "
    "or cellular until the pass expires.";
inline constexpr std::string_view sharingInViewOnly = "Sharing in View only";
inline constexpr std::string_view allowAccessibility = "Allow Accessibility to use your iPhone as a keyboard and trackpad.";
inline constexpr std::string_view openAccessibilitySettings = "Open Accessibility Settings";
inline constexpr std::string_view accessibilityHelp =
    "In Privacy & Security \u2192 Accessibility, turn on Tessline. If it is missing, add Tessline from Applications.";
inline constexpr std::string_view share = "Share";
inline constexpr std::string_view entireDisplay = "Entire display";
inline constexpr std::string_view windowMenu = "Window";
inline constexpr std::string_view chooseAWindow = "Choose a window\u2026";
inline constexpr std::string_view windowHelp = "Select the window your iPhone can see.";
inline constexpr std::string_view windowNote = "Only the chosen window is shared. Mac sound and remote control are off.";
inline constexpr std::string_view displayMenu = "Display";
inline constexpr std::string_view displayHelp =
    "Choose the screen your iPhone should see. For a talk, select the audience display.";
inline constexpr std::string_view shareWindow = "Share window";
inline constexpr std::string_view startSharing = "Start sharing";
inline constexpr std::string_view shareWindowHelp = "Share only the chosen window with your paired iPhone.";
inline constexpr std::string_view startSharingHelp = "Make this display available to a paired iPhone.";
inline constexpr std::string_view refreshWindows = "Refresh windows";
inline constexpr std::string_view refreshDisplays = "Refresh displays";
inline constexpr std::string_view loadingWindows = "Loading windows\u2026";
inline constexpr std::string_view loadingDisplays = "Loading displays\u2026";
inline constexpr std::string_view loadWindowsButton = "Load windows";
inline constexpr std::string_view loadDisplaysButton = "Load displays";
inline constexpr std::string_view loadHelp =
    "Allow Screen Recording when macOS asks so Tessline can list your sharing choices.";
inline constexpr std::string_view routeLabelRelay = "Tessline relay";
inline constexpr std::string_view routeLabelTailscale = "Tailscale";
inline constexpr std::string_view routeLabelLocal = "Local network";

// --- The settings group ---
inline constexpr std::string_view pictureQuality = "Picture quality";
inline constexpr std::string_view pictureSoundAndPrivacy = "Picture, sound and privacy";
inline constexpr std::string_view imageQuality = "Image quality";
inline constexpr std::string_view balanced = "Balanced";
inline constexpr std::string_view sharp = "Sharp";
inline constexpr std::string_view qualityHelp = "Sharp keeps small text clear. Balanced uses less data.";
inline constexpr std::string_view pairedDeviceAccess = "Paired device access";
inline constexpr std::string_view controlThisMac = "Control this Mac";
inline constexpr std::string_view viewOnly = "View only";
inline constexpr std::string_view accessHelp = "Choose View only to share this display without keyboard or pointer input.";
inline constexpr std::string_view letIPhoneResize = "Let iPhone resize this display";
inline constexpr std::string_view resizeHelp =
    "Allow the connected iPhone to change the selected Mac display\u2019s desktop size to make text larger.";
inline constexpr std::string_view resizeCaption =
    "Choose a desktop size on the iPhone to change the shared Mac screen. Its previous size returns when the "
    "viewer disconnects.";
inline constexpr std::string_view coverDisplays = "Cover local displays during a session";
inline constexpr std::string_view curtainHelp =
    "Hide the desktop on local displays while the iPhone is connected. Leave off for a presentation.";
inline constexpr std::string_view lockMac = "Lock Mac when the session ends";
inline constexpr std::string_view lockCaption =
    "Use the Tessline menu on this Mac to stop sharing. Locking requires Accessibility.";
inline constexpr std::string_view shareMacSound = "Share Mac sound";
inline constexpr std::string_view soundHelp = "Send the selected Mac session\u2019s audio to the iPhone.";

// The texts that say where on the computer to allow or unlock something, and the one that names
// the sharing window's own resize switch. Each starts as the constant of the same name; the
// platform bundle replaces those whose directions are wrong on its system, and a front end without
// the window replaces `turnOnResize` with its own way to allow resizing.
struct Directions {
  std::string listingFailed{texts::listingFailed};
  std::string keychainLocked{texts::keychainLocked};
  std::string forgetNeedsKeychain{texts::forgetNeedsKeychain};
  std::string lockNeedsAccessibility{texts::lockNeedsAccessibility};
  std::string needsControl{texts::needsControl};
  std::string turnOnResize{texts::turnOnResize};
  std::string loadHelp{texts::loadHelp};
  std::string allowAccessibility{texts::allowAccessibility};
  std::string accessibilityHelp{texts::accessibilityHelp};
  // Where "Open Accessibility Settings" leads; empty: the system has no such place to show.
  std::string accessibilitySettingsAddress{
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
};

// The directions that differ from one kind of Linux desktop session (X11, GNOME Wayland,
// wlroots) to another; each kind's namespace below gives its own as `session`.
struct SessionDirections {
  std::string_view listingFailed, needsControl, loadHelp, allowAccessibility, accessibilityHelp;
};

// The same directions on a Linux desktop (X11 session, Secret Service keyring, logind).
namespace freedesktop {
inline constexpr std::string_view listingFailed =
    "Tessline couldn\u2019t list the screens and windows of this desktop. Log in to an X11 (Xorg) "
    "session, reopen Tessline, then load the sources again.";
inline constexpr std::string_view keychainLocked =
    "Unlock your login keyring (Passwords and Keys) to enable remote access.";
inline constexpr std::string_view forgetNeedsKeychain =
    "Remote sharing is off. Unlock your login keyring (Passwords and Keys) and choose Forget Pellix "
    "again to revoke pairing.";
inline constexpr std::string_view lockNeedsAccessibility =
    "Start a screen locker in this desktop session to lock this computer after a private session.";
inline constexpr std::string_view needsControl =
    "Display resizing requires Control access and the X server\u2019s XTest extension.";
inline constexpr std::string_view loadHelp =
    "Load the screens and windows of this X11 desktop session to list your sharing choices.";
inline constexpr std::string_view allowAccessibility =
    "Turn on the X server\u2019s XTest extension to use your iPhone as a keyboard and trackpad.";
inline constexpr std::string_view accessibilityHelp =
    "Xorg offers XTest unless its configuration turns the extension off.";
inline constexpr SessionDirections session{listingFailed, needsControl, loadHelp, allowAccessibility,
                                           accessibilityHelp};
}  // namespace freedesktop

// The same directions in a GNOME Wayland session, where Mutter's screen cast and remote desktop
// serve the host and no window can be shared.
namespace gnomeWayland {
inline constexpr std::string_view listingFailed =
    "Tessline couldn\u2019t list the screens of this desktop. Make sure GNOME\u2019s screen sharing "
    "(org.gnome.Mutter.ScreenCast) is running, then load the sources again.";
inline constexpr std::string_view needsControl =
    "Display resizing requires Control access and GNOME\u2019s remote desktop.";
inline constexpr std::string_view loadHelp =
    "Load the screens of this GNOME Wayland session to list your sharing choices. Windows can\u2019t be "
    "shared one by one here.";
inline constexpr std::string_view allowAccessibility =
    "Start GNOME\u2019s remote desktop service (org.gnome.Mutter.RemoteDesktop) to use your iPhone as a "
    "keyboard and trackpad.";
inline constexpr std::string_view accessibilityHelp =
    "GNOME offers remote desktop input to programs of the same session.";
inline constexpr SessionDirections session{listingFailed, needsControl, loadHelp, allowAccessibility,
                                           accessibilityHelp};
}  // namespace gnomeWayland

// The same directions on a wlroots desktop, where screencopy and virtual input serve the host
// and no window can be shared.
namespace wlroots {
inline constexpr std::string_view listingFailed =
    "Tessline couldn\u2019t list the screens of this desktop. Make sure the Wayland compositor is "
    "still running, then load the sources again.";
inline constexpr std::string_view needsControl = "Display resizing requires Control access.";
inline constexpr std::string_view loadHelp =
    "Load the screens of this Wayland desktop to list your sharing choices. Windows can\u2019t be "
    "shared one by one here.";
inline constexpr std::string_view allowAccessibility =
    "Use a Wayland compositor that offers virtual input (sway, or another wlroots desktop) to use your "
    "iPhone as a keyboard and trackpad.";
inline constexpr std::string_view accessibilityHelp =
    "wlroots desktops offer virtual pointers and keyboards to programs of the same session.";
inline constexpr SessionDirections session{listingFailed, needsControl, loadHelp, allowAccessibility,
                                           accessibilityHelp};
}  // namespace wlroots

// --- tessline-host --headless, as it runs (standard output) ---
inline constexpr std::string_view pairingCodeLine = "Pairing code: ";  // followed by the code
inline constexpr std::string_view listeningOn = "Listening on ";     // followed by ADDRESS:PORT
// "Could not write the QR code to FILE: " and the system's description.
inline std::string qrNotWritten(std::string_view file) {
  return "Could not write the QR code to " + std::string(file) + ": ";
}
inline std::string noWindowWithID(std::uint32_t window) {
  return "No shareable window has the ID " + std::to_string(window) + ". Run with --list to see the windows.";
}
inline constexpr std::string_view noWindowWithThisID = "No shareable window has this ID.";  // --events json
inline std::string noDisplayCalled(std::string_view display) {
  return "No display is called " + std::string(display) + ". Run with --list to see the displays.";
}
inline constexpr std::string_view noDisplayWithThisName = "No display has this ID or name.";  // --events json
inline std::string invitationFor(std::string_view name, std::string_view service, std::string_view key) {
  return "Invitation for " + std::string(name) + ": service " + std::string(service) + ", key " + std::string(key);
}
// "Approval asked by "NAME" (device ID)": the name as the terminal shows untrusted text.
inline std::string approvalAskedBy(std::string_view name, std::string_view device) {
  return "Approval asked by \"" + std::string(name) + "\" (device " + std::string(device) + ")";
}
inline constexpr std::string_view allowThisDevice = "Allow this device? [y/n]";

// `tessline-host --forget-remote-device` with a keyring it cannot read: no menu item to choose
// there, the command is run again.
inline constexpr std::string_view commandLineForgetNeedsKeychain =
    "Remote sharing is off. Unlock your login keyring (Passwords and Keys) and run tessline-host "
    "--forget-remote-device again to revoke pairing.";

// Without the window, resizing is allowed on the command line.
inline constexpr std::string_view headlessTurnOnResize =
    "On this computer, start tessline-host with --allow-resize before starting a sharing session.";

}  // namespace tessline::texts
