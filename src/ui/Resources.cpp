#include <QtGlobal>

// The image resources live in this static library; a program that links it loads them once.
static void loadUiResources() { Q_INIT_RESOURCE(ui); }

namespace tessline::ui {
void loadResources() {
  static const bool loaded = (loadUiResources(), true);
  static_cast<void>(loaded);
}
}  // namespace tessline::ui
