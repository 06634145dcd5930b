// tessline-guardian: started by the host with the first change it makes to the desktop, with one
// end of a socket as its standard input. It reads what the host tells it (the spare keycodes it
// borrowed, "keys 200 201"), and once the socket closes, however the host ended, it puts back
// what is still owed: those keycodes unmapped again, and the desktop size a display-mode journal
// (X's, a wlroots compositor's or Mutter's) still records. A host that undid everything itself
// leaves it nothing to do. It takes no options but --help, which it answers without reading its
// standard input.
#include <QCoreApplication>
#include <X11/Xlib.h>
#include <signal.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/DisplayModeRestorer.h"
#include "platform/linux/X11Connection.h"
#include "texts/Texts.h"

namespace {

std::vector<unsigned> keycodesOf(const std::string& line) {
  std::istringstream words(line.substr(4));
  std::vector<unsigned> codes;
  for (unsigned code = 0; words >> code;)
    if (code >= 8 && code <= 255) codes.push_back(code);
  return codes;
}

void unmapKeys(const std::vector<unsigned>& codes) {
  if (codes.empty()) return;
  const tessline::platform::desktop::X11Connection display = tessline::platform::desktop::X11Connection::open();
  if (!display) return;
  KeySym none = NoSymbol;
  for (unsigned code : codes) XChangeKeyboardMapping(display, static_cast<int>(code), 1, &none, 1);
  XSync(display, False);
}

// Answers the command line as the host does; none when the guardian should go on with its work.
std::optional<int> answerCommandLine(int argc, char** argv) {
  namespace texts = tessline::texts;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      continue;
    }
    const std::string what = arg.starts_with('-') ? texts::unknownOption(arg) : texts::unexpectedArgument(arg);
    std::fputs(texts::wrongCommandLine(what, texts::guardianProgram).c_str(), stderr);
    return 64;
  }
  if (!help) return std::nullopt;
  std::fwrite(texts::guardianUsage.data(), 1, texts::guardianUsage.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = answerCommandLine(argc, argv)) return *answered;
  // The terminal's signals are the host's business; the guardian's work begins when it is gone.
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  std::vector<unsigned> borrowed;
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("keys", 0) == 0) borrowed = keycodesOf(line);
    }
  }
  unmapKeys(borrowed);
  // Mutter is asked over D-Bus, which wants an application object; it opens no connection itself.
  const QCoreApplication application(argc, argv);
  for (const auto& restorer : tessline::platform::desktop::everyDisplayModeRestorer()) restorer->restorePending();
  return 0;
}
