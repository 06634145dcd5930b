// The QR codes we draw scan: rendered as the sharing window and the terminal show them, then read
// back by an independent decoder (zbarimg, Debian's zbar-tools).
#include "ui/QrCode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace tessline::ui {
namespace {

bool haveDecoder() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// zbarimg's reading of one image; empty when it finds no code.
std::string decode(const QImage& image, const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("code.png"));
  if (!image.save(file, "PNG")) return {};
  const std::string command = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + file.toStdString() + "' 2>/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  if (!output) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) text.append(buffer, n);
  ::pclose(output);
  if (!text.empty() && text.back() == '\n') text.pop_back();  // zbarimg ends each result with one
  return text;
}

// The terminal rendering (dark-on-light glyphs) turned back into pixels, as a camera would see a
// screenshot of it: each character cell is 1 module wide and 2 tall.
QImage imageOfTerminalText(const std::string& text, int scale) {
  std::vector<std::vector<bool>> rows;  // dark modules
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<bool> top, bottom;
    for (std::size_t i = start; i < end;) {
      const bool full = text.compare(i, 3, "█") == 0, upper = text.compare(i, 3, "▀") == 0,
                 lower = text.compare(i, 3, "▄") == 0;
      top.push_back(full || upper);
      bottom.push_back(full || lower);
      i += (full || upper || lower) ? 3 : 1;
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  if (rows.empty()) return {};
  QImage image(static_cast<int>(rows[0].size()) * scale, static_cast<int>(rows.size()) * scale,
               QImage::Format_Grayscale8);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.scanLine(y)[x] = rows[y / scale][x / scale] ? 0 : 255;
  return image;
}

TEST(QrCodeDecode, PairingCodesAndLongTextsScanBack) {
  if (!haveDecoder()) GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps adds zbar-tools)";
  QTemporaryDir dir;
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  const std::string texts[] = {
      "corvidale://pair?service=Corvidale-1A2B3C4D&key=" + key,
      "corvidale://usb?host=172.20.10.2&port=49152&key=" + key,
      "corvidale://remote#" + key + "." + key,
      std::string(1200, 'x'),  // version 25 or so: alignment patterns and version blocks
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::optional<QrCode> qr = QrCode::encode(text);
    ASSERT_TRUE(qr);
    // Scaled by 6 as the sharing window draws it, with a quiet zone the decoder needs.
    EXPECT_EQ(decode(qr->image(6, 4), dir), text);
  }
}

TEST(QrCodeDecode, ThePairingPanelsPictureScansAtEveryDensity) {
  if (!haveDecoder()) GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps adds zbar-tools)";
  QTemporaryDir dir;
  const std::string text = "corvidale://pair?service=Corvidale-1A2B3C4D&key=0123456789ABCDEF0123456789ABCDEF";
  for (double ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    const std::optional<QImage> picture = pairingImage(text, ratio);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), static_cast<int>(142 * ratio + 0.5));
    // On the panel's near-white, as the window shows it.
    QImage onPanel(picture->width() + 40, picture->height() + 40, QImage::Format_RGB32);
    onPanel.fill(QColor::fromRgbF(0.98, 0.984, 0.996));
    QPainter painter(&onPanel);
    painter.drawImage(QPoint(20, 20), *picture);
    painter.end();
    EXPECT_EQ(decode(onPanel, dir), text);
  }
  EXPECT_FALSE(pairingImage(std::string(3000, 'x'))) << "too long for any QR code";
}

TEST(QrCodeDecode, TheTerminalRenderingScans) {
  if (!haveDecoder()) GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps adds zbar-tools)";
  QTemporaryDir dir;
  const std::string text = "corvidale://pair?service=Corvidale-1A2B3C4D&key=0123456789ABCDEF0123456789ABCDEF";
  const std::optional<QrCode> qr = QrCode::encode(text);
  ASSERT_TRUE(qr);
  const QImage image = imageOfTerminalText(qr->terminalText(4, QrCode::Palette::darkOnLight), 4);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(decode(image, dir), text);
}

}  // namespace
}  // namespace tessline::ui
