// LinuxSystemEvents' screen-parameters notification on a real X server: an Xvfb of this test's
// own (so that changing its monitors disturbs no other test), seen through Qt's xcb platform.
// Xvfb cannot change its mode, but RandR monitors can be added and removed on it, which Qt
// reports as screens coming and going.
#include "platform/linux/LinuxSystemEvents.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

#include "platform/linux/QtLoop.h"

namespace tessline::platform::desktop {
namespace {

using Event = SystemEvents::Event;

// Xvfb on a display number it picks itself (-displayfd), stopped at the end of the program.
class OwnXvfb {
 public:
  OwnXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               "+extension", "RANDR", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[16] = {};
    std::size_t used = 0;
    while (used < sizeof buffer - 1) {  // the number, then a newline, once the server is up
      const ssize_t n = ::read(fds[0], buffer + used, 1);
      if (n <= 0 || buffer[used] == '\n') break;
      ++used;
    }
    ::close(fds[0]);
    if (used > 0) display_ = ":" + std::string(buffer, used);
  }
  ~OwnXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

OwnXvfb* xvfb = nullptr;

class ScreenChangesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QGuiApplication::instance()) return;
    if (std::system("command -v Xvfb >/dev/null && command -v xrandr >/dev/null") != 0) return;
    xvfb = new OwnXvfb;
    if (xvfb->display().empty()) return;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "ScreenChangesTest";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete QGuiApplication::instance();
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (!QGuiApplication::instance()) GTEST_SKIP() << "needs Xvfb and xrandr";
  }

  static bool waitFor(const std::function<bool()>& done, double secondsValue = 5) {
    return QtLoop::spinUntil(done, seconds(secondsValue));
  }
  static QDBusConnection absentBus(const char* name) {
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tessline-bus"),
                                         QString::fromLatin1(name));
  }
  static bool xrandr(const std::string& arguments) {
    return std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }
};

TEST_F(ScreenChangesTest, AttachingAndDetachingAMonitorIsHeardOncePerChange) {
  LinuxSystemEvents events(absentBus("no-system"), absentBus("no-session"));
  int changes = 0, other = 0;
  ObserverToken token = events.observe(Event::screenParametersChanged, [&] { ++changes; });
  ObserverToken lock = events.observe(Event::screenLocked, [&] { ++other; });

  // "*": the new monitor becomes the primary one, so Qt reports a screen added and a primary
  // screen changed for this one reconfiguration.
  ASSERT_TRUE(xrandr("--setmonitor *tessline-right 640/169x800/212+640+0 none"));
  ASSERT_TRUE(waitFor([] { return QGuiApplication::screens().size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return changes >= 1; }));
  // Folded into one notification.
  EXPECT_FALSE(waitFor([&] { return changes > 1; }, 0.5));
  EXPECT_EQ(changes, 1);

  // Detaching is heard as well.
  ASSERT_TRUE(xrandr("--delmonitor tessline-right"));
  ASSERT_TRUE(waitFor([&] { return changes >= 2; }));
  EXPECT_EQ(QGuiApplication::screens().size(), 1);

  token.cancel();
  ASSERT_TRUE(xrandr("--setmonitor tessline-left 640/169x800/212+0+0 none"));
  ASSERT_TRUE(waitFor([] { return QGuiApplication::screens().size() == 2; }));
  EXPECT_FALSE(waitFor([&] { return changes > 2; }, 0.3));
  EXPECT_EQ(other, 0);
  ASSERT_TRUE(xrandr("--delmonitor tessline-left"));
  ASSERT_TRUE(waitFor([] { return QGuiApplication::screens().size() == 1; }));
}

}  // namespace
}  // namespace tessline::platform::desktop
