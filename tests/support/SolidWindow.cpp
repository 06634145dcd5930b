// A full-screen window painted in two known colours, the top half in the first and the bottom half
// in the second (#rrggbb each), for the capture tests of Wayland sessions. Prints "shown" once it
// has been painted.

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>

namespace {

class SolidWindow : public QRasterWindow {
 public:
  SolidWindow(QColor top, QColor bottom) : top_(top), bottom_(bottom) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int half = height() / 2;
    painter.fillRect(0, 0, width(), half, top_);
    painter.fillRect(0, half, width(), height() - half, bottom_);
    if (!told_) {
      told_ = true;
      std::printf("shown %dx%d\n", width(), height());
      std::fflush(stdout);
    }
  }

 private:
  QColor top_, bottom_;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) return 2;
  SolidWindow window{QColor(QString::fromLatin1(argv[1])), QColor(QString::fromLatin1(argv[2]))};
  window.showFullScreen();
  return app.exec();
}
