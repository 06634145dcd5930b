#include "ui/Panel.h"

#include <QPainter>
#include <QPainterPath>

namespace tessline::ui {

namespace {
// Room below the body for the shadow (blur 5, 2 points down); at the sides the body fills the
// width, so that panels line up with the rest of the column.
constexpr int kShadowMargin = 7;
}

Panel::Panel(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  setContentsMargins(0, 0, 0, kShadowMargin);
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(1, 0, -1, -kShadowMargin);
  // The shadow: a few widening, fading outlines under the body, 2 points down.
  for (int step = 5; step >= 1; --step) {
    QPainterPath shadow;
    const QRectF spread = body.translated(0, 2).adjusted(-step, -step, step, step);
    shadow.addRoundedRect(spread, radius_ + step, radius_ + step);
    painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * 0.05 / 5 * (6 - step) / 3)));
  }
  QPainterPath path;
  path.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  painter.fillPath(path, palette().color(QPalette::Base));
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(path);
}

}  // namespace tessline::ui
