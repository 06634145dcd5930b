/*
 * Ownership of a session bus name decides between starts: the one that gets the name serves
 * Activate, and one that finds it taken calls Activate on the owner instead.
 */
#include "ui/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tessline::ui {

bool SingleInstance::claim(std::function<void()> activate) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;
  activate_ = std::move(activate);
  // The object goes up before the name, so that whoever finds the name taken also finds Activate
  // behind it.
  if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) return true;
  const auto reply = bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                      QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return true;
  bus.unregisterObject(objectPath);
  activate_ = nullptr;
  bus.call(QDBusMessage::createMethodCall(busName, objectPath, "app.tessline.Host", "Activate"), QDBus::Block, 5000);
  return false;
}

void SingleInstance::Activate() {
  if (activate_) activate_();
}

}  // namespace tessline::ui
