#pragma once

#include <memory>

#include "platform/Accessibility.h"
#include "platform/AccessibilityElements.h"
#include "platform/ArchiveReader.h"
#include "platform/BuildIdentity.h"
#include "platform/CaptureService.h"
#include "platform/Defaults.h"
#include "platform/DesktopDisplay.h"
#include "platform/DisplayWake.h"
#include "platform/Handoff.h"
#include "platform/Displays.h"
#include "platform/Downloader.h"
#include "platform/InputInjector.h"
#include "platform/JpegEncoder.h"
#include "platform/MainLoop.h"
#include "platform/Network.h"
#include "platform/NetworkState.h"
#include "platform/Notifications.h"
#include "platform/Panels.h"
#include "platform/Pasteboard.h"
#include "platform/Power.h"
#include "platform/ScreenLock.h"
#include "platform/PointerLocation.h"
#include "platform/SecureStore.h"
#include "platform/ServiceAdvertiser.h"
#include "platform/ShareableContent.h"
#include "platform/SystemEvents.h"
#include "platform/SystemInfo.h"
#include "platform/WebSocket.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "texts/Texts.h"

namespace tessline::platform {

// Every facility the core reaches the system through, as one bundle. Each implementation folder
// has one `makePlatform()` that fills it (the real one for the program, the fakes for tests); the
// `Host` is built from a bundle and never learns which it got. All members are set; the bundle's
// owner keeps them alive as long as anything built from it runs.
struct Platform {
  std::shared_ptr<MainLoop> loop;
  // Declared after the loop so that it is destroyed first: its worker posts to the loop.
  std::shared_ptr<AccessibilityElements> accessibilityElements;
  std::shared_ptr<Network> network;
  std::shared_ptr<WebSocketClient> webSockets;
  std::shared_ptr<ServiceAdvertiser> advertiser;
  std::shared_ptr<NetworkState> networkState;
  std::shared_ptr<ShareableContent> shareableContent;
  std::shared_ptr<WindowServer> windowServer;
  std::shared_ptr<Displays> displays;
  std::shared_ptr<DesktopDisplays> desktopDisplays;
  std::shared_ptr<CaptureService> capture;
  JpegEncoderFactory makeJpegEncoder;
  std::shared_ptr<InputInjector> input;
  std::shared_ptr<PointerLocation> pointerLocation;
  std::shared_ptr<Panels> panels;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<DisplayWake> displayWake;
  std::shared_ptr<Defaults> defaults;
  std::shared_ptr<SecureStore> secureStore;
  std::shared_ptr<SystemEvents> systemEvents;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Power> power;
  std::shared_ptr<ScreenLock> screenLock;
  std::shared_ptr<Handoff> handoff;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<SystemInfo> systemInfo;
  // The update check: the published archive's download, one entry read out of it, and this build.
  std::shared_ptr<Downloader> downloader;
  std::shared_ptr<ArchiveReader> archiveReader;
  BuildIdentity build;
  // This process: its windows are never offered for sharing nor captured.
  ProcessIdentity ownProcess;
  // Where on this system the user allows or unlocks what a text asks for.
  texts::Directions directions;
};

}  // namespace tessline::platform
