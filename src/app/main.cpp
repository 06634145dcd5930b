// tessline-host: shares this computer's screen with the Tessline viewer.
#include <cstdio>
#include <string_view>

#include "app/Application.h"
#include "app/HeadlessOptions.h"
#include "app/PrivateBetaID.h"
#include "app/UpdateCheckCommand.h"
#include "ui/Autostart.h"

using namespace tessline;

namespace {
constexpr const char* kVersion = "0.1.0";
}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no display, no Qt application, no hand-off to a running host.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--private-beta-id") return app::printPrivateBetaID();
  // Comes before parseCommandLine, so the options of the update check never have to be known
  // there.
  if (app::isUpdateCheckCommand(argc, argv)) return app::runUpdateCheckCommand(argc, argv);

  auto parsed = app::parseCommandLine(argc, argv);
  if (!parsed) {
    std::fputs(parsed.error().description.c_str(), stderr);
    return 64;
  }
  switch (parsed->command) {
    case app::Command::help: std::fputs(app::usage().c_str(), stdout); return 0;
    case app::Command::version: std::printf("tessline-host %s\n", kVersion); return 0;
    // Enabling and disabling both return an error only on failure; an empty result means success
    // and status 0.
    case app::Command::autostart: {
      const auto failed = parsed->autostartOn ? ui::autostart::enable() : ui::autostart::disable();
      if (failed) {
        std::fprintf(stderr, "tessline-host: %s\n", failed->description.c_str());
        return 1;
      }
      return 0;
    }
    case app::Command::run:
    // Forgetting the remote device takes the same way as a normal run; the Application receives
    // the whole parsed command line and with it the command.
    case app::Command::forgetRemoteDevice: break;
  }
  // The options are moved out here, so parsed must not be read after this.
  return app::Application(std::move(*parsed)).run(argc, argv);
}
