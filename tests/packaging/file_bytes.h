// Helpers for the packaging tests, which inspect files the build ships rather than code.
// Everything here is header-only and owns nothing beyond the values it returns.
#ifndef WORDCOUNT_TESTS_PACKAGING_FILE_BYTES_H_
#define WORDCOUNT_TESTS_PACKAGING_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace packaging_test {

// Returns the whole content of the file at `path`. Throws std::runtime_error when it cannot be
// opened or read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// Little- and big-endian readers over `bytes`. Throw std::out_of_range when the value would run
// past the end, so that a truncated file fails the test instead of reading garbage.
inline uint32_t ReadUnsigned(const std::string& bytes, size_t at, size_t width, bool big_endian) {
  if (at > bytes.size() || bytes.size() - at < width) {
    throw std::out_of_range("read past the end of the file at offset " + std::to_string(at));
  }
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t index = big_endian ? at + i : at + width - 1 - i;
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}
inline uint32_t U8(const std::string& b, size_t at) { return ReadUnsigned(b, at, 1, false); }
inline uint32_t U16(const std::string& b, size_t at) { return ReadUnsigned(b, at, 2, false); }
inline uint32_t U32(const std::string& b, size_t at) { return ReadUnsigned(b, at, 4, false); }
inline int32_t I32(const std::string& b, size_t at) {
  return static_cast<int32_t>(ReadUnsigned(b, at, 4, false));
}
inline uint32_t BigU32(const std::string& b, size_t at) { return ReadUnsigned(b, at, 4, true); }

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The fields of a PNG's IHDR chunk that the icons depend on.
struct PngHeader {
  uint32_t width;
  uint32_t height;
  uint32_t bit_depth;
  uint32_t color_type;  // 6 is RGBA
};

// Reads the IHDR of the PNG that starts at `at` in `bytes`. Throws std::runtime_error when the
// data there is not a PNG whose first chunk is IHDR.
inline PngHeader ReadPngHeader(const std::string& bytes, size_t at = 0) {
  if (bytes.compare(at, kPngSignature.size(), kPngSignature) != 0) {
    throw std::runtime_error("no PNG signature");
  }
  const size_t chunk = at + kPngSignature.size();
  if (BigU32(bytes, chunk) != 13 || bytes.compare(chunk + 4, 4, "IHDR") != 0) {
    throw std::runtime_error("first PNG chunk is not IHDR");
  }
  return {BigU32(bytes, chunk + 8), BigU32(bytes, chunk + 12), U8(bytes, chunk + 16),
          U8(bytes, chunk + 17)};
}

}  // namespace packaging_test

#endif  // WORDCOUNT_TESTS_PACKAGING_FILE_BYTES_H_
