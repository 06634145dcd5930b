#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "host/Host.h"
#include "platform/ObserverToken.h"

class QMenu;

namespace tessline::ui {

// The tray item's menu, rebuilt from the Host's published state at every change; it holds no
// state of its own. Top to bottom: the phase; while a window is shared "One window · View only"
// and the window's title; "Open Tessline"; "Stop sharing" or "Set up sharing…"; "Forget paired
// Pellix" while a remote device is bound; a separator; "Checking…" (disabled) or "Check for
// updates"; "Check daily"; the update note; "Download Mac update" while a newer build exists, which opens the update's address in the
// browser (an http or https address only); a
// separator; "Quit Tessline". Texts from outside have their "&" doubled, so that none becomes a
// mnemonic. Main thread; the Host and the menu outlive it.
class StationMenu : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> openWindow;        // bring the application and its window forward
    std::function<void()> quit;              // after `goOffline`: end the process
  };

  StationMenu(std::shared_ptr<host::Host> host, QMenu* menu, Actions actions);
  ~StationMenu() override;
  void rebuild();
  QMenu* menu() const { return menu_; }

 private:
  std::shared_ptr<host::Host> host_;
  QMenu* menu_;
  Actions actions_;
  platform::ObserverToken observation_;
  bool rebuildQueued_ = false;
};

// `text` for a menu item: `untrustedLine` with every "&" doubled.
QString menuText(const std::string& text);

}  // namespace tessline::ui
