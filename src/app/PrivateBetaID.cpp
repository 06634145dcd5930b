#include "app/PrivateBetaID.h"

namespace tessline::app {

// This build has no credential store yet, which is the store's failure: status 1, nothing
// printed. The store's loading and the identifier's printing take this place.
int printPrivateBetaID() { return 1; }

}  // namespace tessline::app
