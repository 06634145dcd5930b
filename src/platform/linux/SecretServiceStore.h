#pragma once

#include <QDBusConnection>

#include "platform/SecureStore.h"

namespace tessline::platform::desktop {

// The secure store on the freedesktop Secret Service (gnome-keyring, KeePassXC, KWallet's
// bridge), through blocking D-Bus calls so that every operation is synchronous.
//
// An item is found with `SearchItems` on its attributes "service" and "account" (and the
// generic-password schema), which answers unlocked and locked items apart: a matching item in a
// locked collection is an error ("locked"), never "not found", so a caller never replaces a
// credential it merely cannot read. Nothing is ever unlocked and no prompt is ever shown; an
// operation that would need one fails. A bus without a Secret Service is an error too. New items
// go into the default collection. The secret travels over the session bus in the "plain"
// transfer of the Secret Service, as the bus is the user's own.
//
// Main thread, after the QCoreApplication. Each call waits at most a few seconds for an answer.
class SecretServiceStore final : public SecureStore {
 public:
  // The process's session bus.
  SecretServiceStore();
  // A given bus (a private one in tests).
  explicit SecretServiceStore(QDBusConnection bus);

  Result<std::optional<Bytes>> load(const ItemName& item) override;
  std::optional<Error> save(const ItemName& item, const Bytes& data) override;

 private:
  QDBusConnection bus_;
};

}  // namespace tessline::platform::desktop
