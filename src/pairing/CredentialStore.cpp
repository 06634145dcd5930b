/*
 * Keeps the remote access credential in one secure-store item. loadCredential reads and checks it,
 * saveCredential writes it, and the other operations that touch the store go through these two. A
 * failed read ends the call before anything is written, so an unreadable item is not replaced by a
 * new one. replacementCredential works in memory alone, and its result takes effect in the store
 * only once the caller saves it.
 */
#include "pairing/CredentialStore.h"

#include "protocol/PairingKey.h"

namespace tessline::pairing {

platform::SecureStore::ItemName remoteCredentialItem(std::string_view identifier) {
  const std::string service = identifier.empty() ? std::string("corvidale.qa") : std::string(identifier);
  return {service + ".remote.v1", "paired-device"};
}

Result<std::optional<RemoteCredential>> loadCredential(platform::SecureStore& store) {
  Result<std::optional<Bytes>> loaded = store.load(remoteCredentialItem());
  if (!loaded) return loaded.error();
  // A missing item is a success holding nothing, which is what lets loadOrCreateCredential tell a
  // first use from a failure.
  if (!*loaded) return std::optional<RemoteCredential>();
  std::optional<RemoteCredential> credential = RemoteCredential::read(**loaded);
  if (!credential) return Error{"The stored remote access credential could not be read."};
  if (!credential->pair()) return Error{"The stored remote access credential is damaged."};
  return credential;
}

std::optional<Error> saveCredential(platform::SecureStore& store, const RemoteCredential& credential) {
  return store.save(remoteCredentialItem(), credential.write());
}

Result<RemoteCredential> loadOrCreateCredential(platform::SecureStore& store) {
  Result<std::optional<RemoteCredential>> loaded = loadCredential(store);
  if (!loaded) return loaded.error();
  if (*loaded) return std::move(**loaded);
  RemoteCredential fresh{protocol::makePairingKey(), protocol::makePairingKey(), std::nullopt};
  // Saved before it is returned, so a caller does not get a new credential that the store refused.
  if (std::optional<Error> error = saveCredential(store, fresh)) return *error;
  return fresh;
}

Result<std::string> privateBetaID(platform::SecureStore& store) {
  Result<RemoteCredential> credential = loadOrCreateCredential(store);
  if (!credential) return credential.error();
  return textFingerprint(credential->beta);
}

std::optional<RemoteCredential> bindDevice(platform::SecureStore& store,
                                           const std::optional<RemoteCredential>& credential,
                                           const Bytes& identifier) {
  if (!credential) return std::nullopt;
  const std::string text = toString(identifier);
  // Exactly 32 bytes that normalise to themselves: no blanks, dashes or lower case let through.
  const std::optional<std::string> normalized = protocol::normalizedPairingKey(text);
  if (text.size() != 32 || !normalized || *normalized != text) return std::nullopt;
  const std::string fingerprint = textFingerprint(text);
  if (credential->device) {
    // A device that returns is accepted here, before the save below, so reconnecting writes
    // nothing.
    if (*credential->device == fingerprint) return credential;
    return std::nullopt;
  }
  // The binding goes into a copy; the caller's credential stays as it was if saving fails.
  RemoteCredential bound = *credential;
  bound.device = fingerprint;
  // saveCredential returns an error or nothing, so a true value here means failure.
  if (saveCredential(store, bound)) return std::nullopt;
  return bound;
}

RemoteCredential replacementCredential(const RemoteCredential& credential) {
  return RemoteCredential{protocol::makePairingKey(), credential.beta, std::nullopt};
}

}  // namespace tessline::pairing
