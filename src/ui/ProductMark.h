#pragma once

#include <QLabel>

namespace tessline::ui {

// The logo: the image resource "CorvidaleMark" at `size` × `size`, smoothly scaled. Decoration
// only: it takes no focus and names nothing to assistive technology.
class ProductMark : public QLabel {
  Q_OBJECT

 public:
  explicit ProductMark(int size, QWidget* parent = nullptr);
};

}  // namespace tessline::ui
