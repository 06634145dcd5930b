#pragma once

#include "pairing/Access.h"

namespace tessline::host {

// The route is the pairing subsystem's; the host names it as its own.
using pairing::Access;
using pairing::toString;

}  // namespace tessline::host
