#pragma once

#include <QApplication>

namespace tessline::ui {

// The one widgets application of a unit-test program, on Qt's offscreen platform so that the
// tests draw the same on any machine. Made on first use and kept for the program's life: never
// destroyed, as Qt's own objects must not outlive it into the static destructors.
inline void ensureTestApplication() {
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication::setDesktopSettingsAware(false);
  static int argc = 1;
  static char name[] = "tessline_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  static_cast<void>(application);
}

}  // namespace tessline::ui
