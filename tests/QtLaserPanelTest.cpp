// The laser dot's Qt window on a real X server: where it goes, what it paints, and that pointer
// events pass through it. The X server is an Xvfb of this program's own, so that its windows and
// pointer moves meet no other suite's (scripts/test sets DISPLAY to say one may be started).
#include "platform/linux/QtLaserPanel.h"
#include "platform/linux/QtPanels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "control/LaserMark.h"
#include "platform/linux/QtLoop.h"
#include "support/PrivateDisplay.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tessline::platform::desktop {
namespace {

auto* const privateDisplay = tessline::testing::PrivateDisplay::install("1920x1080x24");

// One Qt application for the whole program; on the private Xvfb when there is one, else
// off screen (painting needs no display).
void ensureApplication() {
  if (QCoreApplication::instance()) return;
  ::setenv("QT_QPA_PLATFORM", privateDisplay->running() ? "xcb" : "offscreen", 1);
  static int argc = 1;
  static char name[] = "QtLaserPanelTest";
  static char* argv[] = {name, nullptr};
  privateDisplay->application = std::make_unique<QGuiApplication>(argc, argv);
}

TEST(QtLaserPanelGeometry, FlipsTheScreensListSpaceAroundThePrimaryScreensBottom) {
  const std::vector<QtLaserPanel::QtScreen> one = {{QRect(0, 0, 1920, 1080), 1}};
  EXPECT_EQ(QtLaserPanel::toQtGeometry({0, 1056, 24, 24}, 1, one), QRect(0, 0, 24, 24));
  EXPECT_EQ(QtLaserPanel::toQtGeometry({1896, 0, 24, 24}, 1, one), QRect(1896, 1056, 24, 24));
  EXPECT_EQ(QtLaserPanel::toQtGeometry({1920, -196, 24, 24}, 1, one), QRect(1920, 1252, 24, 24));
  EXPECT_EQ(QtLaserPanel::toQtGeometry({744, 718.5, 24, 24}, 1, one), QRect(744, 338, 24, 24));
  // A primary screen that does not start at the root's origin.
  const std::vector<QtLaserPanel::QtScreen> offset = {{QRect(1920, 100, 800, 600), 1}};
  EXPECT_EQ(QtLaserPanel::toQtGeometry({0, 0, 24, 24}, 1, offset), QRect(1920, 676, 24, 24));
  EXPECT_EQ(QtLaserPanel::toQtGeometry({-1920, 0, 24, 24}, 1, offset), QRect(0, 676, 24, 24));
  EXPECT_EQ(QtLaserPanel::toQtGeometry({0, 0, 24, 24}, 1, {}), QRect());
}

// The desktop's scale turns points into pixels; Qt's own ratio, whole or not, turns pixels into
// its units, from the corner of the screen the dot is on.
TEST(QtLaserPanelGeometry, PointsArePixelsAtTheDesktopsScaleAndQtUnitsAtQtsRatio) {
  struct Case {
    const char* what;
    double scale;
    std::vector<QtLaserPanel::QtScreen> screens;
    Rect frame;
    QRect expected;
  };
  const QRect main(0, 0, 3840, 2160);
  const std::vector<Case> cases = {
      {"scale 2, Qt unscaled", 2, {{main, 1}}, {100, 1080 - 100 - 24, 24, 24}, QRect(200, 200, 48, 48)},
      {"scale 2, Qt at 2 as well", 2, {{main, 2}}, {100, 1080 - 100 - 24, 24, 24}, QRect(100, 100, 24, 24)},
      {"scale 2, Qt at 1.5 from 144 dpi", 2, {{main, 1.5}}, {100, 1080 - 100 - 24, 24, 24},
       QRect(133, 133, 32, 32)},
      {"scale 2, on a screen right of the main one, Qt at 2", 2, {{main, 2}, {QRect(3840, 0, 1920, 1080), 2}},
       {2000, 1080 - 24, 24, 24}, QRect(3840 + 80, 0, 24, 24)},
      {"scale 2, on a screen left of the main one, Qt unscaled", 2,
       {{QRect(1920, 0, 3840, 2160), 1}, {QRect(0, 0, 1920, 1080), 1}}, {-500, 1080 - 24, 24, 24},
       QRect(920, 0, 48, 48)},
  };
  for (const Case& test : cases)
    EXPECT_EQ(QtLaserPanel::toQtGeometry(test.frame, test.scale, test.screens), test.expected) << test.what;
}

TEST(PaintLaserMark, RedDiscWhiteRimSoftBlackEdgeClearCorners) {
  ensureApplication();
  QImage image(24, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paintPanelDrawing(painter, control::LaserMark::panel(), QSizeF(24, 24));
  }
  // Antialiasing blends the bands where they meet; their middles are within a few levels.
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12 && std::abs(a.alpha() - b.alpha()) <= 12;
  };
  // The circle: centre (12, 12), radius 9. Fill inside it, white from 9 to 10, black to 11.5.
  const QColor centre = image.pixelColor(12, 12);
  EXPECT_TRUE(near(centre, QColor::fromRgbF(1.0f, 0.16f, 0.13f))) << centre.name(QColor::HexArgb).toStdString();
  const QColor rim = image.pixelColor(21, 12);  // pixel centre at radius 9.5
  EXPECT_TRUE(near(rim, QColor(255, 255, 255))) << rim.name(QColor::HexArgb).toStdString();
  const QColor edge = image.pixelColor(22, 12);  // pixel centre at radius 10.5
  EXPECT_TRUE(near(edge, QColor(0, 0, 0, 209))) << edge.name(QColor::HexArgb).toStdString();
  for (const QPoint corner : {QPoint(0, 0), QPoint(23, 0), QPoint(0, 23), QPoint(23, 23), QPoint(2, 2)})
    EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << ", " << corner.y();
}

class QtLaserPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb)";
    ASSERT_TRUE(privateDisplay->running()) << "Xvfb did not start";
    ensureApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }
};

TEST_F(QtLaserPanelTest, ShowsAtTheFrameWithoutTakingInputAndHides) {
  QtPanels panels;
  const auto laser = panels.makeLaserPanel(control::LaserMark::panel());
  auto* panel = static_cast<QtLaserPanel*>(laser.get());
  const QRect primary = QGuiApplication::primaryScreen()->geometry();
  EXPECT_FALSE(laser->isVisible());

  // The screens-list frame of the point 100, 100 from the primary screen's top-left corner.
  laser->show({100, primary.height() - 100.0 - 24, 24, 24});
  EXPECT_TRUE(laser->isVisible());
  EXPECT_TRUE(QtLoop::spinUntil([&] { return panel->window()->isExposed(); }, seconds(5)));
  EXPECT_EQ(panel->window()->geometry(), QRect(primary.x() + 100, primary.y() + 100, 24, 24));
  EXPECT_TRUE(panel->window()->flags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(panel->window()->flags() & Qt::WindowDoesNotAcceptFocus);

  // The pointer over the dot is over the root window, not over the dot.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XTestFakeMotionEvent(display, DefaultScreen(display), primary.x() + 112, primary.y() + 112, CurrentTime);
  XSync(display, False);
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
  EXPECT_EQ(std::pair(rootX, rootY), std::pair(primary.x() + 112, primary.y() + 112));
  EXPECT_NE(child, static_cast<Window>(panel->window()->winId()));
  XCloseDisplay(display);

  laser->show({300, 300, 24, 24});  // moves while shown
  EXPECT_EQ(panel->window()->geometry().topLeft(), QPoint(primary.x() + 300, primary.y() + primary.height() - 324));
  laser->hide();
  EXPECT_FALSE(laser->isVisible());
  laser->show({0, 0, 24, 24});
  EXPECT_TRUE(laser->isVisible());
}

}  // namespace
}  // namespace tessline::platform::desktop
