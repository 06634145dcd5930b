#pragma once

#include "app/HeadlessOptions.h"

namespace tessline::app {

// The one home of startup, for the sharing window and for --headless alike: after the command
// line it blocks the stop signals, makes the Qt application, hands over to an open window of this
// desktop session when there is one (window mode), builds the platform with its desktop-size
// guard and the one Host, runs the front end, and leaves through `goOffline` on every way out
// (Quit, SIGINT, SIGTERM, SIGHUP, the session ending). Made and run once, on the main thread.
class Application {
 public:
  explicit Application(ParsedCommandLine commandLine) : commandLine_(std::move(commandLine)) {}

  // The process's exit status.
  int run(int& argc, char** argv);

 private:
  ParsedCommandLine commandLine_;
};

}  // namespace tessline::app
