#pragma once

#include <QCoreApplication>

namespace tessline::platform::desktop {

// The one Qt application of a test program that needs Qt's event loop, made on first use and
// kept for the program's life. For tests only.
inline void ensureTestApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "tessline_desktop_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

}  // namespace tessline::platform::desktop
