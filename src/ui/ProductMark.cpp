/*
 * Builds a square label of fixed size whose picture is loaded and scaled once, in the constructor.
 */
#include "ui/ProductMark.h"

#include <QPixmap>

#include "ui/Resources.h"

namespace tessline::ui {

ProductMark::ProductMark(int size, QWidget* parent) : QLabel(parent) {
  loadResources();
  const QPixmap mark(QStringLiteral(":/CorvidaleMark.png"));
  // Size 32 at ratio 2 gives at most 64 pixels a side, which setScaledContents fits into 32
  // points.
  setPixmap(mark.scaled(size * devicePixelRatio(), size * devicePixelRatio(), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation));
  setFixedSize(size, size);
  setScaledContents(true);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QString());
}

}  // namespace tessline::ui
