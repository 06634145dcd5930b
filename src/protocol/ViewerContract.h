#pragma once

#include <string_view>

namespace tessline::protocol {

// What the host and the viewer application must agree on, in one place. Both ends hold the same
// constants; changing one breaks every viewer in the field.

// The TLS pre-shared-key identity (20 ASCII bytes) of every connection on every route.
inline constexpr std::string_view preSharedKeyIdentity = "nsmqxiwrw-sxkobjm-q9";
static_assert(preSharedKeyIdentity.size() == 20);

// The DNS service discovery type under which the Nearby and Apple Account listeners advertise.
inline constexpr std::string_view serviceType = "_corvidale._tcp";

// Prefixed to the 32 challenge bytes to form the 61-byte message the viewer signs for its device
// proof. Names the purpose and version so the signature can serve nothing else.
inline constexpr std::string_view proofSignatureLabel = "tessline-device-proof-sig-v1:";
static_assert(proofSignatureLabel.size() == 29);

// Prefixed to the relay key to form the source of the relay tokens.
inline constexpr std::string_view relayTokenLabel = "tessline-relay-token-v1:";
static_assert(relayTokenLabel.size() == 24);

// What the host relies on from the viewer:
// - It connects as the TLS 1.2 client with the pre-shared key derived from the pairing key and the
//   identity above (to the advertised service, to the code's host and port, or through the relay).
// - Admission: on Apple Account it answers the host's `proof` challenge with one `proof` message
//   within 60 s; on Remote access it sends one `device` message within 8 s, the same identifier on
//   every connection; on the other routes nothing.
// - In a session it sends only the session kinds, each within its kind's size limit, and reads
//   every `status`, `frame`, `sound`, `pointer` and `deskReply` message at any time.
// - It pulls: one `next` per picture (the first `next` asks for the first picture), one `desk`
//   `audioNext` per sound chunk, one `pointer` 01 per pointer position. The host never sends a
//   second picture, sound chunk or pointer packet without a new request.
// - A `captureSize` takes effect only with one of the offered edges up to the `maxCaptureEdge` of
//   the latest `SessionInfo`; any other is ignored.
// - A fault on the viewer's side costs it the connection, never an error message.

}  // namespace tessline::protocol
