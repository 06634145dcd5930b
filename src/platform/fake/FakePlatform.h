#pragma once

#include <memory>

#include "platform/Platform.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAccessibilityElements.h"
#include "platform/fake/FakeArchiveReader.h"
#include "platform/fake/FakeCapture.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeDesktopDisplays.h"
#include "platform/fake/FakeDisplayWake.h"
#include "platform/fake/FakeDisplays.h"
#include "platform/fake/FakeHandoff.h"
#include "platform/fake/FakeDownloader.h"
#include "platform/fake/FakeInput.h"
#include "platform/fake/FakeJpegEncoder.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeNetwork.h"
#include "platform/fake/FakeNetworkState.h"
#include "platform/fake/FakeNotifications.h"
#include "platform/fake/FakePanels.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePointerLocation.h"
#include "platform/fake/FakeSecureStore.h"
#include "platform/fake/FakePower.h"
#include "platform/fake/FakeScreenLock.h"
#include "platform/fake/FakeServiceAdvertiser.h"
#include "platform/fake/FakeShareableContent.h"
#include "platform/fake/FakeSystemEvents.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/FakeWebSocket.h"
#include "platform/fake/FakeWindowServer.h"
#include "platform/fake/FakeWorkspace.h"

namespace tessline::platform::fake {

// The whole fake set, each fake under its own type so a test can script and read it, and the
// bundle the code under test is built from. Everything runs on the one FakeLoop.
struct FakePlatform {
  std::shared_ptr<FakeLoop> loop;
  std::shared_ptr<FakeAccessibilityElements> accessibilityElements;
  std::shared_ptr<FakeNetwork> network;
  std::shared_ptr<FakeWebSocketClient> webSockets;
  std::shared_ptr<FakeServiceAdvertiser> advertiser;
  std::shared_ptr<FakeNetworkState> networkState;
  std::shared_ptr<FakeShareableContent> shareableContent;
  std::shared_ptr<FakeWindowServer> windowServer;
  std::shared_ptr<FakeDisplays> displays;
  std::shared_ptr<FakeDesktopDisplays> desktopDisplays;
  std::shared_ptr<FakeCapture> capture;
  std::shared_ptr<FakeJpegEncoder> jpegEncoder;
  std::shared_ptr<FakeInput> input;
  std::shared_ptr<FakePointerLocation> pointerLocation;
  std::shared_ptr<FakePanels> panels;
  std::shared_ptr<FakeWorkspace> workspace;
  std::shared_ptr<FakePasteboard> pasteboard;
  std::shared_ptr<FakeDisplayWake> displayWake;
  std::shared_ptr<FakeDefaults> defaults;
  std::shared_ptr<FakeSecureStore> secureStore;
  std::shared_ptr<FakeSystemEvents> systemEvents;
  std::shared_ptr<FakeAccessibility> accessibility;
  std::shared_ptr<FakePower> power;
  std::shared_ptr<FakeScreenLock> screenLock;
  std::shared_ptr<FakeHandoff> handoff;
  std::shared_ptr<FakeNotifications> notifications;
  std::shared_ptr<FakeSystemInfo> systemInfo;
  std::shared_ptr<FakeDownloader> downloader;
  std::shared_ptr<FakeArchiveReader> archiveReader;
  BuildIdentity build;
  ProcessIdentity ownProcess;

  Platform bundle() const;
};

// A fresh fake set: nothing scripted (no display can change its mode), mains power, an empty
// defaults store and secure store, no accessibility permission, build 7 published at
// https://downloads.example.com/Corvidale-Mac.zip, and
// this process as process 4242 with the bundle identifier "app.tessline.host".
FakePlatform makePlatform();

}  // namespace tessline::platform::fake
