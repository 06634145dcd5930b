#include "app/PrivateBetaID.h"

#include <QCoreApplication>

#include <cstdio>

#include "pairing/CredentialStore.h"
#include "platform/linux/SecretServiceStore.h"

namespace tessline::app {

int printPrivateBetaID() {
  // Qt D-Bus wants an application object; a core one needs no display.
  int argc = 1;
  char name[] = "tessline-host";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  platform::desktop::SecretServiceStore store;
  const Result<std::string> identifier = pairing::privateBetaID(store);
  if (!identifier) return 1;
  std::printf("%s\n", identifier.value().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tessline::app
