#include "app/ForgetRemoteDevice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "pairing/CredentialStore.h"
#include "platform/linux/DisplayClaim.h"
#include "texts/Texts.h"
#include "ui/SingleInstance.h"

namespace tessline::app {

std::optional<std::string> anotherHostRuns() {
  std::optional<std::string> holder = platform::desktop::DisplayClaim::anyHolder();
  if (!holder) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
      const auto owner = bus.interface()->servicePid(QString::fromLatin1(ui::SingleInstance::busName));
      if (owner.isValid()) holder = std::to_string(owner.value());
    }
  }
  if (!holder) return std::nullopt;
  return std::string(texts::forgetWhileRunningBefore) + *holder + std::string(texts::forgetWhileRunningAfter);
}

int forgetRemoteDevice(host::Host& host, platform::SecureStore& store, const std::string& storeLocked,
                       const std::function<void(const std::string&)>& print) {
  // The host reads the credential when it is made and takes a store it could not read for an
  // empty one; here that would report a revocation that never happened.
  if (!host.remoteCredential() && !pairing::loadCredential(store)) {
    print(storeLocked);
    return 1;
  }
  host.forgetRemoteDevice();
  print(host.detail());
  return host.remoteCredential() && host.detail() != texts::pellixRevoked ? 1 : 0;
}

}  // namespace tessline::app
