/*
 * Changes the mode of one monitor through RandR and puts the original back, even from a later
 * process. `open` accepts a monitor fed by a single output and remembers that output and an
 * identity for the monitor. Later operations take a fresh snapshot with `state`, which yields
 * nothing once the monitor no longer matches. `applyMode` describes the original arrangement in a
 * journal entry held by `owed_`; `restoreOriginal` goes back by that entry, and `restorePending`
 * does so from the journal alone. Both directions end in `configureCrtc`, which keeps the screen
 * large enough around the change.
 */
#include "platform/linux/RandrDesktopDisplay.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/linux/OwedDisplayMode.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

namespace {

// RandR's replies have their own free functions; with these deleters the early returns below
// release them too.
struct FreeResources {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, FreeResources>;
using OutputInfo = std::unique_ptr<XRROutputInfo, FreeOutput>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeCrtc>;

Resources resourcesOf(::Display* connection) {
  // The "Current" call returns what the server already knows; the plain one may probe the outputs
  // again, which is slow.
  return Resources(XRRGetScreenResourcesCurrent(connection, DefaultRootWindow(connection)));
}

// The result points into `resources` and must not be used after they are freed.
const XRRModeInfo* findMode(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i)
    if (resources.modes[i].id == id) return &resources.modes[i];
  return nullptr;
}

bool outputHasMode(const XRROutputInfo& output, RRMode id) {
  return std::find(output.modes, output.modes + output.nmode, id) != output.modes + output.nmode;
}

// At a quarter turn the picture's width on the screen is the mode's height, and the reverse.
bool isQuarterTurn(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// As xrandr reports it: a double-scan mode draws each line twice, an interlaced one half of them
// per field.
double refreshOf(const XRRModeInfo& mode) {
  // For example, a 148.5 MHz clock with totals of 2200 × 1125 gives 60 Hz. Interlaced at 74.25
  // MHz, 1125 lines count as 562.5, which gives 60 again.
  double vTotal = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  if (mode.hTotal == 0 || vTotal == 0) return 0;
  return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * vTotal);
}

// The sizes are the mode's own, before any rotation: in pixels, then divided by `scale`, so 3840
// pixels at scale 2 become 1920. `applyMode` casts the identifier back.
DesktopMode desktopMode(const XRRModeInfo& mode, double scale) {
  return {static_cast<std::int32_t>(mode.id), static_cast<int>(mode.width), static_cast<int>(mode.height),
          mode.width / scale, mode.height / scale, refreshOf(mode)};
}

// Tells monitors apart by a hash of their EDID, which follows the monitor to another connector.
// Without a readable EDID the output's name has to serve, which identifies the connector only.
std::string outputIdentity(::Display* connection, RROutput output, const std::string& name) {
  // True means "only if it exists": with no such atom on the server, no output can have the
  // property.
  const Atom edidAtom = XInternAtom(connection, RR_PROPERTY_RANDR_EDID, True);
  if (edidAtom != None) {
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    // The output may vanish between two requests; the trap turns the X error into a failed read,
    // where Xlib's default handler would end the process.
    X11ErrorTrap trap(connection);
    // The length counts 32-bit units, so 256 allows up to 1024 bytes, the base block and its
    // extensions.
    const int status = XRRGetOutputProperty(connection, output, edidAtom, 0, 256, False, False, AnyPropertyType,
                                            &type, &format, &items, &after, &data);
    std::string identity;
    // An EDID base block has 128 bytes; a shorter answer is not hashed.
    if (status == Success && !trap.failed() && data && format == 8 && items >= 128) {
      // FNV-1a over the whole block: stable across processes, unlike std::hash.
      std::uint64_t hash = 0xcbf29ce484222325ull;
      for (unsigned long i = 0; i < items; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
      char text[32];
      std::snprintf(text, sizeof text, "edid:%016llx", static_cast<unsigned long long>(hash));
      identity = text;
    }
    if (data) XFree(data);
    if (!identity.empty()) return identity;
  }
  return "output:" + name;
}

// The size of the whole X screen, which spans all monitors, in pixels and in millimetres.
struct ScreenSize {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
};

// The screen's size now. Xlib keeps it from the screen-change events, which we asked for.
ScreenSize screenSize(::Display* connection) {
  // The round trip brings in the events the server has already sent. The loop then takes every
  // event off this connection, so nothing else can wait for events on it.
  XSync(connection, False);
  while (XPending(connection)) {
    XEvent event;
    XNextEvent(connection, &event);
    XRRUpdateConfiguration(&event);
  }
  const int screen = DefaultScreen(connection);
  return {DisplayWidth(connection, screen), DisplayHeight(connection, screen), DisplayWidthMM(connection, screen),
          DisplayHeightMM(connection, screen)};
}

// Keeps the density of the known size: if 1920 pixels are 508 mm, 2560 pixels become 677. With no
// usable size it assumes 96 pixels per inch.
int millimetres(int pixels, int fromPixels, int fromMm) {
  if (fromPixels > 0 && fromMm > 0) return static_cast<int>(std::lround(double(pixels) * fromMm / fromPixels));
  return static_cast<int>(std::lround(pixels * 25.4 / 96));
}

// What one CRTC is to show: the position is in screen pixels, and the outputs are those it drives
// together.
struct CrtcConfig {
  RRMode mode = None;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

// Sets one CRTC under a server grab, growing the screen before it when it must grow and
// shrinking it after when it may shrink: a CRTC must always fit in the screen. The screen ends
// as the box around every CRTC, or `wanted` where that is larger.
bool configureCrtc(::Display* connection, RRCrtc crtc, const CrtcConfig& config, std::optional<ScreenSize> wanted) {
  const Window root = DefaultRootWindow(connection);
  const ScreenSize current = screenSize(connection);
  X11ErrorTrap trap(connection);
  // The grab holds off other clients, so the arrangement read below is still the one in force when
  // the new one is set.
  XGrabServer(connection);
  bool done = false;
  // The steps sit in a lambda so that each early return still reaches the ungrab; a grab left
  // behind would freeze the other clients.
  [&] {
    const Resources resources = resourcesOf(connection);
    if (!resources) return;
    const XRRModeInfo* mode = findMode(*resources, config.mode);
    if (!mode) return;
    const bool turned = isQuarterTurn(config.rotation);
    // The far corner of this CRTC in the new mode. A 1920 × 1080 mode turned by a quarter at x =
    // 1920, y = 0 needs 3000 × 1920.
    int needWidth = config.x + static_cast<int>(turned ? mode->height : mode->width);
    int needHeight = config.y + static_cast<int>(turned ? mode->width : mode->height);
    for (int i = 0; i < resources->ncrtc; ++i) {
      if (resources->crtcs[i] == crtc) continue;
      const CrtcInfo other(XRRGetCrtcInfo(connection, resources.get(), resources->crtcs[i]));
      // A CRTC without a mode shows nothing and needs no room. For the others RandR reports width
      // and height with the rotation already applied.
      if (!other || other->mode == None) continue;
      needWidth = std::max(needWidth, other->x + static_cast<int>(other->width));
      needHeight = std::max(needHeight, other->y + static_cast<int>(other->height));
    }
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (!XRRGetScreenSizeRange(connection, root, &minWidth, &minHeight, &maxWidth, &maxHeight)) return;
    ScreenSize target{std::max(needWidth, minWidth), std::max(needHeight, minHeight), 0, 0};
    // `wanted` can only enlarge the target, so a recorded screen size never cuts off a monitor
    // added since.
    if (wanted) {
      target.width = std::max(target.width, wanted->width);
      target.height = std::max(target.height, wanted->height);
    }
    // Refused here, before anything has been changed.
    if (target.width > maxWidth || target.height > maxHeight) return;
    // The exact `wanted` size takes its recorded millimetres along; other sizes derive theirs from
    // the current density, so the reported DPI stays about the same.
    const auto sized = [&](int width, int height) {
      if (wanted && width == wanted->width && height == wanted->height) return *wanted;
      return ScreenSize{width, height, millimetres(width, current.width, current.mmWidth),
                        millimetres(height, current.height, current.mmHeight)};
    };
    // Large enough for both the old and the new arrangement. From 1920 × 1080 to a target of 1280
    // × 1440, the screen is first 1920 × 1440, then the CRTC changes, then the width shrinks to
    // 1280.
    const ScreenSize grown = sized(std::max(current.width, target.width), std::max(current.height, target.height));
    const bool grows = grown.width != current.width || grown.height != current.height;
    if (grows) XRRSetScreenSize(connection, root, grown.width, grown.height, grown.mmWidth, grown.mmHeight);
    const Status status =
        XRRSetCrtcConfig(connection, resources.get(), crtc, CurrentTime, config.x, config.y, config.mode,
                         config.rotation, const_cast<RROutput*>(config.outputs.data()),
                         static_cast<int>(config.outputs.size()));
    if (status != RRSetConfigSuccess || trap.failed()) {
      // The CRTC was not changed as asked, so the screen enlarged for it returns to its former
      // size.
      if (grows) XRRSetScreenSize(connection, root, current.width, current.height, current.mmWidth, current.mmHeight);
      return;
    }
    const ScreenSize final = sized(target.width, target.height);
    if (final.width != grown.width || final.height != grown.height)
      XRRSetScreenSize(connection, root, final.width, final.height, final.mmWidth, final.mmHeight);
    done = true;
  }();
  XUngrabServer(connection);
  // The trap is asked again because the last resize may have raised an error after the check
  // above.
  return !trap.failed() && done;
}

// Finds an output by its connector name, since output identifiers need not survive a restart of
// the server. The cast only satisfies Xlib's signature.
std::optional<RROutput> outputNamed(::Display* connection, const XRRScreenResources& resources,
                                    const std::string& name) {
  for (int i = 0; i < resources.noutput; ++i) {
    const OutputInfo info(XRRGetOutputInfo(connection, const_cast<XRRScreenResources*>(&resources),
                                           resources.outputs[i]));
    if (info && std::string(info->name, info->nameLen) == name) return resources.outputs[i];
  }
  return std::nullopt;
}

// A mode of the output with the journal's identifier and size, else any of that size.
std::optional<RRMode> originalModeOf(const XRRScreenResources& resources, const XRROutputInfo& output,
                                     const DisplayModeJournal::Entry& entry) {
  // Size is checked along with the identifier because a new server may give the same number to a
  // different mode.
  const auto sized = [&](RRMode id) {
    const XRRModeInfo* mode = findMode(resources, id);
    return mode && int(mode->width) == entry.originalWidth && int(mode->height) == entry.originalHeight;
  };
  if (outputHasMode(output, entry.originalMode) && sized(entry.originalMode)) return entry.originalMode;
  for (int i = 0; i < output.nmode; ++i)
    if (sized(output.modes[i])) return output.modes[i];
  return std::nullopt;
}

// Returns the CRTC to the recorded position, rotation and mode, driving this one output. The
// recorded screen size goes along as the least size the screen should end with.
bool putBack(::Display* connection, RRCrtc crtc, RRMode mode, RROutput output, const DisplayModeJournal::Entry& entry) {
  const ScreenSize screen{entry.screenWidth, entry.screenHeight, entry.screenMmWidth, entry.screenMmHeight};
  return configureCrtc(connection, crtc, {mode, entry.x, entry.y, static_cast<Rotation>(entry.rotation), {output}},
                       screen);
}

}  // namespace

// One reading of the server's arrangement. Mode pointers found in `resources` live only as long as
// this snapshot.
struct RandrDesktopDisplay::State {
  Resources resources;
  OutputInfo output;
  RRCrtc crtcID = None;
  CrtcInfo crtc;
};

std::shared_ptr<RandrDesktopDisplay> RandrDesktopDisplay::open(const std::string& xDisplay, DisplayID display,
                                                               std::shared_ptr<DisplayModeJournal> journal) {
  // Without a journal the original mode could not be recorded, so no display is opened.
  if (!journal) return nullptr;
  X11Connection connection = X11Connection::open(xDisplay);
  if (!connection) return nullptr;
  const auto fail = [] { return nullptr; };
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // RandR 1.5 is the version that brought in monitors, which the lookup below relies on.
  if (!XRRQueryExtension(connection, &eventBase, &errorBase) || !XRRQueryVersion(connection, &major, &minor) ||
      !(major > 1 || (major == 1 && minor >= 5))) {
    return fail();
  }
  std::optional<RROutput> output;
  for (const auto& monitor : X11Displays::readMonitors(connection)) {
    // A monitor made of several outputs, such as a tiled one, has no single mode to change and is
    // refused.
    if (monitor.id == display && monitor.outputs.size() == 1) output = monitor.outputs.front();
  }
  if (!output) return fail();
  const Resources resources = resourcesOf(connection);
  if (!resources) return fail();
  const OutputInfo info(XRRGetOutputInfo(connection, resources.get(), *output));
  if (!info || info->crtc == None) return fail();
  const CrtcInfo crtc(XRRGetCrtcInfo(connection, resources.get(), info->crtc));
  if (!crtc) return fail();
  std::string name(info->name, info->nameLen);
  std::string identity = outputIdentity(connection, *output, name);
  // `screenSize` depends on these events; without them Xlib would go on reporting the size from
  // when the connection opened.
  XRRSelectInput(connection, DefaultRootWindow(connection.get()), RRScreenChangeNotifyMask);
  std::shared_ptr<RandrDesktopDisplay> result(new RandrDesktopDisplay(
      std::move(connection), display, *output, std::move(name), std::move(identity), isQuarterTurn(crtc->rotation),
      std::move(journal)));
  // Applies the full checks of `state` at once, so a mirrored monitor, for example, is turned down
  // here.
  if (!result->valid()) return nullptr;
  return result;
}

RandrDesktopDisplay::RandrDesktopDisplay(X11Connection connection, DisplayID display, unsigned long output,
                                         std::string outputName, std::string identity, bool quarterTurn,
                                         std::shared_ptr<DisplayModeJournal> journal)
    : connection_(std::move(connection)),
      display_(display),
      output_(output),
      outputName_(std::move(outputName)),
      identity_(std::move(identity)),
      quarterTurn_(quarterTurn),
      owed_(std::move(journal)) {}

RandrDesktopDisplay::~RandrDesktopDisplay() = default;

// Reads everything anew on each call, as monitors can be unplugged, moved or turned at any time.
// Callers treat an empty result as "no longer the display that was opened".
std::optional<RandrDesktopDisplay::State> RandrDesktopDisplay::state() const {
  bool shown = false;
  for (const auto& monitor : X11Displays::readMonitors(connection_)) {
    if (monitor.id == display_) shown = monitor.outputs.size() == 1 && monitor.outputs.front() == output_;
  }
  if (!shown) return std::nullopt;
  State state;
  X11ErrorTrap trap(connection_);
  state.resources = resourcesOf(connection_);
  if (!state.resources) return std::nullopt;
  state.output.reset(XRRGetOutputInfo(connection_, state.resources.get(), output_));
  // A connected output with no CRTC is switched off, so it has no mode to read or change.
  if (trap.failed() || !state.output || state.output->connection != RR_Connected || state.output->crtc == None)
    return std::nullopt;
  state.crtcID = state.output->crtc;
  state.crtc.reset(XRRGetCrtcInfo(connection_, state.resources.get(), state.crtcID));
  // More than one output on the CRTC means that monitors are cloned, and a new mode would change
  // them all.
  if (trap.failed() || !state.crtc || state.crtc->mode == None || state.crtc->noutput != 1) return std::nullopt;
  // A display turned between upright and sideways since `open` no longer matches; a half turn
  // keeps the same shape and passes.
  if (isQuarterTurn(state.crtc->rotation) != quarterTurn_) return std::nullopt;
  // Another CRTC showing the same area mirrors this one.
  for (int i = 0; i < state.resources->ncrtc; ++i) {
    if (state.resources->crtcs[i] == state.crtcID) continue;
    const CrtcInfo other(XRRGetCrtcInfo(connection_, state.resources.get(), state.resources->crtcs[i]));
    if (other && other->mode != None && other->x == state.crtc->x && other->y == state.crtc->y &&
        other->width == state.crtc->width && other->height == state.crtc->height) {
      return std::nullopt;
    }
  }
  // Catches a different monitor plugged into the same connector, where the output alone would
  // still match.
  if (outputIdentity(connection_, output_, outputName_) != identity_) return std::nullopt;
  return state;
}

bool RandrDesktopDisplay::valid() const { return state().has_value(); }

std::optional<DesktopMode> RandrDesktopDisplay::currentMode() const {
  const auto current = state();
  if (!current) return std::nullopt;
  const XRRModeInfo* mode = findMode(*current->resources, current->crtc->mode);
  if (!mode) return std::nullopt;
  return desktopMode(*mode, X11Displays::readScale(connection_));
}

std::vector<DesktopMode> RandrDesktopDisplay::candidateModes() const {
  const auto current = state();
  if (!current) return {};
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  if (!XRRGetScreenSizeRange(connection_, DefaultRootWindow(connection_.get()), &minWidth, &minHeight, &maxWidth,
                             &maxHeight)) {
    return {};
  }
  const double scale = X11Displays::readScale(connection_);
  std::vector<DesktopMode> result;
  for (int i = 0; i < current->output->nmode; ++i) {
    const XRRModeInfo* mode = findMode(*current->resources, current->output->modes[i]);
    // Interlaced and double-scan modes are not offered.
    if (!mode || (mode->modeFlags & (RR_Interlace | RR_DoubleScan))) continue;
    const int width = static_cast<int>(quarterTurn_ ? mode->height : mode->width);
    const int height = static_cast<int>(quarterTurn_ ? mode->width : mode->height);
    // The monitor keeps its top-left corner, so a mode must fit from there: at x = 1920 a width of
    // 3840 needs 5760 and is left out if the screen's limit is 5120.
    if (current->crtc->x + width > maxWidth || current->crtc->y + height > maxHeight) continue;
    result.push_back(desktopMode(*mode, scale));
  }
  return result;
}

bool RandrDesktopDisplay::applyMode(std::int32_t id) {
  auto current = state();
  if (!current) return false;
  const RRMode mode = static_cast<RRMode>(static_cast<std::uint32_t>(id));
  const XRRModeInfo* target = findMode(*current->resources, mode);
  if (!target || !outputHasMode(*current->output, mode)) return false;
  // Already showing it: nothing is changed and no journal entry is made.
  if (current->crtc->mode == mode) return true;
  // Copied now because `target` points into the current snapshot, which is replaced below and
  // takes the pointer's memory with it.
  const int targetWidth = static_cast<int>(target->width), targetHeight = static_cast<int>(target->height);

  DisplayModeJournal::Entry entry;
  // Only the first change records the original. Going from A to B and then to C reuses the entry,
  // so a restore leads back to A and not to B.
  if (!owed_.entry()) {
    if (!owed_.settleEarlier([](DisplayModeJournal& journal) { return restorePending(journal); })) return false;
    // Settling an earlier entry may itself have changed the mode, so the original must come from a
    // new snapshot.
    current = state();
    if (!current) return false;
    const XRRModeInfo* original = findMode(*current->resources, current->crtc->mode);
    if (!original) return false;
    const ScreenSize screen = screenSize(connection_);
    entry.xDisplay = DisplayString(connection_.get());
    entry.output = outputName_;
    entry.identity = identity_;
    entry.originalMode = static_cast<std::uint32_t>(current->crtc->mode);
    entry.originalWidth = static_cast<int>(original->width);
    entry.originalHeight = static_cast<int>(original->height);
    entry.x = current->crtc->x;
    entry.y = current->crtc->y;
    entry.rotation = current->crtc->rotation;
    entry.screenWidth = screen.width;
    entry.screenHeight = screen.height;
    entry.screenMmWidth = screen.mmWidth;
    entry.screenMmHeight = screen.mmHeight;
  } else {
    entry = *owed_.entry();
  }
  // Updated on each change: `restorePending` compares these fields with the mode in force to tell
  // the host's choice from somebody else's.
  entry.appliedMode = static_cast<std::uint32_t>(mode);
  entry.appliedWidth = targetWidth;
  entry.appliedHeight = targetHeight;
  // Only the mode differs; position, rotation and outputs are carried over from the snapshot.
  const CrtcConfig config{mode, current->crtc->x, current->crtc->y, current->crtc->rotation,
                          {current->crtc->outputs, current->crtc->outputs + current->crtc->noutput}};
  return owed_.change(entry, [&] { return configureCrtc(connection_, current->crtcID, config, std::nullopt); });
}

// Reports failure to `owed_` when the display no longer matches or offers no mode of the original
// size.
bool RandrDesktopDisplay::restoreOriginal() {
  return owed_.restore([&](const DisplayModeJournal::Entry& owed) {
    const auto current = state();
    if (!current) return false;
    const auto mode = originalModeOf(*current->resources, *current->output, owed);
    return mode && putBack(connection_, current->crtcID, *mode, output_, owed);
  });
}

void RandrDesktopDisplay::forgetOriginal() { owed_.forget(); }

// Needs no display object: the entry names the X display, output and monitor. False means the
// original was not put back, either because the attempt failed and the entry stays, or because no
// fitting mode exists and the entry is dropped.
bool RandrDesktopDisplay::restorePending(DisplayModeJournal& journal) {
  const std::optional<DisplayModeJournal::Entry> entry = journal.read();
  if (!entry) {
    journal.clear();  // nothing, or nothing readable
    return true;
  }
  const X11Connection connection = X11Connection::open(entry->xDisplay);
  // The X server cannot be reached now, so the entry stays for a later attempt.
  if (!connection) return false;
  // `settled` means there is nothing to undo and is the default, so the bare returns below clear
  // the journal. `failed` keeps the entry; `lost` means the original size is no longer offered.
  enum class Outcome { settled, putBack, failed, lost } outcome = Outcome::settled;
  [&] {
    const Resources resources = resourcesOf(connection);
    if (!resources) {
      outcome = Outcome::failed;
      return;
    }
    const std::optional<RROutput> output = outputNamed(connection, *resources, entry->output);
    // The output is gone or another monitor is attached to it, so the recorded mode no longer
    // concerns what is there.
    if (!output || outputIdentity(connection, *output, entry->output) != entry->identity) return;
    const OutputInfo info(XRRGetOutputInfo(connection, resources.get(), *output));
    if (!info || info->crtc == None) return;
    const CrtcInfo crtc(XRRGetCrtcInfo(connection, resources.get(), info->crtc));
    if (!crtc) return;
    const XRRModeInfo* now = findMode(*resources, crtc->mode);
    // A mode other than the one the host set is the user's choice (or a new server's): it stays.
    if (!now || crtc->mode != entry->appliedMode || int(now->width) != entry->appliedWidth ||
        int(now->height) != entry->appliedHeight) {
      return;
    }
    const auto mode = originalModeOf(*resources, *info, *entry);
    if (!mode) {
      outcome = Outcome::lost;
      return;
    }
    // This connection is new, and `putBack` reads the screen size through `screenSize`, which
    // needs the change events.
    XRRSelectInput(connection, DefaultRootWindow(connection.get()), RRScreenChangeNotifyMask);
    outcome = putBack(connection, info->crtc, *mode, *output, *entry) ? Outcome::putBack : Outcome::failed;
  }();
  if (outcome == Outcome::failed) return false;
  journal.clear();
  // With the mode lost, another attempt would not help: the entry has been cleared, but the caller
  // still hears that the original did not come back.
  return outcome != Outcome::lost;
}

}  // namespace tessline::platform::desktop
