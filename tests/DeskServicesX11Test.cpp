// The desk services' Linux backends on a real X server: an Xvfb of this program's own (so that
// its clipboard, focus and stacking meet no other suite's), with Qt's xcb platform for the
// clipboard and xclip as the other application. No window manager runs; one test plays one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

// Qt before X11: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "XvfbServer.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11DisplayWake.h"
#include "platform/linux/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace tessline::platform::desktop {
namespace {

using Application = Workspace::Application;
using Policy = Workspace::ActivationPolicy;

constexpr Duration kPatience = seconds(10);

tessline::testing::XvfbServer* server = nullptr;
QTemporaryDir* dataHome = nullptr;

// Background colours of the test icons (ARGB).
constexpr unsigned long kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kMagenta = 0xffff00ff;

class DeskServicesX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    server = new tessline::testing::XvfbServer("1280x800x24");
    if (server->name().empty()) return;
    ::setenv("DISPLAY", server->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Only the desktop entries the tests write.
    dataHome = new QTemporaryDir;
    ::setenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_DIRS", "/nonexistent/tessline-data", 1);
    ::setenv("LC_ALL", "C", 1);
    static int argc = 1;
    static char name[] = "DeskServicesX11Test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives for the whole program, as in the host
  }
  static void TearDownTestSuite() {
    delete QGuiApplication::instance();
    delete dataHome;
    dataHome = nullptr;
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    ASSERT_TRUE(server && !server->name().empty()) << "Xvfb did not start";
    ASSERT_NE(QGuiApplication::instance(), nullptr);
    x_ = XOpenDisplay(server->name().c_str());
    ASSERT_NE(x_, nullptr);
    loop_ = std::make_unique<QtLoop>();
    workspace_ = X11Workspace::open(*loop_, getpid(), server->name());
    ASSERT_NE(workspace_, nullptr);
  }

  void TearDown() override {
    for (QProcess* process : processes_) {
      process->kill();
      process->waitForFinished(2000);
      delete process;
    }
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    workspace_.reset();
    if (manager_) XCloseDisplay(manager_);
    if (x_) {
      // What a window manager publishes, in case a test that played one stopped half-way.
      for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW"})
        XDeleteProperty(x_, DefaultRootWindow(x_), atom(name));
      for (Window window : windows_) XDestroyWindow(x_, window);
      XSetInputFocus(x_, PointerRoot, RevertToPointerRoot, CurrentTime);
      XCloseDisplay(x_);
    }
  }

  // A process of its own for an application's windows to name.
  pid_t spawnSleeper() {
    pid_t child = 0;
    char sleep[] = "sleep", thirty[] = "30";
    char* argv[] = {sleep, thirty, nullptr};
    if (posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0) return 0;
    children_.push_back(child);
    return child;
  }

  struct WindowSpec {
    long pid = 0;
    std::string windowClass;
    std::vector<unsigned long> icon;  // _NET_WM_ICON items
    bool skipTaskbar = false;
    bool map = true;
  };

  // A top-level window that says who owns it, as toolkits do.
  Window makeWindow(const WindowSpec& spec, int x = 100, int y = 100) {
    const Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, 200, 150, 0, 0, 0xffffff);
    windows_.push_back(window);
    std::string instance = "app";
    XClassHint hint{instance.data(), const_cast<char*>(spec.windowClass.c_str())};
    XSetClassHint(x_, window, &hint);
    XChangeProperty(x_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&spec.pid), 1);
    if (!spec.icon.empty()) {
      XChangeProperty(x_, window, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.icon.data()), static_cast<int>(spec.icon.size()));
    }
    if (spec.skipTaskbar) {
      const Atom state = atom("_NET_WM_STATE_SKIP_TASKBAR");
      XChangeProperty(x_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&state), 1);
    }
    if (spec.map) XMapRaised(x_, window);
    XSync(x_, False);
    return window;
  }

  // One square image of a _NET_WM_ICON in one colour.
  static std::vector<unsigned long> iconImage(unsigned long side, unsigned long argb) {
    std::vector<unsigned long> items = {side, side};
    items.insert(items.end(), side * side, argb);
    return items;
  }

  void writeDesktopEntry(const std::string& file, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(dataHome->path().toStdString()) / "applications" / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::optional<Application> listed(pid_t process) const {
    for (const Application& application : workspace_->runningApplications())
      if (application.processID == process) return application;
    return std::nullopt;
  }

  // Top-level windows, bottom to top.
  std::vector<Window> stacking() const {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) && children) {
      windows.assign(children, children + count);
      XFree(children);
    }
    return windows;
  }

  // Runs a program while Qt's event loop turns (our clipboard must keep answering it); its
  // output, or none when it failed or overran.
  std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return std::nullopt;
    const bool finished = QtLoop::spinUntil([&] { return process.state() == QProcess::NotRunning; }, kPatience);
    if (!finished) {
      process.kill();
      process.waitForFinished(2000);
      return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
  }

  // xclip holding the clipboard with `data` of `target`, until the test ends.
  bool offerWithXclip(const QByteArray& data, const QString& target = "UTF8_STRING") {
    const Atom clipboard = atom("CLIPBOARD");
    const Window before = XGetSelectionOwner(x_, clipboard);  // perhaps us, from an earlier test
    auto* process = new QProcess;
    processes_.push_back(process);
    process->start("xclip", {"-quiet", "-selection", "clipboard", "-target", target, "-in"});
    if (!process->waitForStarted(5000)) return false;
    process->write(data);
    process->closeWriteChannel();
    const auto taken = [&] {
      const Window owner = XGetSelectionOwner(x_, clipboard);
      return owner != None && owner != before;
    };
    if (!QtLoop::spinUntil(taken, kPatience)) return false;
    return letQtCatchUp();
  }

  // Returns once Qt has handled every selection change made so far. Qt claims the clipboard with
  // the server time it last saw, so a claim before it has seen xclip's would be refused as
  // older. The marker: a claim of PRIMARY made now, which Qt hears after every earlier one.
  bool letQtCatchUp() {
    bool seen = false;
    const QMetaObject::Connection watch =
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::selectionChanged, [&] { seen = true; });
    const Window marker = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    windows_.push_back(marker);
    XSetSelectionOwner(x_, XA_PRIMARY, marker, CurrentTime);
    XSync(x_, False);
    const bool caughtUp = QtLoop::spinUntil([&] { return seen; }, kPatience);
    QObject::disconnect(watch);
    return caughtUp;
  }

  Atom atom(const char* name) const { return XInternAtom(x_, name, False); }

  // What `activate` answered, while `meanwhile` plays the rest of the desktop; none when it
  // did not answer in time.
  std::optional<bool> activate(pid_t process, const std::function<void()>& meanwhile = [] {}) {
    std::optional<bool> answer;
    workspace_->activate(process, [&](bool activated) { answer = activated; });
    QtLoop::spinUntil(
        [&] {
          meanwhile();
          return answer.has_value();
        },
        kPatience);
    return answer;
  }

  // The test as an EWMH window manager, on a connection of its own: the check window, the
  // client list, the active window and an ear for requests sent to the root window.
  void playWindowManager(const std::vector<Window>& stacking, Window active) {
    manager_ = XOpenDisplay(server->name().c_str());
    ASSERT_NE(manager_, nullptr);
    const Window root = DefaultRootWindow(manager_);
    const Window check = XCreateSimpleWindow(manager_, root, 0, 0, 1, 1, 0, 0, 0);
    setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
    setWindows(root, "_NET_SUPPORTING_WM_CHECK", {check});
    setWindows(root, "_NET_CLIENT_LIST_STACKING", stacking);
    setWindows(root, "_NET_ACTIVE_WINDOW", {active});
    XSelectInput(manager_, root, SubstructureNotifyMask);
    XSync(manager_, False);
  }
  void setWindows(Window on, const char* name, const std::vector<Window>& values) {
    std::vector<unsigned long> items(values.begin(), values.end());
    XChangeProperty(manager_, on, XInternAtom(manager_, name, False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XFlush(manager_);
  }
  // The _NET_ACTIVE_WINDOW requests that reached the window manager since the last call.
  std::vector<XClientMessageEvent> activationRequests() {
    std::vector<XClientMessageEvent> requests;
    while (XPending(manager_)) {
      XEvent event;
      XNextEvent(manager_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == XInternAtom(manager_, "_NET_ACTIVE_WINDOW", False))
        requests.push_back(event.xclient);
    }
    return requests;
  }

  std::unique_ptr<QtLoop> loop_;
  Display* x_ = nullptr;
  Display* manager_ = nullptr;  // the connection of a window manager the test plays
  std::unique_ptr<X11Workspace> workspace_;
  std::vector<Window> windows_;
  std::vector<pid_t> children_;
  std::vector<QProcess*> processes_;
};

// A PNG as QImage reads it; a null image when there is none or it does not decode.
QImage decoded(const std::optional<Bytes>& png) {
  QImage image;
  if (png) image.loadFromData(QByteArray(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size())), "PNG");
  return image;
}

std::string sixteenThousandBytes() {
  std::string text = "Gr\u00fc\u00dfe \u2014 \u2713 ";
  while (text.size() + 3 <= 16000) text += "\u20ac";
  while (text.size() < 16000) text += "!";
  return text;
}

// --- clipboard ---------------------------------------------------------------------------------

TEST_F(DeskServicesX11Test, TextWeWriteIsWhatAnotherApplicationReads) {
  auto pasteboard = QtPasteboard::open();
  ASSERT_NE(pasteboard, nullptr);
  const std::string text = sixteenThousandBytes();
  ASSERT_EQ(text.size(), 16000u);

  pasteboard->clear();
  ASSERT_TRUE(pasteboard->writeText(text));
  const auto read = run("xclip", {"-out", "-selection", "clipboard", "-target", "UTF8_STRING"});
  ASSERT_TRUE(read) << "xclip could not read the clipboard";
  EXPECT_EQ(read->size(), 16000);
  EXPECT_TRUE(read->toStdString() == text);
  EXPECT_TRUE(pasteboard->readText() == text);
}

TEST_F(DeskServicesX11Test, WeReadTheTextAnotherApplicationPutOnTheClipboard) {
  auto pasteboard = QtPasteboard::open();
  ASSERT_NE(pasteboard, nullptr);
  const std::string text = "caf\u00e9 \U0001F600 line one\nline two";
  ASSERT_TRUE(offerWithXclip(QByteArray::fromStdString(text))) << "xclip did not take the clipboard";
  EXPECT_EQ(pasteboard->readText(), text);
}

TEST_F(DeskServicesX11Test, AClipboardWithoutTextOrClearedHoldsNoText) {
  auto pasteboard = QtPasteboard::open();
  ASSERT_NE(pasteboard, nullptr);
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
  ASSERT_TRUE(offerWithXclip(png, "image/png"));
  EXPECT_EQ(pasteboard->readText(), std::nullopt);

  ASSERT_TRUE(pasteboard->writeText("short-lived"));
  pasteboard->clear();
  EXPECT_EQ(XGetSelectionOwner(x_, atom("CLIPBOARD")), static_cast<Window>(None));
  EXPECT_EQ(pasteboard->readText(), std::nullopt);
}

// --- applications ------------------------------------------------------------------------------

TEST_F(DeskServicesX11Test, ListsApplicationsWithTheirNamesTaskBarPresenceAndLiveness) {
  writeDesktopEntry("tessline-beta.desktop", "[Desktop Entry]\nType=Application\nName=Beta Viewer\n");
  writeDesktopEntry("org.example.Delta.desktop",
                    "[Desktop Entry]\nType=Application\nName=Delta Notes\nStartupWMClass=Tessline-Delta\n");
  const pid_t alpha = spawnSleeper(), beta = spawnSleeper(), delta = spawnSleeper(), panel = spawnSleeper(),
              hidden = spawnSleeper();
  ASSERT_TRUE(alpha && beta && delta && panel && hidden);
  pid_t gone = 0;
  {
    char truth[] = "true";
    char* argv[] = {truth, nullptr};
    ASSERT_EQ(posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  }

  makeWindow({.pid = alpha, .windowClass = "TesslineAlpha"});
  makeWindow({.pid = beta, .windowClass = "tessline-beta"});
  makeWindow({.pid = delta, .windowClass = "tessline-delta"});
  makeWindow({.pid = panel, .windowClass = "TesslinePanel", .skipTaskbar = true});
  makeWindow({.pid = hidden, .windowClass = "TesslineHidden", .map = false});
  makeWindow({.pid = gone, .windowClass = "TesslineGone"});
  makeWindow({.pid = getpid(), .windowClass = "TesslineHost"});

  struct Expected {
    pid_t process;
    std::string name;
    Policy policy;
    bool terminated;
  };
  const std::vector<Expected> expected = {
      {alpha, "TesslineAlpha", Policy::regular, false},     // no desktop entry: the class
      {beta, "Beta Viewer", Policy::regular, false},        // entry by file name
      {delta, "Delta Notes", Policy::regular, false},       // entry by StartupWMClass, any case
      {panel, "TesslinePanel", Policy::accessory, false},   // off the task bar
      {hidden, "TesslineHidden", Policy::accessory, false}, // never mapped, no window manager
      {gone, "TesslineGone", Policy::regular, true},
      {getpid(), "TesslineHost", Policy::regular, false},   // listed: leaving it out is the caller's
  };
  const auto applications = workspace_->runningApplications();
  for (const Expected& want : expected) {
    const auto found = std::find_if(applications.begin(), applications.end(),
                                    [&](const Application& application) { return application.processID == want.process; });
    ASSERT_NE(found, applications.end()) << want.name;
    EXPECT_EQ(found->name, want.name);
    EXPECT_EQ(found->activationPolicy, want.policy) << want.name;
    EXPECT_EQ(found->terminated, want.terminated) << want.name;
    EXPECT_FALSE(found->active) << want.name;
  }
  EXPECT_EQ(workspace_->ownProcess(), getpid());
}

TEST_F(DeskServicesX11Test, IconsAre48By48PngsOfTheBestImageFillingTheSquare) {
  const pid_t small = spawnSleeper(), several = spawnSleeper(), none = spawnSleeper(), wide = spawnSleeper();
  ASSERT_TRUE(small && several && none && wide);
  makeWindow({.pid = small, .windowClass = "TesslineSmall", .icon = iconImage(32, kRed)});
  std::vector<unsigned long> sizes = iconImage(16, kBlue);
  for (const auto& more : {iconImage(256, kMagenta), iconImage(64, kGreen), iconImage(48 - 1, kBlue)})
    sizes.insert(sizes.end(), more.begin(), more.end());
  makeWindow({.pid = several, .windowClass = "TesslineSeveral", .icon = sizes});
  makeWindow({.pid = none, .windowClass = "TesslineNone"});
  std::vector<unsigned long> banner = {96, 48};
  banner.insert(banner.end(), 96 * 48, kBlue);
  makeWindow({.pid = wide, .windowClass = "TesslineWide", .icon = banner});

  struct Case {
    pid_t process;
    const char* what;
    unsigned long centre;  // ARGB of the middle pixel
  };
  for (const Case& test : {Case{small, "one 32 × 32 image, scaled up", kRed},
                           Case{several, "the smallest image of at least 48 × 48: the 64 one", kGreen},
                           Case{wide, "96 × 48, stretched to the square", kBlue}}) {
    const QImage image = decoded(workspace_->icon(test.process));
    ASSERT_FALSE(image.isNull()) << test.what;
    EXPECT_EQ(image.size(), QSize(48, 48)) << test.what;
    EXPECT_TRUE(image.hasAlphaChannel()) << test.what;
    EXPECT_EQ(image.pixel(24, 24), static_cast<QRgb>(test.centre)) << test.what;
  }
  // The 96 × 48 image fills the whole square, to its corners: no transparent bands.
  const QImage wideIcon = decoded(workspace_->icon(wide));
  ASSERT_FALSE(wideIcon.isNull());
  for (const QPoint at : {QPoint(24, 1), QPoint(24, 46), QPoint(0, 0), QPoint(47, 47)})
    EXPECT_EQ(wideIcon.pixel(at), static_cast<QRgb>(kBlue)) << at.x() << "," << at.y();

  EXPECT_EQ(workspace_->icon(none), std::nullopt);
  EXPECT_EQ(workspace_->icon(99999999), std::nullopt);

  // Right after a listing, as the desk services ask: the same icons.
  const auto before = workspace_->icon(several);
  ASSERT_FALSE(workspace_->runningApplications().empty());
  EXPECT_EQ(workspace_->icon(several), before);
  EXPECT_EQ(workspace_->icon(none), std::nullopt);
}

TEST_F(DeskServicesX11Test, ActivateRaisesAndFocusesTheFrontmostWindowWithoutAWindowManager) {
  const pid_t mail = spawnSleeper(), notes = spawnSleeper(), panel = spawnSleeper();
  ASSERT_TRUE(mail && notes && panel);
  const Window mailBack = makeWindow({.pid = mail, .windowClass = "TesslineMail"}, 50, 50);
  const Window mailFront = makeWindow({.pid = mail, .windowClass = "TesslineMail"}, 80, 80);
  const Window notesWindow = makeWindow({.pid = notes, .windowClass = "TesslineNotes"}, 100, 100);
  makeWindow({.pid = panel, .windowClass = "TesslinePanel", .skipTaskbar = true});
  ASSERT_FALSE(workspace_->hasWindowManager());
  ASSERT_EQ(workspace_->frontmostApplication(), std::nullopt);

  EXPECT_EQ(activate(mail), true);
  const auto order = stacking();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), mailFront);
  const auto below = [&](Window lower, Window upper) {
    return std::find(order.begin(), order.end(), lower) < std::find(order.begin(), order.end(), upper);
  };
  EXPECT_TRUE(below(notesWindow, mailFront));
  EXPECT_TRUE(below(mailBack, notesWindow)) << "only the frontmost window of the application comes up";
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x_, &focus, &revert);
  EXPECT_EQ(focus, mailFront);
  EXPECT_EQ(workspace_->frontmostApplication(), mail);
  EXPECT_TRUE(listed(mail)->active);
  EXPECT_FALSE(listed(notes)->active);

  EXPECT_EQ(activate(panel), false) << "no window on the task bar";
  EXPECT_EQ(activate(99999999), false);
  EXPECT_EQ(workspace_->frontmostApplication(), mail);
}

TEST_F(DeskServicesX11Test, ActivateAsksAWindowManagerAsAPagerAndWaitsForItToShowTheSwitch) {
  const pid_t mail = spawnSleeper(), notes = spawnSleeper(), panel = spawnSleeper();
  ASSERT_TRUE(mail && notes && panel);
  const Window mailWindow = makeWindow({.pid = mail, .windowClass = "TesslineMail"});
  // Minimised: a window manager keeps it in its client list, unmapped.
  const Window notesWindow = makeWindow({.pid = notes, .windowClass = "TesslineNotes", .map = false});
  const Window panelWindow = makeWindow({.pid = panel, .windowClass = "TesslinePanel", .skipTaskbar = true});
  playWindowManager({notesWindow, panelWindow, mailWindow}, mailWindow);
  ASSERT_NE(manager_, nullptr);

  EXPECT_TRUE(workspace_->hasWindowManager());
  EXPECT_EQ(workspace_->frontmostApplication(), mail);
  EXPECT_EQ(listed(notes)->activationPolicy, Policy::regular);
  EXPECT_EQ(listed(panel)->activationPolicy, Policy::accessory);

  // A window manager that grants the request: it makes the window the active one.
  std::vector<XClientMessageEvent> requests;
  const auto grant = [&] {
    for (const XClientMessageEvent& request : activationRequests()) {
      requests.push_back(request);
      setWindows(DefaultRootWindow(manager_), "_NET_ACTIVE_WINDOW", {request.window});
    }
  };
  EXPECT_EQ(activate(notes, grant), true);
  ASSERT_EQ(requests.size(), 1u) << "one _NET_ACTIVE_WINDOW request reached the root window";
  EXPECT_EQ(requests[0].window, notesWindow);
  EXPECT_EQ(requests[0].format, 32);
  EXPECT_EQ(requests[0].data.l[0], 2) << "source indication: a pager";
  EXPECT_EQ(static_cast<Window>(requests[0].data.l[2]), mailWindow) << "the window active until now";
  EXPECT_EQ(workspace_->frontmostApplication(), notes);
  EXPECT_EQ(activate(panel, grant), false);

  // A window manager that hears the request and leaves the active window as it was.
  requests.clear();
  const auto refuse = [&] {
    for (const XClientMessageEvent& request : activationRequests()) requests.push_back(request);
  };
  const TimePoint asked = loop_->now();
  EXPECT_EQ(activate(mail, refuse), false);
  EXPECT_GE(loop_->now() - asked, X11Workspace::confirmationLimit) << "the window manager had its time";
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(workspace_->frontmostApplication(), notes);

  // A window manager that has gone leaves its properties behind, but not its check window. The
  // workspace learns of it from the check window's end, once that event has come.
  XCloseDisplay(manager_);
  manager_ = nullptr;
  XSync(x_, False);
  EXPECT_TRUE(QtLoop::spinUntil([&] { return !workspace_->hasWindowManager(); }, kPatience));
}

// The frontmost application is kept between questions and read again when an event says it may
// have changed: each change another client makes is seen once its event has come.
TEST_F(DeskServicesX11Test, TheFrontmostApplicationFollowsWhatOtherClientsChange) {
  const pid_t mail = spawnSleeper(), notes = spawnSleeper();
  ASSERT_TRUE(mail && notes);
  const Window mailWindow = makeWindow({.pid = mail, .windowClass = "TesslineMail"}, 50, 50);
  ASSERT_EQ(workspace_->frontmostApplication(), std::nullopt);
  const auto becomes = [&](std::optional<pid_t> process) {
    return QtLoop::spinUntil([&] { return workspace_->frontmostApplication() == process; }, kPatience);
  };
  const auto focus = [&](Window window) {
    XSetInputFocus(x_, window, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
  };

  // Without a window manager: the input focus, on windows older and newer than the workspace.
  focus(mailWindow);
  EXPECT_TRUE(becomes(mail)) << "the focus moved to a window there before the workspace";
  const Window notesWindow = makeWindow({.pid = notes, .windowClass = "TesslineNotes"}, 300, 100);
  focus(notesWindow);
  EXPECT_TRUE(becomes(notes)) << "the focus moved to a window made after the workspace";
  focus(mailWindow);
  EXPECT_TRUE(becomes(mail)) << "the focus moved between two top-levels";
  focus(PointerRoot);
  EXPECT_TRUE(becomes(std::nullopt)) << "the focus went back to the root";

  // With one: its _NET_ACTIVE_WINDOW, and its end.
  playWindowManager({mailWindow, notesWindow}, notesWindow);
  ASSERT_NE(manager_, nullptr);
  EXPECT_TRUE(becomes(notes)) << "a window manager started";
  setWindows(DefaultRootWindow(manager_), "_NET_ACTIVE_WINDOW", {mailWindow});
  XSync(manager_, False);
  EXPECT_TRUE(becomes(mail)) << "the active window changed";
  focus(notesWindow);
  XCloseDisplay(manager_);
  manager_ = nullptr;
  EXPECT_TRUE(becomes(notes)) << "the window manager went; the input focus counts again";
}

TEST_F(DeskServicesX11Test, AnActivationStillAwaitedEndsWithTheWorkspace) {
  const pid_t mail = spawnSleeper();
  ASSERT_TRUE(mail);
  const Window mailWindow = makeWindow({.pid = mail, .windowClass = "TesslineMail"});
  playWindowManager({mailWindow}, None);
  ASSERT_NE(manager_, nullptr);
  bool answered = false;
  workspace_->activate(mail, [&](bool) { answered = true; });
  workspace_.reset();
  QtLoop::spinUntil([] { return false; }, X11Workspace::confirmationLimit + seconds(0.3));
  EXPECT_FALSE(answered);
}

// --- wake --------------------------------------------------------------------------------------

// The screen saver's state, through libXss loaded for this test only (the host has no use for it).
struct ScreenSaverInfo {  // XScreenSaverInfo
  Window window;
  int state;  // 0 off, 1 on, 3 disabled
  int kind;
  unsigned long tilOrSince;
  unsigned long idle;
  unsigned long eventMask;
};

std::optional<int> screenSaverState(Display* display) {
  static void* library = dlopen("libXss.so.1", RTLD_NOW);
  if (!library) return std::nullopt;
  using Query = int (*)(Display*, Drawable, ScreenSaverInfo*);
  const auto query = reinterpret_cast<Query>(dlsym(library, "XScreenSaverQueryInfo"));
  ScreenSaverInfo info{};
  if (!query || !query(display, DefaultRootWindow(display), &info)) return std::nullopt;
  return info.state;
}

TEST_F(DeskServicesX11Test, WakeEndsTheScreenSaver) {
  auto wake = X11DisplayWake::open(server->name());
  ASSERT_NE(wake, nullptr);
  XForceScreenSaver(x_, ScreenSaverActive);
  XSync(x_, False);
  ASSERT_EQ(screenSaverState(x_), 1) << "the screen saver did not start (or libXss is missing)";

  EXPECT_TRUE(wake->declareUserActivity("Tessline display wake"));
  EXPECT_EQ(screenSaverState(x_), 0);
  EXPECT_TRUE(wake->declareUserActivity("Tessline display wake")) << "waking an awake display is no failure";
}

}  // namespace
}  // namespace tessline::platform::desktop
