/*
 * Switches one monitor to another mode through Mutter and keeps what is needed to put the old one
 * back. Once opened, a display asks Mutter through state(), which reads the configuration afresh
 * and answers nothing when the monitor is no longer the one opened, so the callers may dereference
 * its monitor, logical monitor and current mode unchecked. applyMode turns a number into a mode,
 * builds a journal entry and a full layout, and hands both to owed_; restoreOriginal goes the same
 * way back. restorePending undoes a change from the journal alone, with no object.
 */
#include "platform/linux/MutterDesktopDisplay.h"

#include <cmath>

#include "platform/linux/MutterDisplayConfigCalls.h"
#include "platform/linux/MutterMonitors.h"
#include "platform/linux/OwedDisplayMode.h"

namespace tessline::platform::desktop {

namespace {

// A mirrored monitor shares its logical monitor, which layoutWithMode refuses to change, and one
// that is off has no current mode to go back to. Callers dereference both without a check once
// this returned true.
bool changeable(const MutterDisplayState& state, const MutterDisplayState::Monitor& monitor) {
  const MutterDisplayState::Logical* logical = state.logicalOf(monitor.connector);
  return logical && logical->connectors.size() == 1 && monitor.currentMode();
}

// The scale the monitor would have in `mode`, as layoutWithMode chooses it.
double scaleIn(const MutterDisplayState::Mode& mode, double scale) {
  // The tolerance matches the one in allows(), so the points reported here agree with the layout
  // applied.
  for (double s : mode.scales)
    if (std::abs(s - scale) < 1e-4) return scale;
  return mode.preferredScale > 0 ? mode.preferredScale : 1;
}

// A 3840x2160 mode at scale 1.5 reports 2560x1440 points; if it does not allow 1.5 and prefers 2,
// it reports 1920x1080.
DesktopMode desktopMode(const MutterDisplayState::Mode& mode, double scale) {
  const double points = scaleIn(mode, scale);
  return {mutterModeNumber(mode.id), mode.width, mode.height, mode.width / points, mode.height / points, mode.refresh};
}

}  // namespace

// The journal stores this text and restorePending compares it whole, so another format here would
// make entries already written look like another monitor's and drop them.
std::string MutterDesktopDisplay::identityOf(const MutterDisplayState::Monitor& monitor) {
  return monitor.vendor + "|" + monitor.product + "|" + monitor.serial;
}

std::shared_ptr<MutterDesktopDisplay> MutterDesktopDisplay::open(QDBusConnection bus, DisplayID display,
                                                                 std::shared_ptr<MutterDisplayJournal> journal) {
  if (!journal) return nullptr;
  const auto state = readMutterDisplayState(bus);
  if (!state) return nullptr;
  for (const auto& monitor : state->monitors) {
    if (MutterMonitors::idFor(monitor.connector) != display) continue;
    if (!changeable(*state, monitor)) return nullptr;
    // Odd transforms are the ones that swap width and height, as layoutSize treats them.
    const bool quarterTurn = state->logicalOf(monitor.connector)->transform % 2 == 1;
    return std::shared_ptr<MutterDesktopDisplay>(new MutterDesktopDisplay(
        std::move(bus), display, monitor.connector, identityOf(monitor), quarterTurn, std::move(journal)));
  }
  return nullptr;
}

MutterDesktopDisplay::MutterDesktopDisplay(QDBusConnection bus, DisplayID display, std::string connector,
                                           std::string identity, bool quarterTurn,
                                           std::shared_ptr<MutterDisplayJournal> journal)
    : bus_(std::move(bus)),
      display_(display),
      connector_(std::move(connector)),
      identity_(std::move(identity)),
      quarterTurn_(quarterTurn),
      owed_(std::move(journal)) {}

std::optional<MutterDisplayState> MutterDesktopDisplay::state() const {
  auto state = readMutterDisplayState(bus_);
  if (!state) return std::nullopt;
  const MutterDisplayState::Monitor* monitor = state->monitor(connector_);
  if (!monitor || identityOf(*monitor) != identity_ || !changeable(*state, *monitor)) return std::nullopt;
  if ((state->logicalOf(connector_)->transform % 2 == 1) != quarterTurn_) return std::nullopt;
  return state;
}

bool MutterDesktopDisplay::valid() const { return state().has_value(); }

std::optional<DesktopMode> MutterDesktopDisplay::currentMode() const {
  const auto now = state();
  if (!now) return std::nullopt;
  return desktopMode(*now->monitor(connector_)->currentMode(), now->logicalOf(connector_)->scale);
}

std::vector<DesktopMode> MutterDesktopDisplay::candidateModes() const {
  const auto now = state();
  if (!now) return {};
  const double scale = now->logicalOf(connector_)->scale;
  std::vector<DesktopMode> result;
  for (const auto& mode : now->monitor(connector_)->modes)
    if (!mode.interlaced && mode.width > 0 && mode.height > 0) result.push_back(desktopMode(mode, scale));
  return result;
}

bool MutterDesktopDisplay::applyMode(std::int32_t id) {
  auto now = state();
  if (!now) return false;
  const MutterDisplayState::Mode* target = nullptr;
  for (const auto& mode : now->monitor(connector_)->modes)
    if (mutterModeNumber(mode.id) == id && !mode.interlaced) target = &mode;
  if (!target) return false;
  if (target->current) return true;
  // Copied because target points into now, which is read anew below.
  const std::string modeId = target->id;

  MutterDisplayJournal::Entry entry;
  if (!owed_.entry()) {
    // An entry left earlier is settled first, since this change would otherwise replace the only
    // record of the mode it owes. Settling may change the configuration, so the state, its serial
    // and the mode to go back to are taken again.
    if (!owed_.settleEarlier([&](MutterDisplayJournal& journal) { return restorePending(bus_, journal); })) return false;
    now = state();
    if (!now) return false;
    const auto* original = now->monitor(connector_)->currentMode();
    if (original->id == modeId) return true;
    entry = {connector_, identity_, original->id, now->logicalOf(connector_)->scale, {}};
  } else {
    // A further change keeps the first original: going from mode A to B to C leaves A owed, with C
    // as the applied mode.
    entry = *owed_.entry();
  }
  entry.appliedMode = modeId;
  const auto layout = layoutWithMode(*now, connector_, modeId, now->logicalOf(connector_)->scale);
  if (!layout) return false;
  // The call answers its error, if any.
  return owed_.change(entry, [&] { return !applyMutterLayout(bus_, now->serial, *layout); });
}

bool MutterDesktopDisplay::restoreOriginal() {
  return owed_.restore([&](const MutterDisplayJournal::Entry& owed) {
    const auto now = state();
    if (!now) return false;
    const auto layout = layoutWithMode(*now, connector_, owed.originalMode, owed.originalScale);
    // The call answers its error, if any.
    return layout && !applyMutterLayout(bus_, now->serial, *layout);
  });
}

void MutterDesktopDisplay::forgetOriginal() { owed_.forget(); }

bool MutterDesktopDisplay::restorePending(const QDBusConnection& bus, MutterDisplayJournal& journal) {
  const auto entry = journal.read();
  if (!entry) {
    journal.clear();  // nothing, or nothing readable
    return true;
  }
  const auto now = readMutterDisplayState(bus);
  if (!now) return false;
  const MutterDisplayState::Monitor* monitor = now->monitor(entry->connector);
  // Another monitor on the connector, or one that is off or mirrored, is not the one changed.
  if (!monitor || identityOf(*monitor) != entry->identity || !changeable(*now, *monitor)) {
    journal.clear();
    return true;
  }
  // A mode other than the one the host set is the user's choice: it stays.
  if (monitor->currentMode()->id != entry->appliedMode) {
    journal.clear();
    return true;
  }
  const auto layout = layoutWithMode(*now, entry->connector, entry->originalMode, entry->originalScale);
  if (!layout) {
    journal.clear();  // the original mode is gone: nothing could ever put it back
    return false;
  }
  // Refused, perhaps because the configuration moved on since it was read: the entry stays for
  // another try.
  if (applyMutterLayout(bus, now->serial, *layout)) return false;
  journal.clear();
  return true;
}

}  // namespace tessline::platform::desktop
