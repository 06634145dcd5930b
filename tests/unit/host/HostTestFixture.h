#pragma once

// The stage the Host's tests play on: the whole fake platform, a display and a window to share,
// a local network and a USB hotspot, and the viewer's end of the connection. Header-only: it is
// included by the *Test.cpp files alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/DisplayCapture.h"
#include "host/Host.h"
#include "platform/fake/FakePlatform.h"
#include "protocol/Channel.h"
#include "protocol/SessionInfo.h"

namespace tessline::host::testing {

using platform::fake::FakeConnection;
using platform::fake::FakeListener;
using protocol::MessageKind;

// The rules that hold between the Host's fields at every moment: at each published change and
// whenever the main loop is idle.
inline void checkInvariants(const Host& host) {
  SCOPED_TRACE("phase \"" + host.phase() + "\", detail \"" + host.detail() + "\"");
  if (host.channel()) {
    EXPECT_TRUE(host.online()) << "a channel exists only while sharing is on";
    EXPECT_EQ(host.pendingCount(), 0u) << "no connection waits while a channel exists";
  }
  if (host.paired()) {
    EXPECT_TRUE(host.channel()) << "a live session has its channel";
    EXPECT_TRUE(host.sharingSource()) << "a live session has its source";
  }
  if (host.capture()) {
    EXPECT_TRUE(host.paired()) << "a capture runs only in a live session";
  }
}

// What also holds once an operation has finished: a run and its listener, key and source come
// and go together.
inline void checkSettledState(const Host& host) {
  checkInvariants(host);
  EXPECT_EQ(host.hasListener(), host.online()) << "a listener exists exactly while sharing is on";
  if (!host.online()) {
    EXPECT_EQ(host.pendingCount(), 0u);
    EXPECT_TRUE(host.key().empty());
    EXPECT_TRUE(host.serviceName().empty());
    EXPECT_FALSE(host.sharingSource());
    EXPECT_EQ(host.phase(), "Offline");
  }
}

// One message the host wrote, as the viewer reads it.
struct Message {
  MessageKind kind;
  Bytes payload;
};

// Splits what the host wrote into messages (the bytes must hold whole messages).
inline std::vector<Message> messagesIn(const Bytes& written) {
  std::vector<Message> messages;
  std::size_t at = 0;
  while (at + 5 <= written.size()) {
    const std::uint32_t length = (std::uint32_t{written[at + 1]} << 24) | (std::uint32_t{written[at + 2]} << 16) |
                                 (std::uint32_t{written[at + 3]} << 8) | std::uint32_t{written[at + 4]};
    EXPECT_LE(at + 5 + length, written.size()) << "a message was cut short";
    if (at + 5 + length > written.size()) break;
    messages.push_back({static_cast<MessageKind>(written[at]),
                        Bytes(written.begin() + static_cast<std::ptrdiff_t>(at + 5),
                              written.begin() + static_cast<std::ptrdiff_t>(at + 5 + length))});
    at += 5 + length;
  }
  EXPECT_EQ(at, written.size()) << "trailing bytes after the last message";
  return messages;
}

inline Bytes frameMessage(MessageKind kind, const Bytes& payload) {
  Bytes bytes{static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(payload.size() >> 24),
              static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size())};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

class HostTest : public ::testing::Test {
 protected:
  static constexpr DisplayID kDisplay = 1;
  static constexpr DisplayID kSecondDisplay = 2;
  static constexpr WindowID kWindow = 77;
  static constexpr platform::ProcessID kEditorProcess = 900;
  static constexpr std::uint16_t kPort = 49152;
  static constexpr Rect kDisplayBounds{0, 0, 1512, 982};
  static constexpr Rect kWindowFrame{100, 120, 800, 600};

  platform::fake::FakePlatform fakes = platform::fake::makePlatform();
  std::shared_ptr<Host> host;
  std::vector<Host::Field> changes;

  HostTest() {
    fakes.displays->addDisplay(kDisplay, kDisplayBounds, 2);
    fakes.displays->names[kDisplay] = "Built-in Retina Display";
    fakes.displays->main = kDisplay;
    fakes.capture->addDisplay(kDisplay, kDisplayBounds, 2);
    fakes.capture->addWindow(kWindow, kWindowFrame, 2);
    fakes.shareableContent->content.displays = {{kDisplay}};
    fakes.shareableContent->content.windows = {editorWindow()};
    fakes.windowServer->place(kWindow, kEditorProcess, kWindowFrame);
    joinLocalNetwork();
    fakes.accessibility->setTrusted(true);
  }

  ~HostTest() override {
    if (host) checkSettledState(*host);
  }

  static platform::ShareableWindow editorWindow() {
    return platform::ShareableWindow{kWindow, kWindowFrame, 0, true, "notes.txt",
                                     platform::ShareableApplication{kEditorProcess, "org.example.editor", "Editor"}};
  }

  void joinLocalNetwork() {
    fakes.networkState->ipv4 = platform::NetworkState::PrimaryService{
        "wlan0", "SERVICE-1", {"192.168.1.20"}, "wifi:home", "192.168.1.1"};
  }
  void attachHotspot() {
    fakes.networkState->hotspots = {"usb0"};
    fakes.networkState->addAddress("usb0", "172.20.10.2");
  }

  // The Host as the application entry makes it, observed from then on. `directions` stand for
  // a platform's own.
  Host& makeHost(texts::Directions directions = {}) {
    platform::Platform bundle = fakes.bundle();
    bundle.directions = std::move(directions);
    host = Host::make(std::move(bundle));
    observation = host->observe([this](Host::Field field) {
      changes.push_back(field);
      checkInvariants(*host);
    });
    return *host;
  }

  // Runs everything that is due now, then checks the invariants.
  void settle() {
    fakes.loop->runUntilIdle();
    checkSettledState(*host);
  }
  void advance(double seconds) {
    fakes.loop->advance(seconds);
    checkSettledState(*host);
  }

  void loadSources() {
    host->loadSources();
    settle();
  }

  // Sharing started and the listener ready on the current route.
  std::shared_ptr<FakeListener> startListening() {
    host->startSharing();
    settle();
    auto listener = fakes.network->lastListener();
    if (!listener) {
      ADD_FAILURE() << "no listener: " << host->detail();
      return nullptr;
    }
    listener->becomeReady(kPort);
    settle();
    return listener;
  }

  // A viewer whose handshake completes: the session begins.
  std::shared_ptr<FakeConnection> connectViewer(FakeListener& listener) {
    auto connection = listener.accept("192.168.1.50");
    settle();
    connection->changeState(platform::Connection::State::ready);
    settle();
    return connection;
  }

  // The display chosen, sharing on, a viewer live with its capture running.
  std::shared_ptr<FakeConnection> liveDisplaySession() {
    if (!host) makeHost();
    loadSources();
    listener = startListening();
    if (!listener) return nullptr;
    auto viewer = connectViewer(*listener);
    settle();
    return viewer;
  }
  std::shared_ptr<FakeConnection> liveWindowSession() {
    if (!host) makeHost();
    host->setSourceKind(SourceKind::window);
    loadSources();
    host->setSelectedWindowID(kWindow);
    listener = startListening();
    if (!listener) return nullptr;
    auto viewer = connectViewer(*listener);
    settle();
    return viewer;
  }

  void send(FakeConnection& viewer, MessageKind kind, const Bytes& payload = {}) {
    viewer.deliver(frameMessage(kind, payload));
    settle();
  }
  void send(FakeConnection& viewer, MessageKind kind, std::string_view payload) {
    send(viewer, kind, toBytes(payload));
  }

  // The messages the host wrote to `viewer` since the last call, optionally of one kind.
  std::vector<Message> received(FakeConnection& viewer) {
    auto messages = messagesIn(viewer.written());
    viewer.clearWritten();
    return messages;
  }
  std::vector<Message> received(FakeConnection& viewer, MessageKind kind) {
    std::vector<Message> only;
    for (auto& message : received(viewer))
      if (message.kind == kind) only.push_back(std::move(message));
    return only;
  }
  std::vector<protocol::SessionInfo> statuses(FakeConnection& viewer) {
    std::vector<protocol::SessionInfo> infos;
    for (const auto& message : received(viewer, MessageKind::status)) {
      auto info = protocol::SessionInfo::read(message.payload);
      EXPECT_TRUE(info) << "an unreadable status record";
      if (info) infos.push_back(*info);
    }
    return infos;
  }

  platform::fake::FakeCaptureStream* stream() const { return fakes.capture->lastStream(); }

  // One complete picture from the running stream; the encoder answers `bytes` bytes, so each
  // picture can be told apart by its size.
  void producePicture(std::size_t bytes) {
    fakes.jpegEncoder->script({bytes});
    platform::ScreenSample sample;
    sample.status = platform::ScreenSample::FrameStatus::complete;
    sample.image = platform::Image::allocate(16, 16);
    ASSERT_TRUE(stream() && stream()->deliver(std::move(sample))) << "the capture is not running";
    settle();
  }

  std::shared_ptr<FakeListener> listener;
  platform::ObserverToken observation;
};

}  // namespace tessline::host::testing
