#pragma once

#include <QObject>

#include <memory>

#include "host/Host.h"
#include "platform/Defaults.h"
#include "platform/ObserverToken.h"
#include "ui/Appearance.h"

class QMenu;
class QMenuBar;
class QSystemTrayIcon;

namespace tessline::ui {

class DesktopColorScheme;
class HostView;
class StationMenu;

// The window front end: the one sharing window (title "Tessline", 490 × 530 at least, 560 × 730
// at first), the tray item "Tessline" with its `StationMenu`, and the appearance setting
// ("corvidaleAppearance" in the defaults store) that the window follows, with the desktop's
// colour scheme for `system`. With a tray, closing the window keeps the host running; without
// one the window also carries the menu, and closing it while sharing keeps it on the taskbar
// (minimised) instead of ending sharing unseen. Main thread; made after the Host, gone before it.
class CorvidaleHostApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString computerName;  // empty: the system's
    bool useTray = true;   // false: never a tray item (tests of the window alone)
  };

  CorvidaleHostApp(std::shared_ptr<host::Host> host, std::shared_ptr<platform::Defaults> defaults, Options options);
  CorvidaleHostApp(std::shared_ptr<host::Host> host, std::shared_ptr<platform::Defaults> defaults)
      : CorvidaleHostApp(std::move(host), std::move(defaults), Options{}) {}
  ~CorvidaleHostApp() override;

  // "Open Tessline": shows the window, or brings it forward, and activates it.
  void openWindow();
  HostView* window() const { return window_.get(); }
  QSystemTrayIcon* tray() const { return tray_; }
  StationMenu* stationMenu() const { return trayMenu_; }
  CorvidaleAppearance appearance() const { return appearance_; }
  void setAppearance(CorvidaleAppearance appearance);
  bool darkScheme() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyAppearance();
  void updateTrayIcon();

  std::shared_ptr<host::Host> host_;
  std::shared_ptr<platform::Defaults> defaults_;
  CorvidaleAppearance appearance_;
  DesktopColorScheme* desktopScheme_;
  std::unique_ptr<HostView> window_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
  StationMenu* trayMenu_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  platform::ObserverToken observation_;
  bool paired_ = false;
};

// The system's name for this computer: the pretty host name (systemd-hostnamed), else the host
// name; empty when it reports none.
QString computerName();

}  // namespace tessline::ui
