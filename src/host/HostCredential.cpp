// The stored remote-access credential as the host reads and writes it: the forget action and
// the binding of the viewer device. Loading at construction and at the start of remote sharing
// happen where those steps are.

#include "host/Host.h"
#include "pairing/CredentialStore.h"
#include "texts/Texts.h"

namespace tessline::host {

void Host::forgetRemoteDevice() {
  goOffline(texts::remoteAccessStopped);
  if (!remoteCredential_) return;
  pairing::RemoteCredential replacement = pairing::replacementCredential(*remoteCredential_);
  if (pairing::saveCredential(*platform_.secureStore, replacement)) return setDetail(platform_.directions.forgetNeedsKeychain);
  publish(Field::remoteCredential, remoteCredential_, std::move(replacement));
  setDetail(texts::pellixRevoked);
}

bool Host::bindDevice(const Bytes& identifier) {
  std::optional<pairing::RemoteCredential> accepted =
      pairing::bindDevice(*platform_.secureStore, remoteCredential_, identifier);
  if (!accepted) return false;
  publish(Field::remoteCredential, remoteCredential_, std::move(*accepted));
  return true;
}

}  // namespace tessline::host
