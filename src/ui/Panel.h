#pragma once

#include <QWidget>

namespace tessline::ui {

// A container that draws behind its content a rounded rectangle of `radius` filled with the
// panel colour (palette Base), outlined with a 1-point hairline (palette Mid) inset by half a
// point, over a shadow of black at 5 % opacity, blur 5, 2 points down. Its layout's margins are
// the caller's padding added to the panel's own (room below for the shadow).
class Panel : public QWidget {
  Q_OBJECT

 public:
  explicit Panel(double radius = 20, QWidget* parent = nullptr);
  double radius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
};

}  // namespace tessline::ui
