#include "platform/linux/WlrootsPlatform.h"

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/SoundCaptureService.h"
#include "platform/linux/WaylandClientLimits.h"
#include "platform/linux/WlrootsCapture.h"
#include "platform/linux/WlrootsDisplayWake.h"
#include "platform/linux/WlrootsDisplays.h"
#include "platform/linux/WlrootsInput.h"
#include "platform/linux/WlrootsPasteboard.h"
#include "platform/linux/WlrootsShareableContent.h"
#include "texts/Texts.h"

namespace tessline::platform::desktop {
namespace {

// Input needs no permission of its own here: the compositor offered the virtual devices.
class WlrootsAccessibility final : public Accessibility {
 public:
  bool isTrusted() const override { return true; }
  void requestTrust() override {}
};

// Where the host last put the pointer; none before its first motion.
class WlrootsPointerLocation final : public PointerLocation {
 public:
  explicit WlrootsPointerLocation(std::shared_ptr<const WlrootsInput> input) : input_(std::move(input)) {}
  // Answers from the injector's own record, so it knows only motions sent through that same
  // WlrootsInput.
  std::optional<Point> current() const override { return input_->lastLocation(); }

 private:
  std::shared_ptr<const WlrootsInput> input_;
};

// Without data control a Wayland client reaches the clipboard only while it has keyboard focus,
// which the host never has: no clipboard.
class NoPasteboard final : public Pasteboard {
 public:
  // Refuses plainly rather than failing to exist, so platform.pasteboard is set in both cases.
  std::optional<std::string> readText() override { return std::nullopt; }
  void clear() override {}
  bool writeText(const std::string&) override { return false; }
};

}  // namespace

Result<Platform> makeWlrootsPlatform(TlsTrust trust, std::shared_ptr<WlrootsDesktopDisplays> desktopDisplays) {
  auto loop = std::make_shared<QtLoop>();
  Platform platform = makeSessionPlatform(loop, {}, trust, texts::wlroots::session);

  auto displays = WlrootsDisplays::open({});
  if (!displays) return Error{std::string(texts::noWlrootsCompositor)};
  // Shared, because the content service and the capture's deleter hold the displays as well as the
  // platform.
  std::shared_ptr<WlrootsDisplays> shared = std::move(*displays);
  platform.displays = shared;
  platform.desktopDisplays = std::move(desktopDisplays);
  auto content = std::make_shared<WlrootsShareableContent>(*loop, shared);
  platform.shareableContent = content;
  platform.windowServer = content;
  // The capture receives the loop and displays by dereference, which shares no ownership. The
  // deleter holds both, so they outlive the capture even if the platform lets go of them first.
  auto pictures = std::shared_ptr<WlrootsCapture>(new WlrootsCapture(*loop, *shared),
                                                  [loop, shared](WlrootsCapture* capture) { delete capture; });
  platform.capture = std::make_shared<SoundCaptureService>(pictures, SoundCaptureService::soundServerRecorders(*loop));
  auto input = WlrootsInput::open({});
  if (!input) return Error{"Cannot send input to the Wayland compositor: " + input.error().description};
  // One injector serves input, pointer location and wake; a second one would leave the location
  // unaware of the motions sent through platform.input.
  std::shared_ptr<WlrootsInput> injector = std::move(*input);
  platform.input = injector;
  platform.pointerLocation = std::make_shared<WlrootsPointerLocation>(injector);
  platform.accessibility = std::make_shared<WlrootsAccessibility>();
  auto wake = WlrootsDisplayWake::open({}, injector);
  if (!wake) return Error{std::string(texts::noWlrootsCompositor)};
  platform.displayWake = std::shared_ptr<WlrootsDisplayWake>(std::move(*wake));
  platform.panels = std::make_shared<WaylandPanels>();
  platform.workspace = std::make_shared<WaylandWorkspace>();
  // The error is dropped on purpose: a compositor without data control or a seat still gives a
  // usable platform.
  if (auto pasteboard = WlrootsPasteboard::open({})) {
    platform.pasteboard = std::shared_ptr<WlrootsPasteboard>(std::move(*pasteboard));
  } else {
    platform.pasteboard = std::make_shared<NoPasteboard>();
  }
  return platform;
}

}  // namespace tessline::platform::desktop
