/*
 * Fills a tray menu from the Host's current state and turns chosen items into calls on the Host or
 * on the callbacks passed in. A change in the Host queues one rebuild, which clears the menu and
 * adds its items again, so no item is updated in place. Handlers that need the Host hold it weakly
 * and look it up when they run, so a menu item does not keep it alive.
 */
#include "ui/StationMenu.h"

#include <QMenu>
#include <QTimer>

#include "host/WindowLabel.h"
#include "texts/Texts.h"
#include "ui/HostOperations.h"
#include "ui/UntrustedText.h"
#include "ui/WebAddress.h"

namespace tessline::ui {
namespace {
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

QString menuText(const std::string& text) {
  QString shown = untrustedLine(text);
  shown.replace(u'&', QStringLiteral("&&"));
  return shown;
}

StationMenu::StationMenu(std::shared_ptr<host::Host> host, QMenu* menu, Actions actions)
    : QObject(menu), host_(std::move(host)), menu_(menu), actions_(std::move(actions)) {
  observation_ = host_->observe([this](host::Host::Field) {
    // One step of the Host changes several fields: rebuild once, on the loop's next turn, and
    // never from inside one of the menu's own actions.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // With `this` as its context the call is dropped if this object is gone by then. The flag
    // falls before the rebuild, so that a change arriving during it queues another one.
    QTimer::singleShot(0, this, [this] {
      rebuildQueued_ = false;
      rebuild();
    });
  });
  rebuild();
}

// The observer captures `this`, and the Host may live on in other hands, so it must stop calling
// before the members go.
StationMenu::~StationMenu() { observation_.cancel(); }

void StationMenu::rebuild() {
  const host::Host& host = *host_;
  // Deletes the actions the menu owns, and their connections with them; a pointer to an item is
  // good only until here.
  menu_->clear();
  auto text = [this](const QString& shown) {
    QAction* item = menu_->addAction(shown);
    item->setEnabled(false);
    return item;
  };
  auto button = [this](const QString& shown, std::function<void()> act) {
    QAction* item = menu_->addAction(shown);
    connect(item, &QAction::triggered, this, [act = std::move(act)] {
      if (act) act();
    });
    return item;
  };
  text(menuText(host.phase()));
  if (host.online() && host.sourceKind() == host::SourceKind::window) {
    text(q(texts::oneWindowViewOnly));
    for (const auto& window : host.windows())
      if (host.selectedWindowID() == window.windowID) text(menuText(host::windowLabel(window)));
  }
  button(q(texts::openTessline), actions_.openWindow);
  if (host.online()) {
    button(q(texts::stopSharing), [host = std::weak_ptr<host::Host>(host_)] {
      if (auto self = host.lock()) self->goOffline(texts::sharingStopped);
    });
  } else {
    button(q(texts::setUpSharing), actions_.openWindow);
  }
  if ((host.remoteCredential() && host.remoteCredential()->device))
    button(q(texts::forgetPairedPellix), [host = std::weak_ptr<host::Host>(host_)] {
      if (auto self = host.lock()) self->forgetRemoteDevice();
    });
  menu_->addSeparator();
  QAction* check = button(q(host.checkingUpdate() ? texts::checking : texts::checkForUpdates),
                          [host = std::weak_ptr<host::Host>(host_)] {
                            if (auto self = host.lock()) operations::checkForUpdates(*self);
                          });
  check->setEnabled(!host.checkingUpdate());
  QAction* daily = button(q(texts::checkDaily), nullptr);
  daily->setCheckable(true);
  daily->setChecked(host.checkDaily());
  // Connected after setChecked, so that showing the stored value does not write it back to the
  // Host. The item has no triggered handler of its own for the same setting.
  connect(daily, &QAction::toggled, this, [host = std::weak_ptr<host::Host>(host_)](bool on) {
    if (auto self = host.lock()) self->setCheckDaily(on);
  });
  if (!host.updateNote().empty()) text(menuText(host.updateNote()));
  if (host.newerBuild())
    button(q(texts::downloadUpdate), [host = std::weak_ptr<host::Host>(host_)] {
      if (auto self = host.lock()) openWebAddress(self->updateAddress());
    });
  menu_->addSeparator();
  // `quit` is called even when the Host is already gone.
  button(q(texts::quitTessline), [host = std::weak_ptr<host::Host>(host_), quit = actions_.quit] {
    if (auto self = host.lock()) self->goOffline(texts::sharingStopped);
    if (quit) quit();
  });
}

}  // namespace tessline::ui
