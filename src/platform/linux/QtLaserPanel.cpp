#include "platform/linux/QtLaserPanel.h"

#include <cmath>

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QRasterWindow>
#include <QScreen>
#include <QSurfaceFormat>

#include "control/LaserMark.h"

namespace tessline::platform::desktop {

class QtLaserPanel::Window final : public QRasterWindow {
 public:
  Window() {
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    // ToolTip makes the window override-redirect on X11: the window manager neither places,
    // decorates, focuses nor hides it, and it shows on every workspace.
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    const int side = static_cast<int>(control::LaserMark::panelSide);
    resize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintLaserMark(painter, QSizeF(size()));
  }
};

QtLaserPanel::QtLaserPanel() : window_(std::make_unique<Window>()) {}

QtLaserPanel::~QtLaserPanel() = default;

QRect QtLaserPanel::toQtGeometry(Rect frame, QRect primaryScreen) {
  // The screens list counts from the main screen's bottom-left corner; Qt from the root's top-left.
  const double left = primaryScreen.x(), bottom = primaryScreen.y() + primaryScreen.height();
  return QRect(static_cast<int>(std::lround(left + frame.x)),
               static_cast<int>(std::lround(bottom - frame.y - frame.height)),
               static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

void QtLaserPanel::show(Rect frame) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  window_->setGeometry(toQtGeometry(frame, primary ? primary->geometry() : QRect()));
  if (!window_->isVisible()) {
    window_->show();
    window_->raise();
  }
}

void QtLaserPanel::hide() { window_->hide(); }

bool QtLaserPanel::isVisible() const { return window_->isVisible(); }

QWindow* QtLaserPanel::window() const { return window_.get(); }

void paintLaserMark(QPainter& painter, QSizeF size) {
  using Step = control::LaserMark::Step;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const Step& step : control::LaserMark::drawing({size.width(), size.height()})) {
    const QColor colour = QColor::fromRgbF(static_cast<float>(step.colour.red), static_cast<float>(step.colour.green),
                                           static_cast<float>(step.colour.blue), static_cast<float>(step.colour.alpha));
    const QRectF circle(step.circle.x, step.circle.y, step.circle.width, step.circle.height);
    if (step.kind == Step::Kind::stroke) {
      painter.setPen(QPen(colour, step.lineWidth));
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
    }
    painter.drawEllipse(circle);
  }
  painter.restore();
}

}  // namespace tessline::platform::desktop
