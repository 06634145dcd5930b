#include "platform/linux/AtspiFocusTracker.h"

#include <QVariant>

namespace tessline::platform::desktop {

std::optional<QString> AtspiFocusTracker::focusedPath(const QString& application) const {
  const auto found = focused_.find(application);
  if (found == focused_.end()) return std::nullopt;
  return found->second;
}

void AtspiFocusTracker::onStateChanged(const QDBusMessage& message) {
  // (s kind, i detail1, i detail2, v data, …): detail1 is 1 when the state was gained.
  const auto arguments = message.arguments();
  if (arguments.size() < 2 || arguments[0].toString() != QLatin1String("focused")) return;
  const QString application = message.service();
  if (arguments[1].toInt() != 0) {
    focused_[application] = message.path();
  } else {
    const auto found = focused_.find(application);
    if (found != focused_.end() && found->second == message.path()) focused_.erase(found);
  }
}

}  // namespace tessline::platform::desktop
