#include "app/Application.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/FixedPortNetwork.h"
#include "app/ForgetRemoteDevice.h"
#include "app/HeadlessRunner.h"
#include "app/VerboseLog.h"
#include "host/Host.h"
#include "platform/linux/DisplayClaim.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/QSettingsDefaults.h"
#include "platform/linux/SessionBus.h"
#include "platform/linux/VerboseNetwork.h"
#include "platform/linux/backends/BackendChoice.h"
#include "platform/linux/backends/DesktopBackends.h"
#include "texts/Texts.h"
#include "ui/CorvidaleHostApp.h"
#include "ui/SingleInstance.h"

namespace tessline::app {
namespace {

// SIGINT, SIGTERM and SIGHUP (the terminal or the session going) arrive through a descriptor on
// the main loop, so that stopping runs as any other user action does. Blocked before any thread
// starts, so that no thread takes them.
int blockStopSignals() {
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  sigaddset(&stopSet, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
  return signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

QtMessageHandler qtMessages = nullptr;

// Qt warns on every start without XDG_RUNTIME_DIR and then uses a private folder of its own: a
// line the user can do nothing about. Everything else Qt says passes on.
void quietenQt(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (qtMessages) qtMessages(type, context, message);
}

}  // namespace

int Application::run(int& argc, char** argv) {
  (void)argc;
  const bool forgetting = commandLine_.command == Command::forgetRemoteDevice;
  // The forget runs in a host of its own, which shows no window.
  const bool headless = commandLine_.headless || forgetting;
  // Before any thread or bus connection: no bus of our own is launched when there is none.
  platform::desktop::useSessionBusOnlyIfThere();
  // Blocked before any thread starts (choosing the backend may start Qt's D-Bus thread), since
  // threads inherit the mask: a thread without it would take a stop signal's default action and
  // end the process with no sizes put back.
  const int stopSignals = blockStopSignals();
  // The kind of desktop this session is, asked before Qt starts: Qt aborts without a display,
  // and the backend names the windowing platform Qt is to use. The backend outlives the Host.
  auto backend = platform::desktop::chooseBackend(platform::desktop::builtBackends(), commandLine_.services.backend);
  if (!backend) {
    std::string problem = backend.error().description;
    if (!problem.ends_with('\n')) problem += '\n';
    std::fputs(problem.c_str(), stderr);
    return 1;
  }
  (*backend)->prepareApplication();
  const std::string backendText(platform::desktop::backendName((*backend)->kind()));
  if (commandLine_.verbose) std::fprintf(stderr, "tessline-host: backend %s\n", backendText.c_str());
  qtMessages = qInstallMessageHandler(quietenQt);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication::setApplicationName(platform::desktop::applicationClass);
  QApplication::setApplicationDisplayName("Tessline");
  // The window's application id: the desktop entry's name, so the desktop groups them.
  QGuiApplication::setDesktopFileName(platform::desktop::applicationClass);
  QApplication::setDesktopSettingsAware(false);
  // Qt sees the program's name alone: our options (--display above all, which Qt's X11 plugin
  // would take for its own) never reach Qt's parsing, so Qt gets nothing else to read.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  if (!headless) QApplication::setQuitOnLastWindowClosed(false);

  // A second start in this desktop session brings the open window forward instead.
  std::unique_ptr<ui::CorvidaleHostApp> window;
  ui::SingleInstance instance;
  if (!headless && !instance.claim([&window] {
        if (window) window->openWindow();
      }))
    return 0;

  // Another running host keeps its own copy of the credential: it forgets through its own window.
  if (forgetting) {
    if (const auto refusal = anotherHostRuns()) {
      std::fprintf(stderr, "%s\n", refusal->c_str());
      return 1;
    }
  }

  // One host per display and user: a second one says which process shares already.
  auto claim = platform::desktop::DisplayClaim::take((*backend)->desktopName());
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().description.c_str());
    return 1;
  }

  // The relay and the update download trust the system's authorities and, when one is named, an
  // extra file's; a file that cannot be read stops the start rather than being left out.
  auto trust = platform::desktop::TlsTrust::fromChoice(commandLine_.services.caFile,
                                                       platform::desktop::QSettingsDefaults());
  if (!trust) {
    std::fprintf(stderr, "tessline-host: %s\n", trust.error().description.c_str());
    return 1;
  }
  // Desktop sizes and the like: what a host that crashed left changed goes back before this one
  // starts, and what this one still owes after its Host is gone (the backend outlives it).
  auto platform = (*backend)->makePlatform(std::move(*trust));
  if (!platform) {
    std::fprintf(stderr, "tessline-host: %s\n", platform.error().description.c_str());
    return 1;
  }
  if (commandLine_.options.port != 0)
    platform->network = std::make_shared<FixedPortNetwork>(platform->network, commandLine_.options.port);
  const VerboseLine verboseLine = [](const std::string& line) { std::fprintf(stderr, "tessline-host: %s\n", line.c_str()); };
  if (commandLine_.verbose) {
    platform->network = platform::desktop::verboseNetwork(platform->network, verboseLine);
    platform->advertiser = platform::desktop::verboseAdvertiser(platform->advertiser, verboseLine);
    platform->webSockets = platform::desktop::verboseWebSockets(platform->webSockets, verboseLine);
  }
  // Without the window, resizing is allowed on the command line.
  if (headless) platform->directions.turnOnResize = texts::headlessTurnOnResize;
  const std::shared_ptr<platform::MainLoop> loop = platform->loop;
  const std::shared_ptr<platform::Defaults> defaults = platform->defaults;
  const std::shared_ptr<platform::Handoff> handoff = platform->handoff;
  const std::shared_ptr<platform::SecureStore> secureStore = platform->secureStore;
  std::shared_ptr<host::Host> host = host::Host::make(std::move(*platform));
  if (commandLine_.services.relay) host->setRelayURL(commandLine_.services.relay);
  if (forgetting)
    return forgetRemoteDevice(*host, *secureStore, std::string(texts::commandLineForgetNeedsKeychain),
                              [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  platform::ObserverToken routeLog;
  if (commandLine_.verbose) routeLog = logRouteEvents(*host, verboseLine);

  int exitCode = 0;
  std::shared_ptr<HeadlessRunner> runner;
  // Every way out: the listener, the curtain and the power hold go before the process does.
  const auto stop = [&] {
    if (runner) return runner->stop();
    host->goOffline(texts::sharingStopped);
    QApplication::exit(0);
  };
  if (headless) {
    HeadlessOptions options = commandLine_.options;
    options.backend = backendText;
    runner = HeadlessRunner::make(
        *loop, host, std::move(options), [](const std::string& line) { std::printf("%s\n", line.c_str()); },
        [&](int code) {
          exitCode = code;
          QApplication::exit(code);
        });
    runner->watchInvitations(handoff);
  } else {
    window = std::make_unique<ui::CorvidaleHostApp>(host, defaults);
  }

  QSocketNotifier signalNotifier(stopSignals, QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    while (read(stopSignals, &info, sizeof info) == sizeof info) {
    }
    stop();
  });
  // The desktop session ending asks first; sharing stops then, whatever the session does next.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, [&](QSessionManager&) {
    if (host->online()) host->goOffline(texts::sharingStopped);
  });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
    if (host->online()) host->goOffline(texts::sharingStopped);
  });

  if (runner) runner->start();
  if (window) window->openWindow();
  QApplication::exec();
  runner.reset();
  window.reset();
  routeLog.cancel();
  host.reset();
  return exitCode;
}

}  // namespace tessline::app
