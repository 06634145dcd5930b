// A full-screen window painted in two known colours, the top half in the first and the bottom half
// in the second (#rrggbb each), for the capture tests of Wayland sessions. Prints "shown" once it
// has been painted, then a line for each button pressed ("press X Y BUTTON", window pixels) and
// for each key that types text ("typed TEXT"). Typing "p" also prints the clipboard's text
// ("clipboard TEXT"); typing "c" puts "copied in the window ✓" on the clipboard and says "copied". With a third argument `--moving` it paints lines
// of text over the two colours that scroll sideways every frame, for the benchmarks: every
// capture then sees a new picture, as of a busy desktop.

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <cstdio>

namespace {

class SolidWindow : public QRasterWindow {
 public:
  SolidWindow(QColor top, QColor bottom, bool moving) : top_(top), bottom_(bottom), moving_(moving) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int half = height() / 2;
    painter.fillRect(0, 0, width(), half, top_);
    painter.fillRect(0, half, width(), height() - half, bottom_);
    if (moving_) {
      painter.setPen(Qt::white);
      const int shift = static_cast<int>(frame_++ % 400);
      for (int y = 20; y < height(); y += 24)
        painter.drawText(-shift + (y % 7) * 11, y,
                         QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789 ").repeated(8));
      update();  // the next frame, as soon as the platform takes one
    }
    if (!told_) {
      told_ = true;
      std::printf("shown %dx%d\n", width(), height());
      std::fflush(stdout);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    std::printf("press %d %d %d\n", event->position().toPoint().x(), event->position().toPoint().y(),
                static_cast<int>(event->button()));
    std::fflush(stdout);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->text().isEmpty()) return;
    std::printf("typed %s\n", event->text().toUtf8().constData());
    if (event->text() == QLatin1String("p"))
      std::printf("clipboard %s\n", QGuiApplication::clipboard()->text().toUtf8().constData());
    if (event->text() == QLatin1String("c")) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8("copied in the window \u2713"));
      std::printf("copied\n");
    }
    std::fflush(stdout);
  }

 private:
  QColor top_, bottom_;
  bool moving_ = false;
  long frame_ = 0;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) return 2;
  const bool moving = argc > 3 && QString::fromLatin1(argv[3]) == QLatin1String("--moving");
  SolidWindow window{QColor(QString::fromLatin1(argv[1])), QColor(QString::fromLatin1(argv[2])), moving};
  // A bare X server has no window manager to make a window full-screen: it is placed over the
  // whole screen instead.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
  } else {
    window.showFullScreen();
  }
  return app.exec();
}
