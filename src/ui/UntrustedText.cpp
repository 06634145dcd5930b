/*
 * Reduces text to one line for drawing, one UTF-16 unit at a time: direction controls are dropped,
 * each line break becomes one blank, and the rest is copied.
 */
#include "ui/UntrustedText.h"

namespace tessline::ui {
namespace {

bool isLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x0085) ||
         c == u'\v' || c == u'\f';
}

bool isDirectionControl(QChar c) {
  const char16_t code = c.unicode();
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

QString untrustedLine(QString text) {
  QString shown;
  shown.reserve(text.size());
  // Surrogate halves match neither test, so characters beyond U+FFFF stay whole.
  for (QChar c : text) {
    if (isDirectionControl(c)) continue;
    shown.append(isLineBreak(c) ? QChar(u' ') : c);
  }
  return shown;
}

QString untrustedLine(const std::string& text) { return untrustedLine(QString::fromStdString(text)); }

}  // namespace tessline::ui
