/*
 * Sizes and paints a push button by hand. The size hint adds padding and a strip for the shadow
 * around the text, and painting takes that strip off again before drawing shadow, fill, outline
 * and label in that order. Pressed and disabled looks come from the drawn-state accessors at each
 * paint, so nothing is cached here.
 */
#include "ui/ActionKey.h"

#include <QPainter>
#include <QPainterPath>

namespace tessline::ui {

namespace {
constexpr int kHorizontalPadding = 17;
constexpr int kVerticalPadding = 12;
constexpr double kRadius = 13;
// Must cover the shadow's 2-unit downward shift in paintEvent, or the widget's edge clips it.
constexpr int kShadowRoom = 3;

QFont headlineFont(QFont font) {
  font.setPointSizeF(font.pointSizeF() + 1);
  font.setWeight(QFont::DemiBold);
  return font;
}
}  // namespace

ActionKey::ActionKey(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(text, parent), prominent_(prominent) {
  setFont(headlineFont(font()));
  setCursor(Qt::PointingHandCursor);
}

QSize ActionKey::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding,
          metrics.height() + 2 * kVerticalPadding + kShadowRoom};
}

void ActionKey::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(drawnOpacity());
  // The half-unit inset keeps the 1-wide outline, which straddles its path, inside the widget.
  const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadowRoom);
  const QPointF centre = body.center();
  // Moving the origin to the centre and back makes the button shrink evenly instead of towards its
  // top left corner.
  painter.translate(centre);
  painter.scale(drawnScale(), drawnScale());
  painter.translate(-centre);
  QPainterPath path;
  path.addRoundedRect(body, kRadius, kRadius);
  if (drawsShadow()) {
    QPainterPath shadow;
    shadow.addRoundedRect(body.translated(0, 2), kRadius, kRadius);
    painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * 0.08)));
  }
  painter.fillPath(path, palette().color(prominent_ ? QPalette::Highlight : QPalette::Base));
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(path);
  painter.setPen(palette().color(prominent_ ? QPalette::HighlightedText : QPalette::Text));
  painter.setFont(font());
  painter.drawText(body, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace tessline::ui
