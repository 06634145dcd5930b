#include "platform/linux/QtCurtainWindow.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include "platform/linux/QtLaserPanel.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tessline::platform::desktop {
namespace {

// Qt's xcb plugin reads this property when it makes the native window: 0x4 is its dock type.
constexpr const char* xcbWindowTypeProperty = "_q_xcb_wm_window_type";
constexpr int xcbDockType = 0x000004;

// Whether a window manager runs on the display (EWMH's supporting-window check).
bool windowManagerRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &remaining, &data);
  const bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

class QtCurtainWindow::Window final : public QRasterWindow {
 public:
  explicit Window(QString notice) : notice_(std::move(notice)) {
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
             Qt::NoDropShadowWindowHint);
    setProperty(xcbWindowTypeProperty, xcbDockType);
    setTitle(QStringLiteral("Tessline privacy screen"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    painter.setFont(noticeFont());
    painter.setPen(QColor(Qt::lightGray));
    painter.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, notice_);
  }

 private:
  QString notice_;
};

QtCurtainWindow::QtCurtainWindow(Rect frame, std::string_view notice, double scale)
    : window_(std::make_unique<Window>(QString::fromUtf8(notice.data(), static_cast<qsizetype>(notice.size())))) {
  window_->setGeometry(QtLaserPanel::toQtGeometry(frame, scale, QtLaserPanel::qtScreens()));
  window_->show();
  // At the bottom of the dock layer: above ordinary windows, below the panels. Without a window
  // manager, lowering would put it beneath everything.
  if (windowManagerRuns()) window_->lower();
}

QtCurtainWindow::~QtCurtainWindow() = default;

QWindow* QtCurtainWindow::window() const { return window_.get(); }

QFont QtCurtainWindow::noticeFont() {
  QFont font = QGuiApplication::font();
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  return font;
}

}  // namespace tessline::platform::desktop
