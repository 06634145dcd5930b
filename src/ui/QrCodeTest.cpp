/*
 * Checks the encoder's choice of version and compares each renderer with the matrix, module by
 * module. The terminal text is verified in two ways: readBack parses the block glyphs into rows
 * for the two plain palettes, while the ANSI test walks the string with a byte cursor and expects
 * exact sequences. The finder pattern test ties isDark itself to the known shape of a QR code,
 * since the renderer tests take its answers as the truth.
 */
#include "ui/QrCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessline::ui {
namespace {

// The terminal rendering read back into module rows, for the lightOnDark and darkOnLight
// palettes: true where a module is dark.
std::vector<std::vector<bool>> readBack(const std::string& text, bool glyphIsLight) {
  std::vector<std::vector<bool>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every line ends in a newline";
    // EXPECT_NE does not stop the function. Without this break, npos + 1 would wrap to 0 and the
    // loop would start over for ever.
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    std::vector<bool> top, bottom;
    for (std::size_t i = 0; i < line.size();) {
      bool inkTop = false, inkBottom = false;
      // Each block glyph is three bytes in UTF-8, so the index moves by 3 for a glyph and by 1 for
      // a blank.
      if (line.compare(i, 3, "█") == 0) {
        inkTop = inkBottom = true;
        i += 3;
      } else if (line.compare(i, 3, "▀") == 0) {
        inkTop = true;
        i += 3;
      } else if (line.compare(i, 3, "▄") == 0) {
        inkBottom = true;
        i += 3;
      } else {
        EXPECT_EQ(line[i], ' ');
        ++i;
      }
      // With light glyphs the ink is inverted: a blank cell reads back as two dark modules, a full
      // block as two light ones.
      top.push_back(glyphIsLight ? !inkTop : inkTop);
      bottom.push_back(glyphIsLight ? !inkBottom : inkBottom);
    }
    rows.push_back(top);
    rows.push_back(bottom);
    start = end + 1;
  }
  return rows;
}

TEST(QrCode, PicksTheSmallestVersionAtLevelMInByteMode) {
  // Byte-mode capacities at level M: version 1 holds 14 bytes, 2 holds 26, 5 holds 84, 40 2331.
  // Digits would fit far more in numeric mode: the version proves byte mode.
  struct Case {
    std::size_t bytes;
    char fill;
    int version;
  };
  // The pairs 14 and 15, 26 and 27, 84 and 85 sit on both sides of a capacity limit, so an error
  // of one byte shows up as a wrong version.
  const Case cases[] = {{1, 'a', 1},   {14, 'a', 1},  {15, 'a', 2},   {26, '7', 2},    {27, '7', 3},
                        {84, 'A', 5},  {85, 'A', 6},  {2331, 'x', 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::optional<QrCode> code = QrCode::encode(std::string(c.bytes, c.fill));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->version(), c.version);
    EXPECT_EQ(code->size(), 17 + 4 * c.version);
  }
  EXPECT_FALSE(QrCode::encode(std::string(2332, 'x')));
}

TEST(QrCode, APairingCodeFitsVersionFive) {
  const std::string code = "corvidale://pair?service=Corvidale-1A2B3C4D&key=0123456789ABCDEF0123456789ABCDEF";
  // Pins the length the test depends on: 80 bytes lie within the 84 of version 5, whose side is 17
  // + 4 × 5 = 37.
  ASSERT_EQ(code.size(), 80u);
  const std::optional<QrCode> qr = QrCode::encode(code);
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->version(), 5);
  EXPECT_EQ(qr->size(), 37);
}

TEST(QrCode, FinderPatternsSitInThreeCorners) {
  const std::optional<QrCode> qr = QrCode::encode("corvidale://usb?host=172.20.10.2&port=49152&key=K");
  ASSERT_TRUE(qr);
  const int n = qr->size();
  // Each finder is a dark 7×7 ring, a light ring, a dark 3×3 core; a light separator follows.
  auto finderAt = [&](int left, int top) {
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
        const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        // Light modules must match too, so a solid dark square would not pass as a finder.
        if (qr->isDark(left + x, top + y) != (ring || core)) return false;
      }
    return true;
  };
  EXPECT_TRUE(finderAt(0, 0));
  EXPECT_TRUE(finderAt(n - 7, 0));
  EXPECT_TRUE(finderAt(0, n - 7));
  // The fourth corner has no finder, which also shows that the helper can answer false.
  EXPECT_FALSE(finderAt(n - 7, n - 7));
  // Column 7 is the separator beside the top left finder; the next two points lie just outside the
  // matrix, where the answer must be light.
  EXPECT_FALSE(qr->isDark(7, 0));
  EXPECT_FALSE(qr->isDark(-1, 0));
  EXPECT_FALSE(qr->isDark(0, n));
}

TEST(QrCode, TerminalTextIsTheMatrixWithItsQuietZone) {
  const std::optional<QrCode> qr = QrCode::encode("corvidale://pair?service=Corvidale-1A2B3C4D&key=K");
  ASSERT_TRUE(qr);
  for (const bool glyphIsLight : {true, false}) {
    // Zero and odd widths matter: with 1, the matrix starts on the lower half of the first line
    // instead of the upper.
    for (const int quiet : {0, 1, 4}) {
      SCOPED_TRACE(testing::Message() << "light glyphs " << glyphIsLight << ", quiet zone " << quiet);
      const std::string text = qr->terminalText(
          quiet, glyphIsLight ? QrCode::Palette::lightOnDark : QrCode::Palette::darkOnLight);
      const std::vector<std::vector<bool>> rows = readBack(text, glyphIsLight);
      const int side = qr->size() + 2 * quiet;
      // Two module rows per line; the odd last row is paired with a light one.
      ASSERT_EQ(rows.size(), static_cast<std::size_t>((side + 1) / 2 * 2));
      // A side of 33 reads back as 34 rows. The extra one maps to a row beyond the matrix, where
      // isDark is false, so the padding is checked to be light.
      for (std::size_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(rows[y].size(), static_cast<std::size_t>(side)) << "row " << y;
        for (int x = 0; x < side; ++x)
          ASSERT_EQ(rows[y][x], qr->isDark(x - quiet, static_cast<int>(y) - quiet)) << x << "," << y;
      }
    }
  }
}

TEST(QrCode, AnsiColoursPaintBothHalvesOfEveryCell) {
  const std::optional<QrCode> qr = QrCode::encode("corvidale://usb?host=172.20.10.2&port=1&key=K");
  ASSERT_TRUE(qr);
  const int quiet = 1;
  const std::string text = qr->terminalText(quiet, QrCode::Palette::ansiColours);
  const std::string dark = "\x1b[30m", light = "\x1b[97m", darkBack = "\x1b[40m", lightBack = "\x1b[107m";
  std::size_t at = 0;
  for (int y = -quiet; y < qr->size() + quiet; y += 2) {
    for (int x = -quiet; x < qr->size() + quiet; ++x) {
      const std::string& fore = qr->isDark(x, y) ? dark : light;
      // On the last line y + 1 lies beyond the quiet zone; isDark gives light there, as the
      // renderer does.
      const std::string& back = qr->isDark(x, y + 1) ? darkBack : lightBack;
      // The 3 is the byte length of the half block, which must follow both colour codes in every
      // cell.
      ASSERT_EQ(text.compare(at, fore.size() + back.size() + 3, fore + back + "▀"), 0) << x << "," << y;
      at += fore.size() + back.size() + 3;
    }
    // The colours end with the line, so a scroll or a prompt after it is not painted.
    ASSERT_EQ(text.compare(at, 5, "\x1b[0m\n"), 0) << "line " << y;
    // Four bytes of reset sequence and the newline.
    at += 5;
  }
  // The cursor must end exactly at the end of the text, so extra output after the last line fails.
  EXPECT_EQ(at, text.size());
}

TEST(QrCode, ImageScalesEachModuleAndAddsTheQuietZone) {
  const std::optional<QrCode> qr = QrCode::encode("corvidale://pair?service=S&key=K");
  ASSERT_TRUE(qr);
  const QImage image = qr->image(6, 4);
  // The quiet zone adds 4 modules on each side, 8 in all: a matrix of 29 gives (29 + 8) × 6 = 222
  // pixels.
  const int side = (qr->size() + 8) * 6;
  ASSERT_EQ(image.width(), side);
  ASSERT_EQ(image.height(), side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      ASSERT_EQ(qGray(image.pixel(x, y)) == 0, qr->isDark(x / 6 - 4, y / 6 - 4)) << x << "," << y;
  // A scale below 1 yields a null image rather than one without pixels to draw.
  EXPECT_TRUE(qr->image(0).isNull());
}

}  // namespace
}  // namespace tessline::ui
