/*
 * Turns one string into a limited number of drawn lines. setText stores the text and the flattened
 * form that the measuring works on; layoutFor runs wrap at the widget's font, then at smaller ones
 * while text is still cut. No layout is cached: the height, the shown lines and the painting each
 * call layoutFor again, so they agree as long as they pass the same width.
 */
#include "ui/PlainLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "ui/UntrustedText.h"

namespace tessline::ui {

namespace {
constexpr QChar kEllipsis(0x2026);

}  // namespace

PlainLabel::PlainLabel(int maxLines, QWidget* parent) : QWidget(parent), maxLines_(std::max(1, maxLines)) {
  // Ignored keeps a layout from using the hint's width, so long text cannot widen the column; the
  // height then follows from the width given.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PlainLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  flat_ = untrustedLine(text);
  setAccessibleName(flat_);
  updateGeometry();
  update();
}

QStringList PlainLabel::wrap(const QFont& font, int width, bool* cut) const {
  QStringList lines;
  *cut = false;
  if (flat_.isEmpty() || width <= 0) return lines;
  QTextLayout layout(flat_, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With maxLines_ at 1 this holds for the first line already, so the whole text goes to
    // elidedText.
    if (lines.size() == maxLines_ - 1) {
      // The last line holds the rest, cut to the width with an ellipsis.
      const QString rest = flat_.mid(line.textStart());
      const QString shown = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      if (shown != rest) *cut = true;
      lines << shown;
      break;
    }
    lines << flat_.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

PlainLabel::Layout PlainLabel::layoutFor(int width) const {
  QFont font = this->font();
  bool cut = false;
  QStringList lines = wrap(font, width, &cut);
  // Shrink in small steps down to the minimum scale before cutting.
  const double base = font.pointSizeF();
  // A minimum scale of 0.9 tries 0.95 and 0.90, the 1e-9 absorbing the rounding error of the
  // subtraction; the default of 1.0 tries none. The loop ends at the first size that cuts nothing,
  // or keeps the smallest one tried.
  for (double scale = 0.95; cut && scale >= minimumScale_ - 1e-9; scale -= 0.05) {
    QFont smaller = this->font();
    smaller.setPointSizeF(base * scale);
    bool smallerCut = false;
    QStringList smallerLines = wrap(smaller, width, &smallerCut);
    font = smaller;
    lines = smallerLines;
    cut = smallerCut;
  }
  return {font, lines};
}

QStringList PlainLabel::shownLines() const { return layoutFor(contentsRect().width()).lines; }

int PlainLabel::heightForWidth(int width) const {
  const Layout layout = layoutFor(width);
  // Empty text wraps to no lines but still takes the height of one.
  const int lines = std::max<int>(1, static_cast<int>(layout.lines.size()));
  return lines * QFontMetrics(layout.font).lineSpacing();
}

QSize PlainLabel::sizeHint() const {
  const int width = std::min(QFontMetrics(font()).horizontalAdvance(flat_), 400);
  return {width, heightForWidth(std::max(width, 1))};
}

QSize PlainLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void PlainLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Layout layout = layoutFor(contentsRect().width());
  painter.setFont(layout.font);
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics(layout.font);
  int y = contentsRect().top() + metrics.ascent();
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  // The lines are already broken; wrapping them again could push words below their rectangle.
  option.setWrapMode(QTextOption::NoWrap);
  for (const QString& line : layout.lines) {
    painter.drawText(QRectF(contentsRect().left(), y - metrics.ascent(), contentsRect().width(), metrics.lineSpacing()),
                     line, option);
    y += metrics.lineSpacing();
  }
}

void PlainLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace tessline::ui
