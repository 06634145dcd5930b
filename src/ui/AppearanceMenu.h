#pragma once

#include <QToolButton>

#include <functional>

#include "ui/Appearance.h"

class QAction;
class QMenu;

namespace tessline::ui {

// The appearance control of the window's header: a half-filled circle whose menu holds the
// picker "Appearance" inline, "System", "Light", "Dark", bound to the appearance setting.
class AppearanceMenu : public QToolButton {
  Q_OBJECT

 public:
  using Chosen = std::function<void(CorvidaleAppearance)>;

  AppearanceMenu(CorvidaleAppearance appearance, Chosen chosen, QWidget* parent = nullptr);
  void setAppearance(CorvidaleAppearance appearance);
  CorvidaleAppearance appearance() const { return appearance_; }
  QMenu* picker() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CorvidaleAppearance appearance_;
  Chosen chosen_;
  QMenu* menu_;
};

}  // namespace tessline::ui
