/*
 * Creates one full set of fakes and repackages it as the `Platform` that code under test takes.
 * `makePlatform` builds the loop first and passes it to the fakes that need one, so a single loop
 * drives them all. `bundle` then copies the pointers, so the test and the host act on the same
 * objects.
 */
#include "platform/fake/FakePlatform.h"

namespace tessline::platform::fake {

FakePlatform makePlatform() {
  FakePlatform fakes;
  // Has to come before the fakes below that are built from `*fakes.loop`. `FakeNetwork` keeps a
  // plain reference, which stays valid when `fakes` is returned because the loop lives on the
  // heap, but the loop must outlive the network.
  fakes.loop = std::make_shared<FakeLoop>();
  fakes.accessibilityElements = std::make_shared<FakeAccessibilityElements>();
  fakes.network = std::make_shared<FakeNetwork>(*fakes.loop);
  fakes.webSockets = std::make_shared<FakeWebSocketClient>(*fakes.loop);
  fakes.advertiser = std::make_shared<FakeServiceAdvertiser>();
  fakes.networkState = std::make_shared<FakeNetworkState>();
  fakes.shareableContent = std::make_shared<FakeShareableContent>(*fakes.loop);
  fakes.windowServer = std::make_shared<FakeWindowServer>();
  fakes.displays = std::make_shared<FakeDisplays>();
  fakes.desktopDisplays = std::make_shared<FakeDesktopDisplays>();
  fakes.capture = std::make_shared<FakeCapture>(*fakes.loop);
  fakes.jpegEncoder = std::make_shared<FakeJpegEncoder>();
  fakes.input = std::make_shared<FakeInput>();
  fakes.pointerLocation = std::make_shared<FakePointerLocation>();
  fakes.panels = std::make_shared<FakePanels>();
  fakes.workspace = std::make_shared<FakeWorkspace>();
  fakes.pasteboard = std::make_shared<FakePasteboard>();
  fakes.displayWake = std::make_shared<FakeDisplayWake>();
  fakes.defaults = std::make_shared<FakeDefaults>();
  fakes.secureStore = std::make_shared<FakeSecureStore>();
  fakes.systemEvents = std::make_shared<FakeSystemEvents>();
  fakes.accessibility = std::make_shared<FakeAccessibility>();
  fakes.power = std::make_shared<FakePower>();
  fakes.screenLock = std::make_shared<FakeScreenLock>();
  fakes.handoff = std::make_shared<FakeHandoff>();
  fakes.notifications = std::make_shared<FakeNotifications>();
  fakes.systemInfo = std::make_shared<FakeSystemInfo>();
  fakes.downloader = std::make_shared<FakeDownloader>();
  fakes.archiveReader = std::make_shared<FakeArchiveReader>(fakes.loop);
  fakes.build = {"7", "https://downloads.example.com/Corvidale-Mac.zip"};
  fakes.ownProcess = ProcessIdentity{4242, "app.tessline.host"};
  return fakes;
}

// Each call gives a new `Platform` over the same fakes, so two bundles share state such as the
// clipboard text.
Platform FakePlatform::bundle() const {
  // Designated initializers must follow the order in which `Platform` declares its members. The
  // encoder goes in as a factory that returns the same `jpegEncoder` at every call, and its lambda
  // captures a copy of the pointer rather than `this`, so it still works after the `FakePlatform`
  // is gone.
  return Platform{.loop = loop,
                  .accessibilityElements = accessibilityElements,
                  .network = network,
                  .webSockets = webSockets,
                  .advertiser = advertiser,
                  .networkState = networkState,
                  .shareableContent = shareableContent,
                  .windowServer = windowServer,
                  .displays = displays,
                  .desktopDisplays = desktopDisplays,
                  .capture = capture,
                  .makeJpegEncoder = [encoder = jpegEncoder] { return encoder; },
                  .input = input,
                  .pointerLocation = pointerLocation,
                  .panels = panels,
                  .workspace = workspace,
                  .pasteboard = pasteboard,
                  .displayWake = displayWake,
                  .defaults = defaults,
                  .secureStore = secureStore,
                  .systemEvents = systemEvents,
                  .accessibility = accessibility,
                  .power = power,
                  .screenLock = screenLock,
                  .handoff = handoff,
                  .notifications = notifications,
                  .systemInfo = systemInfo,
                  .downloader = downloader,
                  .archiveReader = archiveReader,
                  .build = build,
                  .ownProcess = ownProcess};
}

}  // namespace tessline::platform::fake
