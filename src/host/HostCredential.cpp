// The stored remote-access credential as the host reads and writes it: the forget action.
// Loading happens at construction; the start of remote sharing and the binding of the viewer
// device are the remote route's.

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

}  // namespace tessline::host
