/*
 * Encodes bytes into a matrix of dark and light modules and renders it as terminal text, as a
 * bitmap or as a rounded picture kept as PNG. Both matrix renderers run from minus the quiet zone
 * to beyond the matrix and rely on isDark answering light there, so the border has no drawing code
 * of its own. Failures pass up as empty results and become messages only in writePairingImage.
 */
#include "ui/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace tessline::ui {

std::optional<QrCode> QrCode::encode(std::string_view text) {
  // QRcode_encodeData is byte mode for every byte (no switch to numeric or alphanumeric runs).
  // Version 0: the smallest that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  const int size = code->width;
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(size) * size);
  // libqrencode keeps flags about the kind of module in the other bits; the mask leaves exactly 0
  // or 1.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = code->data[i] & 1;  // bit 0: dark
  return QrCode(code->version, size, std::move(dark));
}

bool QrCode::isDark(int x, int y) const {
  if (x < 0 || y < 0 || x >= size_ || y >= size_) return false;
  return dark_[static_cast<std::size_t>(y) * size_ + x] != 0;
}

std::string QrCode::terminalText(int quietZone, Palette palette) const {
  if (quietZone < 0) quietZone = 0;
  // Size 21 with a quiet zone of 4 runs from -4 up to 25: 29 rows, so 15 lines. The side is odd
  // for every version, so the last line has no lower row.
  const int first = -quietZone, end = size_ + quietZone;
  std::string out;
  for (int y = first; y < end; y += 2) {
    for (int x = first; x < end; ++x) {
      const bool top = isDark(x, y);
      const bool bottom = y + 1 < end && isDark(x, y + 1);  // past the end: quiet zone
      switch (palette) {
        case Palette::ansiColours:
          // Foreground paints the upper half, background the lower.
          out += top ? "\x1b[30m" : "\x1b[97m";
          out += bottom ? "\x1b[40m" : "\x1b[107m";
          out += "▀";
          break;
        case Palette::lightOnDark:
        case Palette::darkOnLight: {
          // For lightOnDark the light modules are the ink, so the quiet zone comes out as solid
          // blocks rather than blanks.
          const bool inkTop = palette == Palette::lightOnDark ? !top : top;
          const bool inkBottom = palette == Palette::lightOnDark ? !bottom : bottom;
          out += inkTop ? (inkBottom ? "█" : "▀") : (inkBottom ? "▄" : " ");
          break;
        }
      }
    }
    if (palette == Palette::ansiColours) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

QImage QrCode::image(int scale, int quietZone) const {
  if (scale < 1 || quietZone < 0) return {};
  const int modules = size_ + 2 * quietZone;
  QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  for (int py = 0; py < image.height(); ++py) {
    uchar* line = image.scanLine(py);
    // Dividing before subtracting keeps the border even: at scale 6 and quiet zone 4, pixels 0 to
    // 5 give -4 and pixel 24 gives 0. Subtracting first would round negative values towards zero.
    const int y = py / scale - quietZone;
    for (int px = 0; px < image.width(); ++px) line[px] = isDark(px / scale - quietZone, y) ? 0 : 255;
  }
  return image;
}

}  // namespace tessline::ui

#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

namespace tessline::ui {

std::optional<QImage> pairingImage(std::string_view code, double devicePixelRatio) {
  const std::optional<QrCode> qr = QrCode::encode(code);
  if (!qr) return std::nullopt;
  const QImage modules = qr->image(6);
  if (modules.isNull()) return std::nullopt;
  constexpr int kSide = 142;
  constexpr int kMargin = 8;
  constexpr double kRadius = 12;
  // Adding 0.5 rounds to the nearest pixel: ratio 1.25 gives 177.5, so 178.
  const int pixels = static_cast<int>(kSide * devicePixelRatio + 0.5);
  QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  // Set before the painter starts, so that it draws in points: at ratio 3, 142 points cover 426
  // pixels.
  picture.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, kSide, kSide), kRadius, kRadius);
  painter.fillPath(rounded, Qt::white);
  // Only the rounded corners want smoothing; the modules keep hard edges when scaled to 126
  // points.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawImage(QRectF(kMargin, kMargin, kSide - 2 * kMargin, kSide - 2 * kMargin), modules);
  return picture;
}

std::optional<std::string> writePairingImage(std::string_view code, const std::string& path,
                                             double devicePixelRatio) {
  const std::optional<QImage> picture = pairingImage(code, devicePixelRatio);
  if (!picture) return "no QR code can be made of this pairing code";
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  if (!picture->save(&file, "PNG")) {
    // Drops what was written so far, so a file already at the path stays as it was.
    file.cancelWriting();
    return "the PNG picture could not be written";
  }
  if (!file.commit()) return file.errorString().toStdString();
  // Empty means success here, the reverse of pairingImage.
  return std::nullopt;
}

}  // namespace tessline::ui
