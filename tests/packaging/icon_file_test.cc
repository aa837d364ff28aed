// The Windows icon group and the PNG renders that the window and the desktop use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"

namespace {

using packaging_test::I32;
using packaging_test::kPngSignature;
using packaging_test::ReadFile;
using packaging_test::ReadPngHeader;
using packaging_test::U16;
using packaging_test::U32;
using packaging_test::U8;

// The order the icon group must list its images in.
const std::vector<int> kIcoSizes = {256, 48, 32, 24, 16};

// Both the render test and the comparison with the .ico build their paths here, so a size such as
// 48 names wordcount-48.png in the icons directory for both.
std::string IconRender(int size) {
  return std::string(WORDCOUNT_ICONS_DIR) + "/wordcount-" + std::to_string(size) + ".png";
}

TEST(IconRenders, AreSquareRgbaPngsOfTheirNamedSize) {
  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(IconRender(size));
    // Either helper throws on a missing or malformed file. That ends the whole test, so the sizes
    // after it go unchecked in that run.
    const auto header = ReadPngHeader(ReadFile(IconRender(size)));
    EXPECT_EQ(header.width, static_cast<uint32_t>(size));
    EXPECT_EQ(header.height, static_cast<uint32_t>(size));
    EXPECT_EQ(header.bit_depth, 8u);
    EXPECT_EQ(header.color_type, 6u) << "not RGBA";
  }
}

// Each test gets a fresh fixture and so its own copy of the .ico bytes. The accessors read
// straight from that copy and throw std::out_of_range if an entry lies past its end.
class IcoFile : public ::testing::Test {
 protected:
  void SetUp() override { ico_ = ReadFile(WORDCOUNT_ICO_FILE); }

  // Directory entries are 16 bytes each after the 6-byte ICONDIR.
  static size_t Entry(size_t index) { return 6 + 16 * index; }
  // Bytes 8 to 11 of an entry hold the image's length and bytes 12 to 15 its offset from the start
  // of the file. Entry 1 starts at byte 22, so these are read at 30 and 34.
  uint32_t ImageSize(size_t index) const { return U32(ico_, Entry(index) + 8); }
  uint32_t ImageOffset(size_t index) const { return U32(ico_, Entry(index) + 12); }

  std::string ico_;
};

TEST_F(IcoFile, DirectoryListsTheFiveImagesInOrder) {
  EXPECT_EQ(U16(ico_, 0), 0u) << "reserved";
  EXPECT_EQ(U16(ico_, 2), 1u) << "type 1 is an icon, 2 a cursor";
  // Fatal, because the loop below takes for granted that there is one entry for each expected
  // size.
  ASSERT_EQ(U16(ico_, 4), kIcoSizes.size());
  for (size_t i = 0; i < kIcoSizes.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // One byte holds the size, so 256 is written as 0.
    const uint32_t stored = kIcoSizes[i] % 256;
    EXPECT_EQ(U8(ico_, Entry(i)), stored) << "width";
    EXPECT_EQ(U8(ico_, Entry(i) + 1), stored) << "height";
    EXPECT_EQ(U8(ico_, Entry(i) + 2), 0u) << "palette size";
    EXPECT_EQ(U8(ico_, Entry(i) + 3), 0u) << "reserved";
    EXPECT_EQ(U16(ico_, Entry(i) + 4), 1u) << "planes";
    EXPECT_EQ(U16(ico_, Entry(i) + 6), 32u) << "bits per pixel";
  }
}

TEST_F(IcoFile, ImagesFollowTheDirectoryBackToBackUpToTheEndOfTheFile) {
  ASSERT_EQ(U16(ico_, 4), kIcoSizes.size());
  // The first image starts right after the directory: 6 + 16 * 5 = 86 for five entries.
  size_t expected_offset = Entry(kIcoSizes.size());
  for (size_t i = 0; i < kIcoSizes.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(ImageOffset(i), expected_offset);
    // Continues from the stored offset, not the expected one, so a single gap does not shift the
    // expectation for all later entries.
    expected_offset = ImageOffset(i) + static_cast<size_t>(ImageSize(i));
  }
  EXPECT_EQ(expected_offset, ico_.size());
}

TEST_F(IcoFile, LargestImageIsTheCommittedPngRender) {
  ASSERT_EQ(U16(ico_, 4), kIcoSizes.size());
  // substr() throws if the offset is past the end of the file, but cuts a length that is too long
  // down to what is there.
  const std::string image = ico_.substr(ImageOffset(0), ImageSize(0));
  ASSERT_EQ(image.compare(0, kPngSignature.size(), kPngSignature), 0) << "not stored as PNG";
  const auto header = ReadPngHeader(image);
  EXPECT_EQ(header.width, 256u);
  EXPECT_EQ(header.height, 256u);
  EXPECT_EQ(header.color_type, 6u);
  // A re-rendered icon with an .ico left stale would show different pictures per platform.
  EXPECT_TRUE(image == ReadFile(IconRender(256))) << "wordcount.ico is older than the renders";
}

TEST_F(IcoFile, SmallerImagesAreUncompressed32BitDibsWithAndMask) {
  ASSERT_EQ(U16(ico_, 4), kIcoSizes.size());
  // Starts at 1 because entry 0 is the PNG, which has no BITMAPINFOHEADER.
  for (size_t i = 1; i < kIcoSizes.size(); ++i) {
    const int size = kIcoSizes[i];
    SCOPED_TRACE("size " + std::to_string(size));
    const size_t at = ImageOffset(i);
    EXPECT_EQ(U32(ico_, at), 40u) << "BITMAPINFOHEADER size";
    EXPECT_EQ(I32(ico_, at + 4), size) << "biWidth";
    // The height counts the colour rows and the mask rows.
    EXPECT_EQ(I32(ico_, at + 8), 2 * size) << "biHeight";
    EXPECT_EQ(U16(ico_, at + 12), 1u) << "biPlanes";
    EXPECT_EQ(U16(ico_, at + 14), 32u) << "biBitCount";
    EXPECT_EQ(U32(ico_, at + 16), 0u) << "biCompression (BI_RGB)";
    // The mask has one bit per pixel, and its rows are padded to 32 bits: 4 bytes for a width of
    // 16, 24 or 32, and 8 for 48.
    const size_t mask_stride = (size + 31) / 32 * 4;
    // Header, four bytes per pixel, then the mask. For 48 this is 40 + 9216 + 384 = 9640.
    const size_t expected = 40 + size_t(size) * size * 4 + mask_stride * size;
    EXPECT_EQ(ImageSize(i), expected) << "colour data and AND mask";
  }
}

}  // namespace
