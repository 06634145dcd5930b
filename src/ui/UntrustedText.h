#pragma once

#include <QString>

#include <string>

namespace tessline::ui {

// Text from outside (device names, window titles, application names) as it may be drawn: one
// line, its line breaks and tabs as blanks, and without the bidirectional embedding, override
// and isolate controls (U+202A–U+202E, U+2066–U+2069), so that no name can reverse or reorder
// the text drawn around it. The marks U+200E and U+200F stay: they only lean neutral characters.
QString untrustedLine(QString text);
QString untrustedLine(const std::string& text);

}  // namespace tessline::ui
