/*
 * Changes the size of one output through the compositor's output management and puts the former
 * mode back later. Reading and changing modes both start at state(), which refreshes the heads and
 * gives up when the output is no longer the one that was opened. candidatesOf() pairs each offered
 * mode with the target that configures it, so that applyMode() can find an identifier from
 * candidateModes() again. applyMode() hands owed_ a journal entry together with the change, and
 * restoreOriginal() goes back by that entry. restorePending() does so from a journal alone,
 * without a display object.
 */
#include "platform/linux/WlrootsDesktopDisplay.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "platform/linux/OwedDisplayMode.h"

namespace tessline::platform::desktop {

namespace {

using Head = WlrootsOutputHeads::Head;
using HeadMode = WlrootsOutputHeads::Mode;
using Target = WlrootsOutputHeads::Target;
using Outcome = WlrootsOutputHeads::Outcome;

// What an output that takes any size offers: the common desktop sizes, landscape.
constexpr std::array<std::pair<int, int>, 12> kCustomSizes{{{1024, 768},
                                                            {1280, 720},
                                                            {1280, 800},
                                                            {1280, 1024},
                                                            {1366, 768},
                                                            {1440, 900},
                                                            {1600, 900},
                                                            {1680, 1050},
                                                            {1920, 1080},
                                                            {1920, 1200},
                                                            {2560, 1440},
                                                            {3840, 2160}}};
// The width goes into the upper 16 bits of a signed 32-bit value, and 32767 is the largest that
// leaves the sign bit clear.
constexpr int kLargestEdge = 0x7fff;  // what a mode identifier can hold

// Compared as a whole, both by state() and against the journal. With another format, entries
// already written would no longer match, and restorePending() would drop them.
std::string identityOf(const Head& head) { return head.make + "/" + head.model + "/" + head.serialNumber; }

// The Wayland transforms number 90 degrees as 1 and 270 as 3, and their flipped forms as 5 and 7,
// so the lowest bit decides.
bool isQuarterTurn(int transform) { return (transform & 1) != 0; }  // 90 and 270, flipped or not

// 1920 x 1080 gives 1920 * 65536 + 1080 = 125830200. The refresh rate is not part of it, so a size
// must be offered only once for its identifier to be unique.
std::int32_t sizeId(int width, int height) { return static_cast<std::int32_t>(width << 16 | height); }

// The target may point to one of the head's own modes, so a candidate is good only as long as that
// head's modes are.
struct Candidate {
  DesktopMode mode;
  Target target;
};

// `refresh` is in mHz, and `scale` must not be 0; callers pass 1 where the head has no positive
// scale. 1920 x 1080 at 59940 with scale 1.5 becomes 1280 x 720 points at 59.94 Hz.
DesktopMode desktopMode(int width, int height, int refresh, double scale) {
  return {sizeId(width, height), width, height, width / scale, height / scale, refresh / 1000.0};
}

// One mode per size: the one running now, else the preferred, else the fastest.
const HeadMode* bestOfSize(const Head& head, int width, int height) {
  const HeadMode* best = nullptr;
  // Pairs compare by their first member, then by refresh. A preferred mode at 60000 ranks (1,
  // 60000) and beats (0, 144000); between two plain modes the faster wins.
  const auto rank = [&](const HeadMode& m) {
    return std::make_pair(&m == head.current ? 2 : m.preferred ? 1 : 0, m.refresh);
  };
  for (const auto& m : head.modes) {
    if (m->width != width || m->height != height) continue;
    if (!best || rank(*m) > rank(*best)) best = m.get();
  }
  return best;
}

// `current` matters only for an output that lists no modes; otherwise the head's own list decides.
std::vector<Candidate> candidatesOf(const Head& head, const HeadMode& current) {
  const double scale = head.scale > 0 ? head.scale : 1;
  std::vector<Candidate> result;
  const auto listed = [&](int width, int height) {
    return std::any_of(result.begin(), result.end(),
                       [&](const Candidate& c) { return c.mode.pixelWidth == width && c.mode.pixelHeight == height; });
  };
  if (!head.modes.empty()) {
    for (const auto& m : head.modes) {
      if (m->width <= 0 || m->height <= 0 || m->width > kLargestEdge || m->height > kLargestEdge) continue;
      if (listed(m->width, m->height)) continue;
      // The first mode of a size sets its place in the result, but the best one of that size is
      // offered. It is never null here, as `m` itself matches.
      const HeadMode* best = bestOfSize(head, m->width, m->height);
      result.push_back({desktopMode(best->width, best->height, best->refresh, scale), Target{best}});
    }
    return result;
  }
  // The running size comes first and keeps its rate, so that the same size in kCustomSizes is
  // skipped below. At 1920 x 1080 the result has 12 entries, at 1000 x 700 it has 13.
  if (current.width > 0 && current.height > 0 && current.width <= kLargestEdge && current.height <= kLargestEdge) {
    result.push_back({desktopMode(current.width, current.height, current.refresh, scale),
                      Target{nullptr, current.width, current.height, current.refresh}});
  }
  for (const auto& [width, height] : kCustomSizes) {
    if (!listed(width, height)) result.push_back({desktopMode(width, height, 0, scale), Target{nullptr, width, height, 0}});
  }
  return result;
}

// The mode an entry recorded, on the output as it is now; none when the output lost it.
std::optional<Target> originalOf(const Head& head, const WlrootsModeJournal::Entry& entry) {
  // A custom mode has no listed counterpart to look for, so it is asked for by its numbers.
  if (entry.originalCustom || head.modes.empty())
    return Target{nullptr, entry.originalWidth, entry.originalHeight, entry.originalRefresh};
  const HeadMode* sized = nullptr;
  for (const auto& m : head.modes) {
    if (m->width != entry.originalWidth || m->height != entry.originalHeight) continue;
    if (m->refresh == entry.originalRefresh) return Target{m.get()};
    // Fallback when the exact rate is gone: the first listed mode of the same size. A recorded
    // 59940 with only 60000 and 50000 on offer, in that order, gives 60000.
    if (!sized) sized = m.get();
  }
  if (!sized) return std::nullopt;
  return Target{sized};
}

// A configuration the outputs overtook (cancelled) is sent once more on their new state.
Outcome configureAgainIfOvertaken(WlrootsOutputHeads& heads, const std::string& connector,
                                  const std::function<std::optional<Target>(const Head&)>& targetOf) {
  // Each attempt refreshes and looks up the head and target again, because those of the previous
  // attempt describe the state that was overtaken. A failure is returned at once; only a
  // cancellation leads to the second attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!heads.refresh()) return Outcome::failed;
    const Head* head = heads.head(connector);
    if (!head) return Outcome::failed;
    const auto target = targetOf(*head);
    if (!target) return Outcome::failed;
    const Outcome outcome = heads.configure(*head, *target);
    if (outcome != Outcome::cancelled) return outcome;
  }
  return Outcome::cancelled;
}

}  // namespace

std::shared_ptr<WlrootsDesktopDisplay> WlrootsDesktopDisplay::open(const std::string& waylandDisplay,
                                                                   DisplayID display,
                                                                   std::shared_ptr<WlrootsModeJournal> journal) {
  if (!journal) return nullptr;
  auto heads = WlrootsOutputHeads::open(waylandDisplay);
  if (!heads) return nullptr;
  std::string connector;
  // The DisplayID is the registry's number for the wl_output, which output management does not
  // use. The connector name is what links the two.
  for (const auto& output : (*heads)->connection().outputs())
    if (output.globalName == display) connector = output.name;
  const Head* head = (*heads)->head(connector);
  if (!head || !(*heads)->currentMode(*head)) return nullptr;
  std::string name = waylandDisplay;
  // Resolved to a definite name because the journal entry carries it and restorePending() connects
  // by it, perhaps in a process with another environment. wayland-0 is libwayland's own default.
  if (name.empty()) {
    const char* fromEnvironment = std::getenv("WAYLAND_DISPLAY");
    name = fromEnvironment ? fromEnvironment : "wayland-0";
  }
  std::string identity = identityOf(*head);
  const bool quarterTurn = isQuarterTurn(head->transform);
  return std::shared_ptr<WlrootsDesktopDisplay>(new WlrootsDesktopDisplay(std::move(*heads), std::move(name), display,
                                                                          std::move(connector), std::move(identity),
                                                                          quarterTurn, std::move(journal)));
}

WlrootsDesktopDisplay::WlrootsDesktopDisplay(std::unique_ptr<WlrootsOutputHeads> heads, std::string waylandDisplay,
                                             DisplayID display, std::string connector, std::string identity,
                                             bool quarterTurn, std::shared_ptr<WlrootsModeJournal> journal)
    : heads_(std::move(heads)),
      waylandDisplay_(std::move(waylandDisplay)),
      display_(display),
      connector_(std::move(connector)),
      identity_(std::move(identity)),
      quarterTurn_(quarterTurn),
      owed_(std::move(journal)) {}

// Null when the output is off, gone, replaced by another on the same connector, or turned between
// landscape and portrait. A non-null result also means that currentMode() had a value, which the
// callers rely on when they dereference it unchecked.
const Head* WlrootsDesktopDisplay::state() const {
  if (!heads_->refresh()) return nullptr;
  const Head* head = heads_->head(connector_);
  if (!head || !heads_->isOn(*head) || identityOf(*head) != identity_ || isQuarterTurn(head->transform) != quarterTurn_)
    return nullptr;
  if (!heads_->currentMode(*head)) return nullptr;
  return head;
}

bool WlrootsDesktopDisplay::valid() const { return state() != nullptr; }

std::optional<DesktopMode> WlrootsDesktopDisplay::currentMode() const {
  const Head* head = state();
  if (!head) return std::nullopt;
  const auto current = heads_->currentMode(*head);
  return desktopMode(current->width, current->height, current->refresh, head->scale > 0 ? head->scale : 1);
}

std::vector<DesktopMode> WlrootsDesktopDisplay::candidateModes() const {
  const Head* head = state();
  if (!head) return {};
  std::vector<DesktopMode> result;
  for (const Candidate& candidate : candidatesOf(*head, *heads_->currentMode(*head))) result.push_back(candidate.mode);
  return result;
}

bool WlrootsDesktopDisplay::applyMode(std::int32_t id) {
  const Head* head = state();
  if (!head) return false;
  // A copy, as the size from before the change is still needed while the change is being made.
  const HeadMode current = *heads_->currentMode(*head);
  const auto candidates = candidatesOf(*head, current);
  const auto chosen =
      std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.mode.id == id; });
  if (chosen == candidates.end()) return false;
  const int width = chosen->mode.pixelWidth, height = chosen->mode.pixelHeight;
  // Only the size counts, as it does in the identifier. An output already at that size is left
  // alone, and nothing is written to the journal.
  if (current.width == width && current.height == height) return true;
  // Asked before anything is owed, so that a size the compositor refuses costs nothing.
  if (heads_->configure(*head, chosen->target, true) != Outcome::succeeded) return false;

  WlrootsModeJournal::Entry entry;
  if (!owed_.entry()) {
    if (!owed_.settleEarlier([](WlrootsModeJournal& journal) { return restorePending(journal); })) return false;
    entry.waylandDisplay = waylandDisplay_;
    entry.output = connector_;
    entry.identity = identity_;
    // No current mode in the head's list means the output runs a custom one, which originalOf()
    // must then ask for by size and not search for.
    entry.originalCustom = head->current == nullptr;
    entry.originalWidth = current.width;
    entry.originalHeight = current.height;
    entry.originalRefresh = current.refresh;
  } else {
    // A later change keeps the original from the first one. Going from 2560 x 1440 to 1920 x 1080
    // and then to 1280 x 720 still owes 2560 x 1440; only the applied size moves on.
    entry = *owed_.entry();
  }
  entry.appliedWidth = width;
  entry.appliedHeight = height;
  // The identifier is looked up again on each attempt, since the modes may have changed. If it is
  // no longer offered, the empty target makes the change fail.
  return owed_.change(entry, [&] {
    return configureAgainIfOvertaken(*heads_, connector_, [&](const Head& now) -> std::optional<Target> {
             for (const Candidate& c : candidatesOf(now, current))
               if (c.mode.id == id) return c.target;
             return std::nullopt;
           }) == Outcome::succeeded;
  });
}

bool WlrootsDesktopDisplay::restoreOriginal() {
  // state() is checked first, so that the old mode is not sent to a different output that now sits
  // on the same connector.
  return owed_.restore([&](const WlrootsModeJournal::Entry& owed) {
    return state() && configureAgainIfOvertaken(*heads_, connector_, [&](const Head& now) {
                        return originalOf(now, owed);
                      }) == Outcome::succeeded;
  });
}

void WlrootsDesktopDisplay::forgetOriginal() { owed_.forget(); }

bool WlrootsDesktopDisplay::restorePending(WlrootsModeJournal& journal) {
  const std::optional<WlrootsModeJournal::Entry> entry = journal.read();
  if (!entry) {
    journal.clear();  // nothing, or nothing readable
    return true;
  }
  auto heads = WlrootsOutputHeads::open(entry->waylandDisplay);
  if (!heads) {
    // A compositor that is gone took its outputs' modes with it; the next one starts from its
    // own configuration.
    journal.clear();
    return true;
  }
  // The entry is acted on only if the output still runs the size that was applied. With 2560 x
  // 1440 changed to 1920 x 1080, an output found at 1920 x 1080 is put back, while one at 1280 x
  // 720 is left as it is.
  const Head* head = (*heads)->head(entry->output);
  const auto current = head ? (*heads)->currentMode(*head) : std::nullopt;
  // Another output now, or a size other than the one the host set (the user's choice): it stays.
  if (!head || identityOf(*head) != entry->identity || !current || current->width != entry->appliedWidth ||
      current->height != entry->appliedHeight) {
    journal.clear();
    return true;
  }
  // Checked ahead of the configuration to tell a lost mode, where the entry is dropped, from a
  // failed attempt, where it is kept.
  if (!originalOf(*head, *entry)) {
    journal.clear();
    return false;  // the output lost its original mode: nothing to put back
  }
  const Outcome outcome = configureAgainIfOvertaken(**heads, entry->output,
                                                    [&](const Head& now) { return originalOf(now, *entry); });
  // The journal is left as it is, so that a later call can try again.
  if (outcome != Outcome::succeeded) return false;
  journal.clear();
  return true;
}

}  // namespace tessline::platform::desktop
