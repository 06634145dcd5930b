/*
 * Draws the header's appearance button and keeps the check marks of its menu in step with the
 * current choice. Picking an entry marks it first and then runs the callback, if one was given.
 * Setting the appearance from code moves the mark without a callback, as `setChecked` does not
 * emit `triggered`.
 */
#include "ui/AppearanceMenu.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace tessline::ui {

AppearanceMenu::AppearanceMenu(CorvidaleAppearance appearance, Chosen chosen, QWidget* parent)
    : QToolButton(parent), appearance_(appearance), chosen_(std::move(chosen)), menu_(new QMenu(this)) {
  setAccessibleName(QStringLiteral("Appearance"));
  setToolTip(QStringLiteral("Use the system appearance or choose Light or Dark."));
  setPopupMode(QToolButton::InstantPopup);
  setFixedSize(26, 26);
  menu_->addSection(QStringLiteral("Appearance"));
  auto* group = new QActionGroup(menu_);
  for (CorvidaleAppearance entry : appearances) {
    QAction* action = menu_->addAction(title(entry));
    action->setCheckable(true);
    action->setData(static_cast<int>(entry));
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, entry] {
      setAppearance(entry);
      if (chosen_) chosen_(entry);
    });
  }
  setMenu(menu_);
  setAppearance(appearance);
}

void AppearanceMenu::setAppearance(CorvidaleAppearance appearance) {
  appearance_ = appearance;
  setAccessibleDescription(title(appearance));
  // The section heading is an action too. It has no data, which would read as 0, the value of
  // `system`; the checkable test passes it over.
  for (QAction* action : menu_->actions())
    if (action->isCheckable()) action->setChecked(action->data().toInt() == static_cast<int>(appearance));
}

void AppearanceMenu::paintEvent(QPaintEvent*) {
  // "circle.lefthalf.filled": a ring with its left half filled.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(QPalette::WindowText);
  const QRectF circle = QRectF(rect()).adjusted(5, 5, -5, -5);
  QPainterPath left;
  left.moveTo(circle.center());
  // Angles run counter-clockwise from three o'clock, so 90 is the top and a sweep of 180 passes
  // the left side to the bottom.
  left.arcTo(circle, 90, 180);
  left.closeSubpath();
  painter.fillPath(left, ink);
  painter.setPen(QPen(ink, 1.6));
  painter.drawEllipse(circle);
}

}  // namespace tessline::ui
