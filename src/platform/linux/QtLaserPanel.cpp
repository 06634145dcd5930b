/*
 * Shows a fixed drawing in a translucent, click-through window and converts frames from desktop
 * points to Qt's coordinates. Each show reads the current scale and screen list and passes them
 * through toQtGeometry to the window. Qt then calls paintEvent, which clears the surface and has
 * paintPanelDrawing stretch the drawing over the window's present size. The drawing is set at
 * construction, so a later show changes only place and size. The two static geometry functions
 * keep no state, and QtCurtainWindow places its window with them too.
 */
#include "platform/linux/QtLaserPanel.h"

#include <cmath>

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRasterWindow>
#include <QRectF>
#include <QScreen>
#include <QSurfaceFormat>

#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

class QtLaserPanel::Window final : public QRasterWindow {
 public:
  explicit Window(PanelDrawing drawing) : drawing_(std::move(drawing)) {
    // The alpha channel has to be requested before show creates the native window, or the cleared
    // area could not be see-through.
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    // ToolTip makes the window override-redirect on X11: the window manager neither places,
    // decorates, focuses nor hides it, and it shows on every workspace.
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    resize(static_cast<int>(std::lround(drawing_.size.width)), static_cast<int>(std::lround(drawing_.size.height)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Source mode replaces what is there. Blending a transparent fill with SourceOver would change
    // nothing and leave the previous picture behind. SourceOver then returns so that the steps
    // blend over each other.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintPanelDrawing(painter, drawing_, QSizeF(size()));
  }

 private:
  PanelDrawing drawing_;
};

QtLaserPanel::QtLaserPanel(PanelDrawing drawing, std::shared_ptr<const X11PixelScale> scale)
    : window_(std::make_unique<Window>(std::move(drawing))), scale_(scale ? std::move(scale) : X11PixelScale::open()) {}

QtLaserPanel::~QtLaserPanel() = default;

// Example: a main screen of 3840x2160 pixels at 0,0 with ratio 2, scale 2 and a 20x20 frame at
// 100,50. The top edge is 2160 - (50 + 20) * 2 = 2020, giving pixels 200,2020 sized 40x40, and
// dividing by the ratio gives 100,1010 sized 20x20.
QRect QtLaserPanel::toQtGeometry(Rect frame, double scale, const std::vector<QtScreen>& screens) {
  if (screens.empty()) return {};
  // Written as a negation so that NaN falls back to 1 as well as zero and negative values.
  if (!(scale > 0)) scale = 1;
  // The screens list counts from the main screen's bottom-left corner; X from the root's top-left.
  const QRect main = screens.front().pixels;
  const QRectF pixels(main.x() + frame.x * scale, main.y() + main.height() - (frame.y + frame.height) * scale,
                      frame.width * scale, frame.height * scale);
  const QtScreen* on = &screens.front();
  for (const QtScreen& screen : screens)
    if (QRectF(screen.pixels).contains(pixels.center())) {
      on = &screen;
      break;
    }
  // Qt keeps a screen's corner in pixels and scales what lies beyond it by its ratio.
  const double ratio = on->ratio > 0 ? on->ratio : 1;
  // Only the distance from the screen's corner is divided; dividing the corner too would shift
  // windows on screens that don't start at 0.
  const QPointF corner = on->pixels.topLeft();
  const auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
  return QRect(whole(corner.x() + (pixels.x() - corner.x()) / ratio), whole(corner.y() + (pixels.y() - corner.y()) / ratio),
               whole(pixels.width() / ratio), whole(pixels.height() / ratio));
}

std::vector<QtLaserPanel::QtScreen> QtLaserPanel::qtScreens() {
  std::vector<QtScreen> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  const auto add = [&](const QScreen* screen) {
    const QRect units = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    screens.push_back({QRect(units.topLeft(), QSize(static_cast<int>(std::lround(units.width() * ratio)),
                                                    static_cast<int>(std::lround(units.height() * ratio)))),
                       ratio});
  };
  if (primary) add(primary);
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) add(screen);
  return screens;
}

void QtLaserPanel::show(Rect frame) {
  window_->setGeometry(toQtGeometry(frame, scale_ ? scale_->current() : 1, qtScreens()));
  // Raised only on the change from hidden to visible, so following the pointer doesn't restack the
  // window on every move.
  if (!window_->isVisible()) {
    window_->show();
    window_->raise();
  }
}

void QtLaserPanel::hide() { window_->hide(); }

bool QtLaserPanel::isVisible() const { return window_->isVisible(); }

QWindow* QtLaserPanel::window() const { return window_.get(); }

void paintPanelDrawing(QPainter& painter, const PanelDrawing& drawing, QSizeF size) {
  using Step = PanelDrawing::Step;
  if (!(drawing.size.width > 0) || !(drawing.size.height > 0)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The scale applies to pen widths as well as circles, so strokes keep their proportion to the
  // drawing.
  painter.scale(size.width() / drawing.size.width, size.height() / drawing.size.height);
  for (const Step& step : drawing.steps) {
    const QColor colour = QColor::fromRgbF(static_cast<float>(step.colour.red), static_cast<float>(step.colour.green),
                                           static_cast<float>(step.colour.blue), static_cast<float>(step.colour.alpha));
    const QRectF circle(step.circle.x, step.circle.y, step.circle.width, step.circle.height);
    // A stroke is centred on the circle's edge, so half its width lies outside the circle. Pen and
    // brush are both set for each step, since either would otherwise carry over from the step
    // before.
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
