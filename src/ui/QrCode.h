#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace tessline::ui {

// A QR code (ISO/IEC 18004) of a text's UTF-8 bytes in byte mode at error-correction level M,
// in the smallest version that holds them, made with libqrencode. The module matrix has no quiet
// zone; the renderers add one. A value; any thread.
class QrCode {
 public:
  // None when the text does not fit (more than 2331 bytes) or the encoder fails.
  static std::optional<QrCode> encode(std::string_view text);

  int version() const { return version_; }
  // Modules per side: 17 + 4 × version.
  int size() const { return size_; }
  // Outside the matrix everything is light (the quiet zone).
  bool isDark(int x, int y) const;

  enum class Palette {
    lightOnDark,  // the glyphs draw the light modules: a terminal with light text on dark
    darkOnLight,  // the glyphs draw the dark modules: light background
    ansiColours,  // explicit black and white with ANSI colour codes: any terminal
  };
  // Two module rows per line with the half-block characters "▀", "▄", "█" and blanks, with
  // `quietZone` light modules on every side; each line ends in "\n".
  std::string terminalText(int quietZone = 4, Palette palette = Palette::lightOnDark) const;
  // One `scale` × `scale` square of pixels per module, black on white, with the quiet zone.
  QImage image(int scale = 6, int quietZone = 0) const;

 private:
  QrCode(int version, int size, std::vector<std::uint8_t> dark)
      : version_(version), size_(size), dark_(std::move(dark)) {}

  int version_;
  int size_;
  std::vector<std::uint8_t> dark_;  // row-major, 1 = dark
};

}  // namespace tessline::ui

namespace tessline::ui {

// The pairing panel's picture of `code`: its QR code at one 6 × 6 square per module, drawn with
// no smoothing into 142 × 142 points with 8 points of white margin and corners rounded at radius
// 12 (transparent outside them), at `devicePixelRatio` pixels per point. None when no code can be
// made of the text.
std::optional<QImage> pairingImage(std::string_view code, double devicePixelRatio = 1.0);

// Keeps that picture of `code` as a PNG file at `path` (replaced whole, never seen half written),
// at `devicePixelRatio` pixels per point. None once written; otherwise what failed, for the user.
std::optional<std::string> writePairingImage(std::string_view code, const std::string& path,
                                             double devicePixelRatio = 3.0);

}  // namespace tessline::ui
