// A full-screen window that prints the input it gets, one line per event, for the input tests of
// Wayland sessions: "shown WxH" once painted and focused, then "enter" when the pointer comes in, "press X Y BUTTON",
// "release X Y BUTTON", "wheel DX DY" (angle delta, eighths of a degree) and "key TEXT mods M" (the
// text of a key press that has one, as hex code points so that any character survives the line
// format, and Qt's modifier bits).

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QWheelEvent>

#include <cstdio>

namespace {

class EventLogWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(0, 0, width(), height(), QColor(0x30, 0x90, 0x30));
    painted_ = true;
    tellShown();
  }
  void focusInEvent(QFocusEvent*) override {
    focused_ = true;
    tellShown();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Enter) {
      std::printf("enter\n");
      std::fflush(stdout);
    }
    return QRasterWindow::event(event);
  }
  void mousePressEvent(QMouseEvent* event) override { logMouse("press", event); }
  void mouseReleaseEvent(QMouseEvent* event) override { logMouse("release", event); }
  void wheelEvent(QWheelEvent* event) override {
    std::printf("wheel %d %d\n", event->angleDelta().x(), event->angleDelta().y());
    std::fflush(stdout);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->text().isEmpty()) return;  // modifier keys alone
    std::printf("key");
    for (char32_t point : event->text().toUcs4()) std::printf(" %x", static_cast<unsigned>(point));
    std::printf(" mods %x\n", static_cast<unsigned>(event->modifiers() & Qt::KeyboardModifierMask));
    std::fflush(stdout);
  }

 private:
  static void logMouse(const char* what, QMouseEvent* event) {
    const QPointF at = event->position();
    std::printf("%s %d %d %d\n", what, static_cast<int>(at.x()), static_cast<int>(at.y()),
                static_cast<int>(event->button()));
    std::fflush(stdout);
  }

  // Input reaches the window only once the compositor has focused it, and lands where it is
  // posted only once the window covers the screen.
  void tellShown() {
    if (told_ || !painted_ || !focused_ || !screen() || size() != screen()->size()) return;
    told_ = true;
    std::printf("shown %dx%d\n", width(), height());
    std::fflush(stdout);
  }

  bool painted_ = false, focused_ = false, told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  EventLogWindow window;
  window.showFullScreen();
  return app.exec();
}
