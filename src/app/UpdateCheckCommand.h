#pragma once

namespace tessline::app {

// `tessline-host --check-updates [--updates-url URL] [--ca-file FILE]`: one update check, its
// note on standard output, exit status 0 (1 when the check failed, 64 for a wrong option). Needs
// neither a display nor a window, so it is answered before anything else starts.
bool isUpdateCheckCommand(int argc, char** argv);
int runUpdateCheckCommand(int argc, char** argv);

}  // namespace tessline::app
