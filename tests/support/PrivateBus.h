#pragma once

// A D-Bus daemon of the test's own (a session-type bus), for stand-in services that must not meet
// the desktop's. Stopped when the object goes. Header-only.

#include <signal.h>

#include <QDBusConnection>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace tessline::testing {

class PrivateBus {
 public:
  PrivateBus() {
    FILE* output = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!output) return;
    char line[512];
    if (std::fgets(line, sizeof line, output)) address_ = QString::fromLocal8Bit(line).trimmed();
    if (std::fgets(line, sizeof line, output)) pid_ = std::atoi(line);
    ::pclose(output);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return !address_.isEmpty() && pid_ > 0; }
  const QString& address() const { return address_; }
  // A connection of the given name to it.
  QDBusConnection connect(const char* name) const {
    return QDBusConnection::connectToBus(address_, QString::fromLatin1(name));
  }

 private:
  QString address_;
  int pid_ = 0;
};

}  // namespace tessline::testing
