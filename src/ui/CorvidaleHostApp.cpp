#include "ui/CorvidaleHostApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "texts/Texts.h"
#include "ui/AppearanceMenu.h"
#include "ui/HostView.h"
#include "ui/Resources.h"
#include "ui/StationMenu.h"

namespace tessline::ui {
namespace {

// "display", or "display.and.arrow.down" while paired: a screen on its stand.
QIcon trayIcon(bool paired) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 16.0;
    QPen pen(QColor(0x30, 0x36, 0x44), 1.4 * unit);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5 * unit, 2 * unit, 13 * unit, 9 * unit), 1.5 * unit, 1.5 * unit);
    painter.drawLine(QPointF(8 * unit, 11 * unit), QPointF(8 * unit, 13.5 * unit));
    painter.drawLine(QPointF(5 * unit, 14 * unit), QPointF(11 * unit, 14 * unit));
    if (paired) {
      painter.drawLine(QPointF(8 * unit, 4 * unit), QPointF(8 * unit, 8.5 * unit));
      painter.drawLine(QPointF(5.8 * unit, 6.5 * unit), QPointF(8 * unit, 8.7 * unit));
      painter.drawLine(QPointF(10.2 * unit, 6.5 * unit), QPointF(8 * unit, 8.7 * unit));
    }
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QString computerName() {
  QDBusInterface hostnamed(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                           QStringLiteral("org.freedesktop.hostname1"), QDBusConnection::systemBus());
  if (hostnamed.isValid()) {
    const QString pretty = hostnamed.property("PrettyHostname").toString().trimmed();
    if (!pretty.isEmpty()) return pretty;
  }
  return QSysInfo::machineHostName().trimmed();
}

CorvidaleHostApp::CorvidaleHostApp(std::shared_ptr<host::Host> host, std::shared_ptr<platform::Defaults> defaults,
                                   Options options)
    : host_(std::move(host)),
      defaults_(std::move(defaults)),
      appearance_(storedAppearance(*defaults_)),
      desktopScheme_(new DesktopColorScheme(this)) {
  loadResources();
  // The tray item's title and the window's: "Tessline".
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(texts::productName.data(), texts::productName.size()));
  window_ = std::make_unique<HostView>(host_, options.computerName.isEmpty() ? computerName() : options.computerName);
  window_->setObjectName(QStringLiteral("host"));
  window_->setWindowTitle(QString::fromUtf8(texts::productName.data(), texts::productName.size()));
  window_->setMinimumSize(490, 530);
  window_->resize(560, 730);
  window_->setWindowIcon(QIcon(QStringLiteral(":/CorvidaleMark.png")));
  window_->installEventFilter(this);
  // The tray item's title and id are the application name, read whenever the panel asks; the
  // windows' WM_CLASS class (what the desktop entry names, "tessline-host") is taken from that
  // name once, when the process makes its first window. So the first window is made now, and
  // the name is the product's from then on.
  window_->winId();
  QCoreApplication::setApplicationName(QString::fromUtf8(texts::productName.data(), texts::productName.size()));
  window_->appearanceMenu()->setAppearance(appearance_);
  connect(window_->appearanceMenu()->picker(), &QMenu::triggered, this, [this](QAction* action) {
    setAppearance(static_cast<CorvidaleAppearance>(action->data().toInt()));
  });
  connect(desktopScheme_, &DesktopColorScheme::changed, this, [this] { applyAppearance(); });
  applyAppearance();

  menu_ = std::make_unique<QMenu>();
  StationMenu::Actions actions{
      [this] { openWindow(); },
      [] { QApplication::exit(0); },
  };
  if (options.useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QString::fromUtf8(texts::productName.data(), texts::productName.size()));
    tray_->setContextMenu(menu_.get());
    trayMenu_ = new StationMenu(host_, menu_.get(), actions);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) openWindow();
    });
    updateTrayIcon();
    tray_->show();
  } else {
    // No tray host: the window carries the menu's every action.
    menuBar_ = new QMenuBar(window_.get());
    menu_->setTitle(QString::fromUtf8(texts::productName.data(), texts::productName.size()));
    menuBar_->addMenu(menu_.get());
    trayMenu_ = new StationMenu(host_, menu_.get(), actions);
    if (auto* layout = window_->layout()) layout->setMenuBar(menuBar_);
  }
  observation_ = host_->observe([this](host::Host::Field field) {
    if (field == host::Host::Field::paired) updateTrayIcon();
  });
}

CorvidaleHostApp::~CorvidaleHostApp() {
  observation_.cancel();
  if (tray_) tray_->hide();
  // The menus' observers go before the window and the Host they watch.
  delete trayMenu_;
  trayMenu_ = nullptr;
}

void CorvidaleHostApp::openWindow() {
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void CorvidaleHostApp::setAppearance(CorvidaleAppearance appearance) {
  appearance_ = appearance;
  defaults_->set(std::string(appearanceKey), std::string(name(appearance)));
  window_->appearanceMenu()->setAppearance(appearance);
  applyAppearance();
}

bool CorvidaleHostApp::darkScheme() const {
  switch (appearance_) {
    case CorvidaleAppearance::light: return false;
    case CorvidaleAppearance::dark: return true;
    case CorvidaleAppearance::system: return desktopScheme_->prefersDark();
  }
  return false;
}

void CorvidaleHostApp::applyAppearance() { window_->setDarkScheme(darkScheme()); }

void CorvidaleHostApp::updateTrayIcon() {
  if (!tray_) return;
  tray_->setIcon(trayIcon(host_->paired()));
}

bool CorvidaleHostApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) {
    auto* close = static_cast<QCloseEvent*>(event);
    if (tray_) return false;  // the tray item stays; the host keeps running
    if (host_->online()) {
      // Without a tray, closing must not end sharing unseen: the window stays on the taskbar.
      close->ignore();
      window_->showMinimized();
      return true;
    }
    host_->goOffline(texts::sharingStopped);
    QApplication::exit(0);
    return false;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tessline::ui
