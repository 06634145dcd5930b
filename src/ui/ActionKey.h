#pragma once

#include <QPushButton>

namespace tessline::ui {

// The window's button style. The label in the headline font with 17 points of horizontal and 12
// of vertical padding; a rounded rectangle of radius 13 filled with the accent (palette
// Highlight, text HighlightedText) when `prominent`, else with the panel colour (Base, text
// Text), outlined with a 1-point hairline (Mid), over a shadow of black at 8 % that goes while
// the button is pressed. Pressed it is drawn at 98 % scale, disabled at 55 % opacity.
class ActionKey : public QPushButton {
  Q_OBJECT

 public:
  static constexpr double pressedScale = 0.98;
  static constexpr double disabledOpacity = 0.55;

  ActionKey(const QString& text, bool prominent, QWidget* parent = nullptr);
  bool prominent() const { return prominent_; }
  // What the next paint draws: the scale, the opacity and whether the shadow shows.
  double drawnScale() const { return isDown() ? pressedScale : 1.0; }
  double drawnOpacity() const { return isEnabled() ? 1.0 : disabledOpacity; }
  bool drawsShadow() const { return !isDown(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool prominent_;
};

}  // namespace tessline::ui
