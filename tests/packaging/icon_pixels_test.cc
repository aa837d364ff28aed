// The bitmap images of the Windows icon must show the same pixels as the committed renders,
// so that Windows and Linux show one picture.
#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include <string>

#include "file_bytes.h"

namespace {

using packaging_test::ReadFile;
using packaging_test::U16;
using packaging_test::U32;
using packaging_test::U8;

TEST(IconPixels, EachBitmapMatchesItsRenderAndMasksExactlyTheTransparentPixels) {
  const std::string ico = ReadFile(WORDCOUNT_ICO_FILE);
  const size_t count = U16(ico, 4);
  int bitmaps = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    // The directory's size byte cannot hold 256 and stores 0 for it.
    const int size = U8(ico, entry) == 0 ? 256 : static_cast<int>(U8(ico, entry));
    const size_t at = U32(ico, entry + 12);
    // A DIB starts with its header length, 40, whereas a PNG starts with its signature.
    if (U32(ico, at) != 40) continue;  // the PNG image is compared byte for byte elsewhere
    ++bitmaps;
    SCOPED_TRACE("size " + std::to_string(size));
    const QString render =
        QString::fromUtf8(WORDCOUNT_ICONS_DIR) + QStringLiteral("/wordcount-%1.png").arg(size);
    QImage expected(render);
    ASSERT_FALSE(expected.isNull()) << render.toStdString();
    // One fixed format with plain 8-bit channels, however the PNG was stored.
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.width(), size);

    const size_t pixels = at + 40;
    // The mask follows the last colour row. Its own rows are padded to four bytes, hence the
    // separate stride.
    const size_t mask = pixels + size_t(size) * size * 4;
    const size_t mask_stride = (size + 31) / 32 * 4;
    int mismatches = 0;
    for (int y = 0; y < size; ++y) {
      // For size 16, the top row y = 0 is stored as row 15, in the colour data and in the mask.
      const int row = size - 1 - y;  // DIB rows run bottom-up
      for (int x = 0; x < size; ++x) {
        // Each pixel is stored as blue, green, red, alpha.
        const size_t p = pixels + (size_t(row) * size + x) * 4;
        const QRgb want = expected.pixel(x, y);
        const bool same =
            U8(ico, p) == uint32_t(qBlue(want)) && U8(ico, p + 1) == uint32_t(qGreen(want)) &&
            U8(ico, p + 2) == uint32_t(qRed(want)) && U8(ico, p + 3) == uint32_t(qAlpha(want));
        // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1.
        const bool masked = U8(ico, mask + row * mask_stride + x / 8) & (0x80 >> (x % 8));
        // Counted, so that a stale icon gives one failure per size and not one per pixel.
        if (!same || masked != (qAlpha(want) == 0)) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << "wordcount.ico is older than the renders";
  }
  // Without this, a file whose bitmaps were all skipped would pass with nothing compared.
  EXPECT_EQ(bitmaps, 4);
}

}  // namespace
