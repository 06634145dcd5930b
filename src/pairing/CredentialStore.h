#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pairing/RemoteCredential.h"
#include "platform/Bytes.h"
#include "platform/Result.h"
#include "platform/SecureStore.h"

namespace tessline::pairing {

// The one secure-store item of remote access and the operations on it. Main loop only; every
// call reaches the store synchronously. The item is never removed: forgetting replaces it.

// The application's identity the item is named after.
inline constexpr std::string_view applicationIdentifier = "com.harborlanterns.corvidale.host";

// Service "<identifier>.remote.v1" ("corvidale.qa.remote.v1" without one), account
// "paired-device".
platform::SecureStore::ItemName remoteCredentialItem(std::string_view identifier = applicationIdentifier);

// The stored credential; none when the store holds no item. Data that does not decode, or whose
// key or beta is not a well-formed pair, is an error, like a store that cannot be read.
Result<std::optional<RemoteCredential>> loadCredential(platform::SecureStore& store);
std::optional<Error> saveCredential(platform::SecureStore& store, const RemoteCredential& credential);
// The stored credential, or a new one (a fresh key and a fresh beta, no device) stored first.
// A store that cannot be read is an error and nothing is written.
Result<RemoteCredential> loadOrCreateCredential(platform::SecureStore& store);

// The enrolment identifier the user hands over: the fingerprint of the beta of the stored (or
// newly made) credential. The relay receives the beta itself.
Result<std::string> privateBetaID(platform::SecureStore& store);

// Whether the viewer's `device` payload may use remote access under `credential`: the payload is
// 32 bytes of 0-9 and A-F; its fingerprint must equal the bound device or, when none is bound
// yet, is stored as the bound one. The credential to publish on acceptance (the new copy, or
// `credential` unchanged); none on rejection, also when storing the binding failed.
std::optional<RemoteCredential> bindDevice(platform::SecureStore& store,
                                           const std::optional<RemoteCredential>& credential,
                                           const Bytes& identifier);

// The credential that revokes `credential`'s pairing: a fresh key, the same beta (the computer
// stays enrolled), no device.
RemoteCredential replacementCredential(const RemoteCredential& credential);

}  // namespace tessline::pairing
