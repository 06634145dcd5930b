#pragma once

namespace tessline::app {

// "--private-beta-id": loads or creates the stored remote credential and prints its identifier
// (64 lower-case hexadecimal characters and a line feed), then the process exits with the
// returned status: 0, or 1 with nothing printed when the credential store fails. Needs no
// display and no Qt application.
int printPrivateBetaID();

}  // namespace tessline::app
