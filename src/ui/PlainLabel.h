#pragma once

#include <QWidget>

namespace tessline::ui {

// Untrusted or long text, drawn as plain text only (no markup, no mnemonics), wrapped to at most
// `maxLines` lines of the width it is given and cut with an ellipsis after them. It draws the
// text as `untrustedLine` gives it (line breaks as blanks, no direction controls), and the
// paragraph reads left to right whatever marks the text holds, so no text can change the layout
// around it. `minimumScale` lets the font shrink down to that fraction before the text is cut. Its
// width never grows with the text.
class PlainLabel : public QWidget {
  Q_OBJECT

 public:
  explicit PlainLabel(int maxLines = 1, QWidget* parent = nullptr);

  void setText(const QString& text);
  // The text as given, and the lines as drawn (after wrapping, shrinking and cutting).
  const QString& text() const { return text_; }
  QStringList shownLines() const;
  void setMinimumScale(double scale) { minimumScale_ = scale; updateGeometry(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Layout {
    QFont font;
    QStringList lines;
  };
  Layout layoutFor(int width) const;
  QStringList wrap(const QFont& font, int width, bool* cut) const;

  QString text_;
  QString flat_;  // `untrustedLine(text_)`
  int maxLines_;
  double minimumScale_ = 1.0;
};

}  // namespace tessline::ui
