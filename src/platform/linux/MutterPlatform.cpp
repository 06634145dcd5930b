/*
 * Assembles the platform for a GNOME Wayland session from shared facilities and Mutter-backed
 * parts. The session bus and the monitor configuration are checked first, and either failing ends
 * the build with an Error. The parts that depend on a recording share one MutterLiveSession, so
 * they all look at the same recording.
 */
#include "platform/linux/MutterPlatform.h"

#include <QDBusConnection>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/MutterCapture.h"
#include "platform/linux/MutterDisplayConfig.h"
#include "platform/linux/MutterDisplayWake.h"
#include "platform/linux/MutterInput.h"
#include "platform/linux/MutterLiveSession.h"
#include "platform/linux/MutterPasteboard.h"
#include "platform/linux/MutterSessionFacilities.h"
#include "platform/linux/MutterShareableContent.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/SoundCaptureService.h"
#include "platform/linux/WaylandClientLimits.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {

Result<Platform> makeMutterPlatform(TlsTrust trust, std::shared_ptr<DesktopDisplays> desktopDisplays) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Error{"Cannot reach the session bus: " + bus.lastError().message().toStdString()};
  auto loop = std::make_shared<QtLoop>();
  // Made before the fields below are assigned, so that the Mutter and Wayland parts replace
  // whatever the bundle holds in them.
  Platform platform = makeSessionPlatform(loop, {}, trust, texts::gnomeWayland::session);

  auto displays = std::make_shared<MutterDisplayConfig>(bus);
  // Read here for its result alone: without monitors there is nothing to build on, and the error
  // reaches the caller before any capture or input object exists.
  if (!displays->read()) return Error{std::string(texts::noMutterScreenCast)};
  platform.displays = displays;
  platform.desktopDisplays = std::move(desktopDisplays);
  auto content = std::make_shared<MutterShareableContent>(*loop, displays);
  // One object fills both fields, so the list of shareable content and the window lookup cannot
  // disagree.
  platform.shareableContent = content;
  platform.windowServer = content;

  // Starts with no recording to refer to; its users have to cope with that until a capture runs.
  auto live = std::make_shared<MutterLiveSession>();
  // The capture refers to the loop: the bundle's shared owner keeps it alive at least as long.
  auto pictures = std::shared_ptr<MutterCapture>(new MutterCapture(*loop, bus, displays, live),
                                                 [loop](MutterCapture* capture) { delete capture; });
  platform.capture = std::make_shared<SoundCaptureService>(pictures, SoundCaptureService::soundServerRecorders(*loop));
  platform.input = std::make_shared<MutterInput>(*loop, bus, live);
  platform.pointerLocation = std::make_shared<MutterPointerLocation>(live);
  platform.accessibility = std::make_shared<MutterAccessibility>(bus);
  platform.displayWake = std::make_shared<MutterDisplayWake>(bus, live);

  platform.panels = std::make_shared<WaylandPanels>();
  platform.workspace = std::make_shared<WaylandWorkspace>();
  platform.pasteboard = std::make_shared<MutterPasteboard>(bus, live);
  return platform;
}

}  // namespace tessline::platform::desktop
