#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Pasteboard.h"

class QClipboard;

namespace tessline::platform::desktop {

// The X session's CLIPBOARD selection through QClipboard, plain text only (text/plain, with the
// X targets UTF8_STRING and STRING that Qt maps to it). Needs the QGuiApplication (or
// QApplication) of the process, on the xcb platform: the headless host still connects to the X
// display for this. With QT_QPA_PLATFORM=offscreen the clipboard lives inside the process only
// and other applications never see it.
//
// While this process owns the clipboard, Qt's event loop must run for other applications to
// read it; a read of another application's clipboard waits inside the call (Qt's own limit, a
// few seconds) for the owner's answer. Qt claims the clipboard with the server time it last saw
// in an event: a write in the same turn of the loop as another application's claim, before Qt
// has seen it, is refused by the server as older, and reported as refused.
// Main loop (the GUI thread) only; the application object outlives it.
class QtPasteboard final : public Pasteboard {
 public:
  // Nothing without a QGuiApplication.
  static std::unique_ptr<QtPasteboard> open();

  std::optional<std::string> readText() override;
  void clear() override;
  // Succeeds when the clipboard holds `text` afterwards: owning the X selection can be refused.
  bool writeText(const std::string& text) override;

 private:
  explicit QtPasteboard(QClipboard* clipboard) : clipboard_(clipboard) {}

  QClipboard* clipboard_;
};

}  // namespace tessline::platform::desktop
