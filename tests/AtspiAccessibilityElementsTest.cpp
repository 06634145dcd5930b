// AtspiAccessibilityElements against a real accessibility bus: a private Xvfb and session bus,
// the at-spi bus launcher the session bus starts on demand, and this process itself as the
// accessible application (Qt widgets with Qt's AT-SPI bridge on). Also: no bus at all.
#include "platform/linux/AtspiAccessibilityElements.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "XvfbServer.h"
#include "capture/TextFocus.h"
#include "platform/linux/QtLoop.h"

// Fontconfig, loaded by the widgets, keeps a cache it never frees; not ours to chase.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What the whole program shares: its own X display and session bus (so the bus launcher and
// registry it starts are ours alone), and the one QApplication.
struct Services {
  std::unique_ptr<tessline::testing::XvfbServer> xvfb;
  pid_t bus = 0;
  std::string skipReason;

  void start() {
    if (!have("Xvfb") || !have("dbus-daemon") || !fs::exists("/usr/libexec/at-spi-bus-launcher")) {
      skipReason = "needs Xvfb, dbus-daemon and at-spi2-core";
      return;
    }
    xvfb = std::make_unique<tessline::testing::XvfbServer>("1280x800x24");
    if (xvfb->name().empty()) {
      skipReason = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", xvfb->name().c_str(), 1);

    if (FILE* output =
            ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, output)) {
        std::string address(line);
        while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      }
      if (std::fgets(line, sizeof line, output)) bus = std::atoi(line);
      ::pclose(output);
    }
    if (bus <= 0) skipReason = "the private session bus did not start";
    unsetenv("AT_SPI_BUS_ADDRESS");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    static int argc = 1;
    static char name[] = "AtspiAccessibilityElementsTest";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole program, as in the host
  }

  // The bus goes first: the bus launcher and its registry end with it.
  void stop() {
    if (bus > 0) kill(bus, SIGTERM);
    xvfb.reset();
  }
};

Services services;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { services.start(); }
  void TearDown() override { services.stop(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Runs `work` on the accessibility worker and waits for it while Qt's loop runs (this process
// answers the queries to its own widgets there).
template <class T>
T onWorker(AtspiAccessibilityElements& elements, std::function<T()> work) {
  auto result = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  elements.perform([=] {
    *result = work();
    done->store(true);
  });
  EXPECT_TRUE(QtLoop::spinUntil([&] { return done->load(); }, seconds(10)));
  return result->value_or(T{});
}

bool spinFor(double secondsValue) {
  return QtLoop::spinUntil([] { return false; }, seconds(secondsValue));
}

class AtspiAccessibilityElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!services.skipReason.empty()) GTEST_SKIP() << services.skipReason;
  }
};

TEST_F(AtspiAccessibilityElementsTest, WithoutAnAccessibilityBusEverythingIsFalseAndQuick) {
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessline-bus", 1);
  {
    AtspiAccessibilityElements elements;
    struct Answer {
      bool application = true, focused = true;
      double elapsed = 1e9;
    };
    const Answer answer = onWorker<Answer>(elements, [&elements] {
      const auto began = std::chrono::steady_clock::now();
      Answer a;
      a.application = elements.applicationElement(::getpid()) != nullptr;
      a.focused = capture::focusedTextInput(elements, ::getpid(), Rect{0, 0, 1280, 800});
      a.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      return a;
    });
    EXPECT_FALSE(answer.application);
    EXPECT_FALSE(answer.focused);
    EXPECT_LT(answer.elapsed, 0.3);
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

TEST_F(AtspiAccessibilityElementsTest, FocusedWidgetsOfThisProcess) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(QStringLiteral("type here"));
  auto* readOnly = new QLineEdit(QStringLiteral("read only"));
  readOnly->setReadOnly(true);
  auto* button = new QPushButton(QStringLiteral("Press"));
  layout->addWidget(field);
  layout->addWidget(readOnly);
  layout->addWidget(button);
  window.setGeometry(100, 100, 300, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QtLoop::spinUntil([&] { return window.isActiveWindow(); }, seconds(5)));

  // Qt's bridge registers this process on the bus shortly after the bus launcher started; a
  // listener that asks for focus events in the middle of that goes unheard by this process, so
  // the elements under test are made once it is registered.
  {
    AtspiAccessibilityElements probe;
    ASSERT_TRUE(QtLoop::spinUntil(
        [&] {
          return onWorker<bool>(probe, [&probe] { return probe.applicationElement(::getpid()) != nullptr; });
        },
        seconds(10)));
  }
  AtspiAccessibilityElements elements;
  const Rect screen{0, 0, 1280, 800};
  const auto focusedIsText = [&](const Rect& display) {
    return onWorker<bool>(
        elements, [&elements, display] { return capture::focusedTextInput(elements, ::getpid(), display); });
  };
  const auto focus = [&](QWidget* widget) {
    widget->setFocus();
    EXPECT_TRUE(QtLoop::spinUntil([&] { return QApplication::focusWidget() == widget; }, seconds(5)));
  };

  // This process appears on the bus as an application once Qt's bridge has registered it.
  const auto hasApplication = [&](ProcessID process) {
    return onWorker<bool>(elements,
                          [&elements, process] { return elements.applicationElement(process) != nullptr; });
  };
  ASSERT_TRUE(QtLoop::spinUntil([&] { return hasApplication(::getpid()); }, seconds(10)));
  EXPECT_FALSE(hasApplication(1));

  // The focus events flow once the registry has our registration; the widgets' focus changes
  // after it are heard.
  focus(button);
  spinFor(0.3);
  EXPECT_FALSE(focusedIsText(screen)) << "a button";

  focus(field);
  // Generous waits: under a loaded sanitizer build the bridge's events can take seconds.
  EXPECT_TRUE(QtLoop::spinUntil([&] { return focusedIsText(screen); }, seconds(10))) << "an editable field";
  EXPECT_FALSE(focusedIsText(Rect{1280, 0, 1920, 1080})) << "the field is not on that display";

  struct Read {
    std::optional<std::string> role;
    std::optional<Point> position;
    std::optional<Size> size;
    bool settable = false;
  };
  const auto readFocused = [&] {
    return onWorker<Read>(elements, [&elements] {
    Read r;
    auto app = elements.applicationElement(::getpid());
    if (!app) return r;
    auto value = elements.attribute(*app, "AXFocusedUIElement");
    auto* focused = value ? std::get_if<AccessibilityElements::ElementRef>(&*value) : nullptr;
    if (!focused || !*focused) return r;
    if (auto v = elements.attribute(**focused, "AXRole")) r.role = std::get<std::string>(*v);
    if (auto v = elements.attribute(**focused, "AXPosition")) r.position = std::get<Point>(*v);
    if (auto v = elements.attribute(**focused, "AXSize")) r.size = std::get<Size>(*v);
    r.settable = elements.isAttributeSettable(**focused, "AXValue");
    return r;
    });
  };
  const Read read = readFocused();
  // Qt gives a line edit AT-SPI's text role; GTK gives entries the entry role.
  EXPECT_EQ(read.role, "AXTextArea");
  EXPECT_TRUE(read.settable);
  ASSERT_TRUE(read.position && read.size);
  const QRect global(field->mapToGlobal(QPoint(0, 0)), field->size());
  EXPECT_EQ(read.position->x, global.x());
  EXPECT_EQ(read.position->y, global.y());
  EXPECT_EQ(read.size->width, global.width());
  EXPECT_EQ(read.size->height, global.height());

  // Judged once its own focus event is heard: before that the focused element is the field that
  // lost the focus or none, and either reads as no text input whatever the read-only one says.
  focus(readOnly);
  const QPoint readOnlyCorner = readOnly->mapToGlobal(QPoint(0, 0));
  EXPECT_TRUE(QtLoop::spinUntil(
      [&] {
        const Read r = readFocused();
        return r.position && r.position->x == readOnlyCorner.x() && r.position->y == readOnlyCorner.y();
      },
      seconds(10)))
      << "the read-only field is the focused element";
  EXPECT_FALSE(readFocused().settable) << "a read-only field's value";
  EXPECT_FALSE(focusedIsText(screen)) << "a read-only field";

  // A monitor left of the main one and a desktop scale of 2: the extents count in points from
  // the main monitor's corner, as the displays' bounds do.
  const auto xrandr = [](const std::string& arguments) {
    return std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  };
  ASSERT_TRUE(xrandr("--setmonitor tessline-left 640/169x800/212+0+0 none"));
  ASSERT_TRUE(xrandr("--setmonitor '*tessline-main' 640/169x800/212+640+0 none"));
  setenv("GDK_SCALE", "2", 1);
  focus(field);
  ASSERT_TRUE(QtLoop::spinUntil([&] { return focusedIsText(Rect{-320, 0, 320, 400}); }, seconds(10)))
      << "the field is on the monitor left of the main one";
  EXPECT_FALSE(focusedIsText(Rect{0, 0, 320, 400})) << "not on the main monitor";
  const Read scaled = readFocused();
  unsetenv("GDK_SCALE");
  xrandr("--delmonitor tessline-main");
  xrandr("--delmonitor tessline-left");
  ASSERT_TRUE(scaled.position && scaled.size);
  EXPECT_EQ(scaled.position->x, (global.x() - 640) / 2.0);
  EXPECT_EQ(scaled.position->y, global.y() / 2.0);
  EXPECT_EQ(scaled.size->width, global.width() / 2.0);
  EXPECT_EQ(scaled.size->height, global.height() / 2.0);
}

}  // namespace
}  // namespace tessline::platform::desktop
