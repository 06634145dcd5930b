#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace tessline::ui {

// `address` as a link the browser may open: an absolute http or https address with a host.
// Anything else (a file, a script, a custom scheme, text that is no address) is none.
std::optional<QUrl> webAddress(const std::string& address);

// Opens `address` in the default browser when it is such a link; false when it is not or the
// desktop cannot open it. Main thread.
bool openWebAddress(const std::string& address);

}  // namespace tessline::ui
