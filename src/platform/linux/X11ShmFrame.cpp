/*
 * Keeps one 32-bit image and refills it from a drawable, through a shared memory segment if the
 * server attaches it and through malloc'd memory otherwise. resize drops the old image and picks
 * the route; the read methods and release then follow useShm_, so that flag has to match how
 * image_ was made. Reads run under an X11ErrorTrap, whose verdict becomes their result.
 */
#include "platform/linux/X11ShmFrame.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/X11ErrorTrap.h"

namespace tessline::platform::desktop {

namespace {

// shmat reports failure with this value, not with null.
char* const noSegment = reinterpret_cast<char*>(-1);

}  // namespace

X11ShmFrame::X11ShmFrame(Display* display, Visual* visual, int depth)
    : display_(display), visual_(visual), depth_(depth) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  useShm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && XShmQueryExtension(display_);
}

X11ShmFrame::~X11ShmFrame() { release(); }

bool X11ShmFrame::resize(int width, int height) {
  // Has to come before useShm_ can change below, since release frees the old image by that flag.
  release();
  if (width <= 0 || height <= 0) return false;
  if (useShm_ && makeShared(width, height)) return true;
  useShm_ = false;  // a server we cannot share memory with: read the pixels over the wire
  return makePlain(width, height);
}

bool X11ShmFrame::makeShared(int width, int height) {
  image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_, width, height);
  if (!image_) return false;
  shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
  shm_.shmaddr = shm_.shmid >= 0 ? static_cast<char*>(shmat(shm_.shmid, nullptr, 0)) : noSegment;
  if (shm_.shmaddr != noSegment) {
    image_->data = shm_.shmaddr;
    shm_.readOnly = False;
    // The server's refusal of the segment comes back as an X error, not as a return value, hence
    // the trap.
    X11ErrorTrap trap(display_);
    XShmAttach(display_, &shm_);
    const bool attached = !trap.failed();
    // Marked for removal now: it goes away with the last detach, also if we crash.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (attached && image_->bits_per_pixel == 32) {
      width_ = width;
      height_ = height;
      return true;
    }
    if (attached) XShmDetach(display_, &shm_);
  } else if (shm_.shmid >= 0) {
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  if (shm_.shmaddr != noSegment) shmdt(shm_.shmaddr);
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
  shm_ = {};
  return false;
}

bool X11ShmFrame::makePlain(int width, int height) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  auto* data = static_cast<char*>(std::malloc(rowBytes * height));
  if (!data) return false;
  image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, data, width, height, 32, static_cast<int>(rowBytes));
  if (!image_) {
    std::free(data);
    return false;
  }
  // rowBytes above assumed four bytes a pixel; a visual with another layout is refused here.
  if (image_->bits_per_pixel != 32) {
    XDestroyImage(image_);  // frees `data` too
    image_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool X11ShmFrame::read(Drawable drawable, int x, int y) {
  if (!image_) return false;
  X11ErrorTrap trap(display_);
  if (useShm_) {
    XShmGetImage(display_, drawable, image_, x, y, AllPlanes);
  } else {
    XGetSubImage(display_, drawable, x, y, width_, height_, AllPlanes, ZPixmap, image_, 0, 0);
  }
  return !trap.failed();
}

bool X11ShmFrame::readRows(Drawable drawable, int x, int y, int first, int end) {
  if (!image_) return false;
  first = std::max(first, 0);
  end = std::min(end, height_);
  // An empty band succeeds without a request: in an image 100 high, rows 90 to 120 are cut to 90
  // to 100, while 120 to 130 become 120 to 100 and end here.
  if (first >= end) return true;
  X11ErrorTrap trap(display_);
  if (useShm_) {
    // XShmGetImage writes the image at its own stride from its data's offset in the segment: a
    // full-width image of the band, starting at the band's first row, lands in place.
    XImage band = *image_;
    band.height = end - first;
    band.data = image_->data + static_cast<std::size_t>(image_->bytes_per_line) * first;
    XShmGetImage(display_, drawable, &band, x, y + first, AllPlanes);
  } else {
    XGetSubImage(display_, drawable, x, y + first, width_, end - first, AllPlanes, ZPixmap, image_, 0, first);
  }
  return !trap.failed();
}

bool X11ShmFrame::readChanged(Drawable drawable, int x, int y, const ChangedRows& rows) {
  constexpr std::size_t mostBands = 16;
  // Exactly half is still read in bands: of 100 rows, 50 changed give 2 * 50 = 100, which is not
  // above 100, while 51 give 102 and the whole image is read.
  if (rows.isEvery() || rows.spans().size() > mostBands || 2 * rows.count(height_) > height_) {
    return read(drawable, x, y);
  }
  for (const auto& span : rows.spans()) {
    if (!readRows(drawable, x, y, span.first, span.end)) return false;
  }
  return true;
}

void X11ShmFrame::release() {
  if (!image_) return;
  if (useShm_) {
    XShmDetach(display_, &shm_);
    // Waits until the server has handled the detach before the memory is unmapped here; the
    // segment, already marked for removal, goes with the last detach.
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    shm_ = {};
  }
  XDestroyImage(image_);
  image_ = nullptr;
  width_ = height_ = 0;
}

}  // namespace tessline::platform::desktop
