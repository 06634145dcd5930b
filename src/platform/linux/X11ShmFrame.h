#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

#include "platform/ChangedRows.h"

namespace tessline::platform::desktop {

// The one image a capture reads its pictures into: shared memory with the X server (MIT-SHM),
// or plain client memory read over the wire where the server cannot share memory with us (not
// local, or no MIT-SHM). 32 bits a pixel; `resize` makes a new one, `read` fills it.
//
// Pixel thread only, on the connection it was made for, which outlives it.
class X11ShmFrame {
 public:
  X11ShmFrame(Display* display, Visual* visual, int depth);
  ~X11ShmFrame();
  X11ShmFrame(const X11ShmFrame&) = delete;
  X11ShmFrame& operator=(const X11ShmFrame&) = delete;

  // A fresh image of this size (the old pixels are gone). False: no image can be had.
  bool resize(int width, int height);
  // The image's size of pixels from `drawable` at (x, y). False on an X error (a window caught
  // in the middle of a resize, say); the pixels are then undefined.
  bool read(Drawable drawable, int x, int y);
  // Only rows [first, end) of the image (clipped to it), from the same place; the other rows keep
  // their pixels.
  bool readRows(Drawable drawable, int x, int y, int first, int end);
  // The rows `rows` names, from the same place: a band each while they are few, else the whole
  // image (a band costs a request; past half the image one read of everything is cheaper).
  bool readChanged(Drawable drawable, int x, int y, const ChangedRows& rows);

  bool empty() const { return image_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t* data() const { return image_ ? reinterpret_cast<std::uint8_t*>(image_->data) : nullptr; }
  std::size_t stride() const { return image_ ? static_cast<std::size_t>(image_->bytes_per_line) : 0; }
  bool shared() const { return useShm_; }

 private:
  bool makeShared(int width, int height);
  bool makePlain(int width, int height);
  void release();

  Display* display_;
  Visual* visual_;
  int depth_;
  bool useShm_ = false;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace tessline::platform::desktop
