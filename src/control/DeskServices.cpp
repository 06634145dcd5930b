/*
 * Routes a desk request by its action to one handler and passes the handler's answer to the
 * caller's callback. Listing and activation share the filter in runningApps, so an application
 * outside that filter cannot be brought to the front by its process number either. Clipboard, key
 * and wake requests go to their platform facility, after size, permission or name checks where
 * they apply. Outcomes told in words are built by messageReply, and activation alone keeps the
 * callback for later.
 */
#include "control/DeskServices.h"

#include <algorithm>
#include <string_view>

#include "control/Graphemes.h"
#include "control/KeyTable.h"
#include "texts/Texts.h"

namespace tessline::control {
namespace {

using Action = protocol::DeskRequest::Action;
using Application = platform::Workspace::Application;

constexpr const char* kWakeActivityName = "Tessline display wake";

protocol::DeskReply messageReply(std::string_view message) {
  protocol::DeskReply reply;
  reply.message = std::string(message);
  return reply;
}

// Counts user-perceived characters, not bytes: an e with a combining accent is three bytes but one
// character, so the cut does not part a letter from its accent.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::string cut;
  for (const std::string& character : graphemeClusters(text, count)) cut += character;
  return cut;
}

}  // namespace

DeskServices::DeskServices(platform::Workspace& workspace, platform::InputInjector& input,
                           platform::DisplayWake& wake, const platform::Accessibility& accessibility)
    : workspace_(workspace), input_(input), wake_(wake), accessibility_(accessibility) {}

void DeskServices::performDeskRequest(const protocol::DeskRequest& request, platform::Pasteboard& pasteboard,
                                      ReplyHandler done) {
  switch (request.action) {
    case Action::apps: return done(apps());
    // The callback is moved out here, so nothing after this case may use it.
    case Action::activate: return activate(request, std::move(done));
    case Action::readClipboard: return done(readClipboard(pasteboard));
    case Action::writeClipboard: return done(writeClipboard(request, pasteboard));
    case Action::key: key(request); return done(std::nullopt);
    case Action::wake: return done(wake());
    case Action::audioNext:
    case Action::audioOff:
    case Action::setDesktopMode: return done(std::nullopt);
  }
  // Reached only by a value that matches no case, so the caller still gets its one answer.
  done(std::nullopt);
}

std::vector<Application> DeskServices::runningApps() const {
  std::vector<Application> eligible;
  const platform::ProcessID own = workspace_.ownProcess();
  for (Application& application : workspace_.runningApplications()) {
    if (application.activationPolicy != platform::Workspace::ActivationPolicy::regular) continue;
    if (application.terminated || application.processID == own) continue;
    eligible.push_back(std::move(application));
  }
  return eligible;
}

protocol::DeskReply DeskServices::apps() const {
  std::vector<Application> listed = runningApps();
  // UTF-8 byte order is the order of Unicode scalar values, and std::string compares bytes
  // unsigned: upper case before lower case, no locale rules.
  std::stable_sort(listed.begin(), listed.end(), [](const Application& left, const Application& right) {
    // An unnamed application compares as the empty string here, though it is shown as App below.
    return left.name.value_or(std::string()) < right.name.value_or(std::string());
  });
  // Cuts before the loop below, so icons are fetched for at most maxApps applications.
  if (listed.size() > maxApps) listed.resize(maxApps);

  std::vector<protocol::MacAppItem> items;
  items.reserve(listed.size());
  for (const Application& application : listed) {
    protocol::MacAppItem item;
    item.id = application.processID;
    item.name = firstCharacters(application.name.value_or("App"), maxNameLength);
    item.icon = workspace_.icon(application.processID);
    item.active = application.active;
    items.push_back(std::move(item));
  }
  protocol::DeskReply reply;
  reply.apps = std::move(items);
  return reply;
}

void DeskServices::activate(const protocol::DeskRequest& request, ReplyHandler done) {
  if (!request.process) return done(messageReply(texts::appClosed));
  // Looks the process up afresh, because the application may have quit since the viewer got its
  // list.
  const std::vector<Application> listed = runningApps();
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const Application& application) {
    return application.processID == *request.process;
  });
  if (found == listed.end()) return done(messageReply(texts::appClosed));
  // The text is built now and captured by value, because listed may be gone by the time the
  // workspace answers.
  const std::string switched = std::string(texts::switchedTo) + found->name.value_or("app");
  workspace_.activate(found->processID, [switched, done = std::move(done)](bool activated) {
    done(messageReply(activated ? std::string_view(switched) : texts::switchRefused));
  });
}

protocol::DeskReply DeskServices::readClipboard(platform::Pasteboard& pasteboard) const {
  std::optional<std::string> text = pasteboard.readText();
  protocol::DeskReply reply;
  // The limit counts UTF-8 bytes and is inclusive: 5333 three-byte characters plus one ASCII
  // letter make exactly 16000 and pass.
  if (!text || text->empty() || text->size() > maxClipboardBytes) {
    reply.clipboardUnavailable = true;
    reply.message = std::string(!text || text->empty() ? texts::clipboardHasNoText : texts::clipboardTooLong);
    return reply;
  }
  reply.clipboard = std::move(*text);
  return reply;
}

protocol::DeskReply DeskServices::writeClipboard(const protocol::DeskRequest& request,
                                                 platform::Pasteboard& pasteboard) const {
  const std::optional<std::string>& text = request.text;
  // These checks come before clear, so a refused request leaves the clipboard as it was.
  if (!text || text->empty() || text->size() > maxClipboardBytes) return messageReply(texts::chooseShorterText);
  pasteboard.clear();
  return messageReply(pasteboard.writeText(*text) ? texts::copied : texts::clipboardUnavailable);
}

void DeskServices::key(const protocol::DeskRequest& request) {
  // Checked here as well as by the host: no key is ever posted without the permission.
  if (!accessibility_.isTrusted() || !request.text) return;
  const std::optional<KeyPress> press =
      keyPressNamed(*request.text, request.modifiers.value_or(std::vector<std::string>{}));
  // An unknown key or modifier name ends here, before the down event, so no half press is posted.
  if (!press) return;
  input_.postKey({.keyCode = press->keyCode, .down = true, .flags = press->flags, .text = {}});
  // The release repeats the code and flags of the press; without it the key would stay held down.
  input_.postKey({.keyCode = press->keyCode, .down = false, .flags = press->flags, .text = {}});
}

protocol::DeskReply DeskServices::wake() {
  return messageReply(wake_.declareUserActivity(kWakeActivityName) ? texts::wakeRequested : texts::wakeFailed);
}

}  // namespace tessline::control
