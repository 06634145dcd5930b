/*
 * Answers where the pointer is by asking the X server on each call and converting the root pixel
 * to points. Opening fails unless there is both a connection for the query and a scale source, so
 * `current` can use either without checking.
 */
#include "platform/linux/X11PointerLocation.h"

#include <X11/Xlib.h>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11GlobalSpace.h"
#include "platform/linux/X11PixelScale.h"

namespace tessline::platform::desktop {

struct X11PointerLocation::Connection {
  X11Connection display;
  std::shared_ptr<const X11PixelScale> scale;
};

Result<std::unique_ptr<X11PointerLocation>> X11PointerLocation::open(const std::string& displayName,
                                                                     std::shared_ptr<const X11PixelScale> scale) {
  auto connection = std::make_unique<Connection>();
  connection->display = X11Connection::open(displayName);
  if (!connection->display) return Error{"The X display " + displayName + " could not be opened."};
  // A scale source opened here makes a further connection of its own; one passed in is shared with
  // its other users.
  connection->scale = scale ? std::move(scale) : X11PixelScale::open(displayName);
  if (!connection->scale) return Error{"The X display " + displayName + " could not be opened."};
  return std::unique_ptr<X11PointerLocation>(new X11PointerLocation(std::move(connection)));
}

X11PointerLocation::X11PointerLocation(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11PointerLocation::~X11PointerLocation() = default;

std::optional<Point> X11PointerLocation::current() const {
  Display* display = connection_->display;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
    return std::nullopt;
  // Monitor origin and scale are both taken anew. With the main monitor at (1920, 0) and scale 2,
  // root pixel (2120, 100) becomes point (100, 50).
  return X11GlobalSpace::read(display, connection_->scale->current()).fromRoot(rootX, rootY);
}

}  // namespace tessline::platform::desktop
