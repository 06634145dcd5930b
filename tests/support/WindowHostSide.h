#pragma once

// The host side of a test that drives the real window: this same test program, started again
// inside the test's network namespace on one of its disabled cases, with the real platform, the
// real Host and the window's own buttons. Header-only; needs Qt Widgets.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "host/Host.h"
#include "platform/linux/DisplayModeRestoreGuard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/RandrDesktopDisplays.h"
#include "texts/Texts.h"
#include "ui/HostView.h"

namespace tessline::testing {

// Runs Qt's loop until `done` says so, or for `milliseconds`; whether `done` held.
inline bool waitFor(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The test program's one application, named `name`, blind to the desktop's settings.
inline std::unique_ptr<QApplication> makeApplication(const char* name) {
  static int argc = 1;
  static std::string programName = name;
  static char* argv[] = {programName.data(), nullptr};
  QApplication::setDesktopSettingsAware(false);
  return std::make_unique<QApplication>(argc, argv);
}

// The real platform on this display and the Host on it; a desktop size it changes is put back
// when this goes.
struct RealHost {
  RealHost() : desktopDisplays(std::make_shared<platform::desktop::RandrDesktopDisplays>()), guard(desktopDisplays) {
    auto platform = platform::desktop::makePlatform({}, desktopDisplays);
    if (!platform) {
      failure = platform.error().description;
      return;
    }
    defaults = platform->defaults;
    host = host::Host::make(std::move(*platform));
  }

  std::shared_ptr<platform::desktop::RandrDesktopDisplays> desktopDisplays;
  platform::desktop::DisplayModeRestoreGuard guard;
  std::shared_ptr<platform::Defaults> defaults;
  std::shared_ptr<host::Host> host;  // none when the platform could not be made
  std::string failure;
};

inline QAbstractButton* button(ui::HostView& view, const char* name) {
  return view.findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Presses the window's main button through "Load displays" and "Start sharing", until the
// Host has a pairing code and listens.
inline void shareFromTheWindow(ui::HostView& view, host::Host& host) {
  QAbstractButton* action = button(view, "mainAction");
  ASSERT_TRUE(action);
  action->click();  // "Load displays"
  ASSERT_TRUE(waitFor([&] { return !host.busy() && !host.displays().empty(); }, 10000)) << host.detail();
  ASSERT_TRUE(waitFor([&] { return action->text() == "Start sharing"; }, 2000)) << action->text().toStdString();
  action->click();  // "Start sharing"
  ASSERT_TRUE(waitFor([&] { return !host.pairingCode().empty() && host.listeningEndpoint(); }, 10000))
      << host.phase() << " — " << host.detail();
}

// Tells the test side where to connect: one line of JSON with the pairing code and the port.
inline void printPairing(host::Host& host) {
  std::printf("{\"pairingCode\":\"%s\",\"port\":%u}\n", host.pairingCode().c_str(),
              static_cast<unsigned>(host.listeningEndpoint()->port));
  std::fflush(stdout);
}

// Serves until a viewer has come and gone (or 30 s).
inline void serveUntilTheViewerLeaves(host::Host& host) {
  bool wasPaired = false;
  waitFor(
      [&] {
        wasPaired = wasPaired || host.paired();
        return wasPaired && !host.paired();
      },
      30000);
}

}  // namespace tessline::testing
