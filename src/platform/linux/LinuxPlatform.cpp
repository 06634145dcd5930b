/*
 * Builds the bundle of desktop facilities for one host process on an X display. makePlatform first
 * has makeSessionPlatform fill in the parts that do not depend on the window system, then adds the
 * X11 ones to the same bundle. One Qt loop and one pixel scale are shared by the backends that
 * need them. A step that can fail returns an Error at once, and what was built so far goes with
 * the local bundle. Later steps use earlier results: the window list and the workspace read the
 * process identity, the capture uses the displays.
 */
#include "platform/linux/LinuxPlatform.h"

#include <unistd.h>

#include <memory>

#include "platform/linux/AtspiAccessibilityElements.h"
#include "platform/linux/AvahiAdvertiser.h"
#include "platform/linux/DesktopNotifications.h"
#include "platform/linux/InProcessHandoff.h"
#include "platform/linux/LinuxNetworkState.h"
#include "platform/linux/LinuxPower.h"
#include "platform/linux/LinuxSystemEvents.h"
#include "platform/linux/LogindScreenLock.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/QSettingsDefaults.h"
#include "platform/linux/QtDownloader.h"
#include "platform/linux/ThisBuild.h"
#include "platform/linux/TlsTrust.h"
#include "platform/linux/UnzipArchiveReader.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/QtPanels.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/SecretServiceStore.h"
#include "platform/linux/SoundCaptureService.h"
#include "platform/linux/TlsNetwork.h"
#include "platform/linux/StripJpegEncoder.h"
#include "platform/linux/X11Accessibility.h"
#include "platform/linux/X11Capture.h"
#include "platform/linux/X11DisplayWake.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11PixelScale.h"
#include "platform/linux/X11PointerLocation.h"
#include "platform/linux/X11ShareableContent.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestInput.h"

namespace tessline::platform::desktop {
namespace {

// Shares one owner between two interfaces of the same object.
template <class Interface, class Object>
std::shared_ptr<Interface> as(const std::shared_ptr<Object>& object) {
  // The result shares the control block of `object`, so the object lives until the pointers of
  // both interfaces are gone. The cast has no runtime check: `Interface` must be a base that
  // `Object` really has.
  return std::static_pointer_cast<Interface>(object);
}

}  // namespace

// Returns a plain Platform, not a Result, so nothing here can report a failure to the caller. The
// display, capture, input, panel, workspace and clipboard members stay unset until the caller
// fills them in.
Platform makeSessionPlatform(std::shared_ptr<QtLoop> loop, const std::string& displayName, const TlsTrust& trust,
                             const texts::SessionDirections& session) {
  Platform platform;
  // Set before anything else because makePlatform hands this identity to the window list and its
  // process ID to the workspace.
  platform.ownProcess = {static_cast<ProcessID>(getpid()), std::string(applicationClass)};
  platform.directions.keychainLocked = texts::freedesktop::keychainLocked;
  platform.directions.forgetNeedsKeychain = texts::freedesktop::forgetNeedsKeychain;
  platform.directions.lockNeedsAccessibility = texts::freedesktop::lockNeedsAccessibility;
  // From here the texts depend on the kind of session and come from the caller; the three above
  // are the same for every caller.
  platform.directions.listingFailed = session.listingFailed;
  platform.directions.needsControl = session.needsControl;
  platform.directions.loadHelp = session.loadHelp;
  platform.directions.allowAccessibility = session.allowAccessibility;
  platform.directions.accessibilityHelp = session.accessibilityHelp;
  platform.directions.accessibilitySettingsAddress.clear();

  platform.loop = loop;
  // Its worker posts answers to the loop: the loop goes after it, whoever lets go last.
  platform.accessibilityElements = std::shared_ptr<AtspiAccessibilityElements>(
      new AtspiAccessibilityElements(displayName), [loop](AtspiAccessibilityElements* elements) { delete elements; });
  platform.network = std::make_shared<TlsNetwork>(*loop);
  // As with the accessibility elements, the deleter holds a share of the loop. The client only has
  // a reference to it, and the captured share is released after the delete, so the loop outlasts
  // the client even when the bundle has let go first.
  platform.webSockets = std::shared_ptr<BeastWebSocketClient>(new BeastWebSocketClient(*loop, trust), [loop](BeastWebSocketClient* client) { delete client; });
  platform.advertiser = std::make_shared<AvahiAdvertiser>();
  // The address reader is passed uncalled, while the connection identity is obtained right here,
  // once.
  platform.networkState = std::make_shared<LinuxNetworkState>(
      "/proc", "/sys", LinuxNetworkState::systemInterfaceAddresses, LinuxNetworkState::systemConnectionIdentity(),
      true);

  platform.defaults = std::make_shared<QSettingsDefaults>();
  platform.secureStore = std::make_shared<SecretServiceStore>();
  platform.systemEvents = std::make_shared<LinuxSystemEvents>();
  platform.power = std::make_shared<LinuxPower>();
  // Asks the buses for its session when made and does not wait, so `canLock` may be false at first
  // and turn true once the event loop has delivered the answers.
  platform.screenLock = std::make_shared<LogindScreenLock>();
  platform.handoff = std::make_shared<InProcessHandoff>();
  platform.notifications = std::make_shared<DesktopNotifications>();
  platform.systemInfo = std::make_shared<LinuxSystemInfo>();

  platform.downloader = std::make_shared<QtDownloader>(trust.clientConfiguration());
  platform.archiveReader = std::make_shared<UnzipArchiveReader>();
  platform.build = thisBuild();
  // A pointer to the factory function: no encoder exists until someone calls it.
  platform.makeJpegEncoder = &makeStripJpegEncoder;
  return platform;
}

// `guardian` is copied, not moved, at both of its uses, so the journal and the input injector join
// the same one.
Result<Platform> makePlatform(const std::string& displayName, std::shared_ptr<RandrDesktopDisplays> desktopDisplays,
                              TlsTrust trust, std::shared_ptr<RestoreGuardian> guardian) {
  auto loop = std::make_shared<QtLoop>();
  Platform platform = makeSessionPlatform(loop, displayName, trust, texts::freedesktop::session);

  // One scale for every backend that counts in points.
  const std::shared_ptr<const X11PixelScale> scale = X11PixelScale::open(displayName);
  // A missing scale skips the open and gives a null `displays`, so the one check below covers both
  // failures.
  std::shared_ptr<X11Displays> displays = scale ? X11Displays::open(displayName, scale) : nullptr;
  // With `displayName` ":1" this reads "Cannot open the X display :1."; with an empty name it says
  // "$DISPLAY" instead.
  if (!displays) return Error{"Cannot open the X display " + (displayName.empty() ? std::string("$DISPLAY") : displayName) + "."};
  platform.displays = displays;
  if (!desktopDisplays) desktopDisplays = std::make_shared<RandrDesktopDisplays>(displayName);
  // Done for a handed-in object as well as for one made here, and with a null guardian when there
  // is none. It has to come before the move below, which empties `desktopDisplays`.
  desktopDisplays->journal()->setGuardian(guardian);
  platform.desktopDisplays = std::move(desktopDisplays);

  std::shared_ptr<X11ShareableContent> content = X11ShareableContent::open(*loop, platform.ownProcess, displayName);
  if (!content) return Error{"Cannot open the X display for the window list."};
  // One object answers for both the window list and the window server, so the two views share its
  // state and its lifetime.
  platform.shareableContent = as<ShareableContent>(content);
  platform.windowServer = as<WindowServer>(content);

  // The capture refers to the loop and the displays; the bundle's shared owners keep both alive
  // at least as long as it. X11Capture takes the picture, the sound server the sound.
  auto pictures = std::shared_ptr<X11Capture>(new X11Capture(*loop, *displays, displayName),
                                              [loop, displays](X11Capture* capture) { delete capture; });
  // Callers see only this wrapper as the capture; it is given the picture source together with the
  // sound recorders.
  platform.capture = std::make_shared<SoundCaptureService>(pictures, SoundCaptureService::soundServerRecorders(*loop));

  auto input = XTestInput::open(loop, displayName, scale, guardian);
  if (!input) return Error{"Cannot send input to the X display: " + input.error().description};
  // Moves the injector out of the Result, so `input` must not be used after this.
  platform.input = std::shared_ptr<XTestInput>(std::move(*input));
  auto pointer = X11PointerLocation::open(displayName, scale);
  if (!pointer) return Error{"Cannot read the pointer: " + pointer.error().description};
  platform.pointerLocation = std::shared_ptr<X11PointerLocation>(std::move(*pointer));

  platform.panels = std::make_shared<QtPanels>(scale);
  std::shared_ptr<X11Workspace> workspace = X11Workspace::open(*loop, platform.ownProcess.processID, displayName);
  if (!workspace) return Error{"Cannot open the X display for the application list."};
  platform.workspace = workspace;
  // Takes no display name: the clipboard goes through Qt's own connection, which is why the error
  // names the Qt platform setting.
  std::shared_ptr<QtPasteboard> pasteboard = QtPasteboard::open();
  if (!pasteboard) return Error{"The clipboard needs the X display (QT_QPA_PLATFORM=xcb)."};
  platform.pasteboard = pasteboard;
  std::shared_ptr<X11DisplayWake> wake = X11DisplayWake::open(displayName);
  if (!wake) return Error{"Cannot open the X display to wake it."};
  platform.displayWake = wake;
  // Made without a check, unlike the backends above: no failure is looked for at this point.
  platform.accessibility = std::make_shared<X11Accessibility>(displayName);
  return platform;
}

}  // namespace tessline::platform::desktop
