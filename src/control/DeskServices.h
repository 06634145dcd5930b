#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/DisplayWake.h"
#include "platform/InputInjector.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"
#include "protocol/DeskReply.h"
#include "protocol/DeskRequest.h"

namespace tessline::control {

// The desk commands that act on the machine as a whole: list the running applications with their
// icons, bring one to the front, read and write the clipboard, press a named key, wake the
// display. The host hands it a desk request only once its own rules let it through (an
// established session sharing a display, control enabled, the accessibility permission granted);
// the sound and desktop-size actions are the host's and get no reply here.
// Main loop only. Every request but `activate` is answered before the call returns; `activate`
// waits for the system to confirm the switch. The facilities outlive it.
class DeskServices {
 public:
  static constexpr std::size_t maxApps = 36;
  static constexpr std::size_t maxNameLength = 80;          // user-perceived characters
  static constexpr std::size_t maxClipboardBytes = 16000;   // UTF-8, in either direction

  DeskServices(platform::Workspace& workspace, platform::InputInjector& input, platform::DisplayWake& wake,
               const platform::Accessibility& accessibility);

  // Hands `done` the reply to send as `deskReply`, or none (`key`, and the actions that are not
  // desk services), exactly once: before returning, except for `activate`, whose answer comes
  // from the workspace on the loop. `pasteboard` is the system's general clipboard.
  using ReplyHandler = std::function<void(std::optional<protocol::DeskReply>)>;
  void performDeskRequest(const protocol::DeskRequest& request, platform::Pasteboard& pasteboard,
                          ReplyHandler done);

  // The applications the viewer may switch to: regular ones (on the Dock or task bar), still
  // running, not this host; in the system's order.
  std::vector<platform::Workspace::Application> runningApps() const;

 private:
  protocol::DeskReply apps() const;
  void activate(const protocol::DeskRequest& request, ReplyHandler done);
  protocol::DeskReply readClipboard(platform::Pasteboard& pasteboard) const;
  protocol::DeskReply writeClipboard(const protocol::DeskRequest& request, platform::Pasteboard& pasteboard) const;
  void key(const protocol::DeskRequest& request);
  protocol::DeskReply wake();

  platform::Workspace& workspace_;
  platform::InputInjector& input_;
  platform::DisplayWake& wake_;
  const platform::Accessibility& accessibility_;
};

}  // namespace tessline::control
