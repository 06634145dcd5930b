/*
 * Reads and offers clipboard text through data-control objects on a private Wayland connection.
 * The compositor introduces each offer with its types before naming it the selection, so offers
 * wait in introduced_ until then. Reading pulls the selection through a pipe, while writing keeps
 * the text in offered_ and hands it out whenever a paste asks. A socket notifier on the Qt loop
 * drives dispatch, which is what answers those pastes; readText and writeText run roundtrips of
 * their own, so listeners can change the state during either call.
 */
#include "platform/linux/WlrootsPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QSocketNotifier>

#include <algorithm>
#include <array>

#include "platform/linux/ClipboardTransfer.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace tessline::platform::desktop {

namespace {

// The text types, richest first: what a read asks for and what a write offers.
constexpr std::array<const char*, 5> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                "STRING"};

}  // namespace

struct WlrootsPasteboardEvents {
  using Offer = WlrootsPasteboard::Offer;

  static constexpr zwlr_data_control_offer_v1_listener offerListener = {
      .offer = [](void* data, zwlr_data_control_offer_v1*,
                  const char* type) { static_cast<Offer*>(data)->types.emplace_back(type ? type : ""); },
  };

  static constexpr zwlr_data_control_device_v1_listener deviceListener = {
      .data_offer =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            // Allocated on its own so that the listener's address survives the later move into
            // selection_.
            auto offer = std::make_unique<Offer>();
            offer->offer = proxy;
            zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer.get());
            static_cast<WlrootsPasteboard*>(data)->introduced_.push_back(std::move(offer));
          },
      .selection =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto& self = *static_cast<WlrootsPasteboard*>(data);
            // The old selection is no longer valid once a new one is named. With a null proxy
            // nothing is found below, and selection_ stays empty: the clipboard holds nothing.
            WlrootsPasteboard::destroy(self.selection_);
            auto found = std::find_if(self.introduced_.begin(), self.introduced_.end(),
                                      [&](const std::unique_ptr<Offer>& o) { return o->offer == proxy; });
            if (found != self.introduced_.end()) {
              self.selection_ = std::move(*found);
              self.introduced_.erase(found);
            }
          },
      // The compositor took data control away (the seat went): no clipboard any more.
      .finished = [](void* data, zwlr_data_control_device_v1*) {
        // With device_ null afterwards, readText gives nothing and writeText returns false; the
        // destructor skips the device too.
        auto& self = *static_cast<WlrootsPasteboard*>(data);
        WlrootsPasteboard::destroy(self.selection_);
        self.dropSource();
        zwlr_data_control_device_v1_destroy(self.device_);
        self.device_ = nullptr;
      },
      .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
  };

  static constexpr zwlr_data_control_source_v1_listener sourceListener = {
      .send =
          [](void* data, zwlr_data_control_source_v1*, const char*, std::int32_t descriptor) {
            // The descriptor is ours once received, so it is closed even when there is no text;
            // the pasting program waits for that end of file.
            auto& self = *static_cast<WlrootsPasteboard*>(data);
            // Every type offered is the same UTF-8 text.
            if (self.offered_) writeAllText(descriptor, *self.offered_);
            ::close(descriptor);
          },
      .cancelled =
          [](void* data, zwlr_data_control_source_v1* source) {
            auto& self = *static_cast<WlrootsPasteboard*>(data);
            // Only the current source takes offered_ with it; any other is destroyed alone, so the
            // newer text survives.
            if (source == self.source_) {
              self.dropSource();
            } else {
              zwlr_data_control_source_v1_destroy(source);
            }
          },
  };
};

Result<std::unique_ptr<WlrootsPasteboard>> WlrootsPasteboard::open(const std::string& display) {
  auto connection = WlrootsConnection::open(display);
  if (!connection) return connection.error();
  std::unique_ptr<WlrootsPasteboard> pasteboard(new WlrootsPasteboard(std::move(*connection)));
  WlrootsConnection& wayland = *pasteboard->connection_;
  pasteboard->manager_ =
      static_cast<zwlr_data_control_manager_v1*>(wayland.bindGlobal(&zwlr_data_control_manager_v1_interface, 1));
  // The device belongs to a seat, so a missing seat is as final as a missing manager. The early
  // return destroys the pasteboard, whose destructor copes with the null members.
  if (!pasteboard->manager_ || !wayland.seat()) return Error{"The Wayland compositor offers no clipboard control."};
  pasteboard->device_ = zwlr_data_control_manager_v1_get_data_device(pasteboard->manager_, wayland.seat());
  zwlr_data_control_device_v1_add_listener(pasteboard->device_, &WlrootsPasteboardEvents::deviceListener,
                                           pasteboard.get());
  // Brings the offer that is already on the clipboard, so the first read has a selection to ask.
  if (!wayland.roundtrip()) return Error{"The Wayland compositor did not answer."};
  pasteboard->notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(wayland.display()), QSocketNotifier::Read);
  QObject::connect(pasteboard->notifier_.get(), &QSocketNotifier::activated,
                   [self = pasteboard.get()] { self->dispatch(); });
  return pasteboard;
}

WlrootsPasteboard::WlrootsPasteboard(std::unique_ptr<WlrootsConnection> connection)
    : connection_(std::move(connection)) {}

WlrootsPasteboard::~WlrootsPasteboard() {
  // The notifier goes first, so it can neither call dispatch on objects being destroyed nor watch
  // a closed socket. The proxies follow while connection_ is still open.
  notifier_.reset();
  for (auto& offer : introduced_) destroy(offer);
  destroy(selection_);
  dropSource();
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
}

void WlrootsPasteboard::destroy(std::unique_ptr<Offer>& offer) {
  if (!offer) return;
  zwlr_data_control_offer_v1_destroy(offer->offer);
  offer.reset();
}

// Gives up the source and its text together; harmless to repeat, since both are empty afterwards.
void WlrootsPasteboard::dropSource() {
  if (source_) zwlr_data_control_source_v1_destroy(source_);
  source_ = nullptr;
  offered_.reset();
}

void WlrootsPasteboard::dispatch() {
  // Preparing to read fails while events are still queued, so those are handled first. Once it
  // succeeds, the read must be either done or cancelled.
  wl_display* display = connection_->display();
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  wl_display_flush(display);
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  // A zero timeout keeps the main loop from waiting: a roundtrip may already have taken the bytes
  // the notifier announced.
  if (::poll(&ready, 1, 0) > 0) {
    wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
  wl_display_dispatch_pending(display);
  // A broken connection stays readable: stop watching it.
  if (wl_display_get_error(display) != 0 && notifier_) notifier_->setEnabled(false);
}

std::optional<std::string> WlrootsPasteboard::readText() {
  // The roundtrip handles a selection, cancelled or finished event still on its way, so the checks
  // below see who owns the clipboard now.
  if (!device_ || !connection_->roundtrip()) return std::nullopt;
  // Our own text cannot be fetched through the pipe: the send event would be handled on this same
  // thread, which would be waiting in the read.
  if (source_ && offered_) return offered_;
  if (!selection_) return std::nullopt;
  for (const char* type : kTextTypes) {
    const auto& types = selection_->types;
    // An owner offering STRING and text/plain is asked for text/plain, because the order of
    // kTextTypes decides, not the owner's.
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    zwlr_data_control_offer_v1_receive(selection_->offer, type, ends[1]);
    // Flushed before reading, or the owner would not hear of the request. Our copy of the write
    // end is then closed, because the read sees end of file only when no writer is left.
    wl_display_flush(connection_->display());
    ::close(ends[1]);
    auto text = readAllText(ends[0], readLimitMilliseconds);
    ::close(ends[0]);
    // Text that did not arrive or is not valid UTF-8 moves on to the next type the owner offers.
    if (text && isValidUtf8(*text)) return text;
  }
  return std::nullopt;
}

// Withdraws only this host's own offer; a selection another program owns stays.
void WlrootsPasteboard::clear() {
  // A write follows at once, and replaces what the clipboard holds as a whole.
  dropSource();
}

bool WlrootsPasteboard::writeText(const std::string& text) {
  if (!device_) return false;
  dropSource();
  source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
  zwlr_data_control_source_v1_add_listener(source_, &WlrootsPasteboardEvents::sourceListener, this);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source_, type);
  // Stored before the roundtrip below, during which a program may already ask for the text.
  offered_ = text;
  zwlr_data_control_device_v1_set_selection(device_, source_);
  // The roundtrip can run the cancelled or finished listener, which sets source_ to null when the
  // clipboard was lost again.
  return connection_->roundtrip() && source_ != nullptr;
}

}  // namespace tessline::platform::desktop
