// tessline-host: shares this computer's screen with the Tessline viewer.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#include "app/HeadlessOptions.h"
#include "app/HeadlessRunner.h"
#include "host/Host.h"
#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/RandrDesktopDisplays.h"

using namespace tessline;

namespace {

constexpr const char* kVersion = "0.1.0";

// SIGINT and SIGTERM arrive through a descriptor on the main loop, so that stopping runs as any
// other user action does. Blocked before any thread starts, so that no thread takes them.
int blockStopSignals() {
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
  return signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = app::parseCommandLine(argc, argv);
  if (!parsed) {
    std::fputs(parsed.error().description.c_str(), stderr);
    return 64;
  }
  if (parsed->command == app::Command::help) {
    std::fputs(app::usage().c_str(), stdout);
    return 0;
  }
  if (parsed->command == app::Command::version) {
    std::printf("tessline-host %s\n", kVersion);
    return 0;
  }
  if (!parsed->headless) {
    std::fputs("The sharing window is not part of this build yet; run tessline-host --headless.\n", stderr);
    return 64;
  }

  const int stopSignals = blockStopSignals();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication::setApplicationName(platform::desktop::applicationClass);
  QApplication::setDesktopSettingsAware(false);
  QApplication application(argc, argv);
  // Desktop sizes: what a host that crashed left changed goes back before this one starts, and
  // what this one still owes goes back after its Host is gone (the guard outlives it).
  auto desktopDisplays = std::make_shared<platform::desktop::RandrDesktopDisplays>();
  const platform::desktop::DisplayModeRestoreGuard desktopSizeGuard(desktopDisplays);
  auto platform = platform::desktop::makePlatform({}, desktopDisplays);
  if (!platform) {
    std::fprintf(stderr, "tessline-host: %s\n", platform.error().description.c_str());
    return 1;
  }
  // Without the window, resizing is allowed on the command line.
  platform->directions.turnOnResize = texts::headlessTurnOnResize;
  auto loop = platform->loop;
  auto host = host::Host::make(std::move(*platform));

  int exitCode = 0;
  auto runner = app::HeadlessRunner::make(
      *loop, host, parsed->options, [](const std::string& line) { std::printf("%s\n", line.c_str()); },
      [&](int code) {
        exitCode = code;
        QApplication::exit(code);
      });

  QSocketNotifier signalNotifier(stopSignals, QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    while (read(stopSignals, &info, sizeof info) == sizeof info) {
    }
    runner->stop();
  });

  runner->start();
  QApplication::exec();
  runner.reset();
  host.reset();
  return exitCode;
}
