#pragma once

// The pictures a viewer saved, read back with TurboJPEG: their size, their pixels, and where a
// colour lies in them. Header-only; tests and the bench share it.

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace tessline::testing {

struct JpegPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top first

  const std::uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// Left and top inside, right and bottom outside; `count` pixels matched.
struct PixelBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  long count = 0;
};

// Where a viewer run with `--save directory` keeps its `number`th picture.
inline std::filesystem::path picturePath(const std::filesystem::path& directory, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "picture-%04d.jpg", number);
  return directory / name;
}

// The pixel at (x, y) is `rgb`, give or take what JPEG does to a flat colour.
inline bool near(const JpegPicture& picture, int x, int y, const int (&rgb)[3]) {
  const std::uint8_t* p = picture.at(x, y);
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - rgb[i]) > 12) return false;
  return true;
}

inline std::vector<unsigned char> readFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct JpegSize {
  int width = 0, height = 0;
  bool operator==(const JpegSize&) const = default;
};

// None when the bytes are not a JPEG TurboJPEG can read.
inline std::optional<JpegSize> jpegSize(const std::vector<unsigned char>& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  const int failed = tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                                         &height, &subsampling, &colourspace);
  tjDestroy(handle);
  if (failed != 0) return std::nullopt;
  return JpegSize{width, height};
}

inline std::optional<JpegPicture> decodeJpeg(const std::vector<unsigned char>& jpeg) {
  const auto size = jpegSize(jpeg);
  if (!size) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  JpegPicture picture{size->width, size->height, {}};
  picture.rgb.resize(static_cast<std::size_t>(size->width) * size->height * 3);
  const int failed = tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), picture.rgb.data(),
                                   size->width, 0, size->height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (failed != 0) return std::nullopt;
  return picture;
}

inline std::optional<JpegPicture> decodeJpeg(const std::filesystem::path& path) {
  return decodeJpeg(readFileBytes(path));
}

// The smallest box holding every pixel that `matches` (red, green, blue); none when no pixel does.
inline std::optional<PixelBox> boundingBox(const JpegPicture& picture,
                                           const std::function<bool(int r, int g, int b)>& matches) {
  PixelBox box{picture.width, picture.height, 0, 0, 0};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      if (!matches(p[0], p[1], p[2])) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
      ++box.count;
    }
  }
  if (box.count == 0) return std::nullopt;
  return box;
}

}  // namespace tessline::testing
