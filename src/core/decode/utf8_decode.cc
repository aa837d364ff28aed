#include "decode/utf8_decode.h"

#include <algorithm>
#include <cstdint>

#include "base/cpu.h"
#include "decode/ascii_run.h"
#include "decode/ascii_run_avx2.h"
#include "decode/ascii_run_sse2.h"

namespace wordcount::internal {
namespace {

// The kernel that widens the runs of ASCII: SSE2 wherever the code is built for it.
[[gnu::always_inline]] inline std::size_t WidenAscii(const unsigned char* in, std::size_t n,
                                                     char16_t* out) {
#if defined(__SSE2__)
  return WidenAsciiSse2(in, n, out);
#else
  return WidenAsciiPortable(in, n, out);
#endif
}

// The first run of ASCII, which in a block of a text in a Latin script is mostly long, and in
// English mostly the whole block: 32 bytes at a time where the processor can.
std::size_t WidenFirstRun(const unsigned char* in, std::size_t n, char16_t* out) {
#if defined(WORDCOUNT_AVX2_KERNELS)
  if (HasAvx2()) return WidenAsciiAvx2(in, n, out);
#endif
  return WidenAscii(in, n, out);
}

}  // namespace

// One loop over the bytes, kept whole so that the positions stay in registers between the runs
// of ASCII and the sequences between them.
std::optional<std::size_t> DecodeUtf8(const unsigned char* in, std::size_t n, char16_t* out,
                                      bool strict, std::size_t* ascii) {
  std::size_t i = WidenFirstRun(in, n, out);
  std::size_t o = i;
  std::size_t first_wide = n;  // the first byte that is not ASCII
  while (i < n) {
    // Runs of ASCII are most of a typical book.
    const std::size_t run = WidenAscii(in + i, n - i, out + o);
    i += run;
    o += run;
    if (i == n) break;
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      out[o++] = lead;
      ++i;
      continue;
    }
    first_wide = std::min(first_wide, i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      length = 0;
    }
    std::size_t valid = 1;  // bytes that fit the sequence so far
    if (length != 0 && i + 1 < n && in[i + 1] >= low && in[i + 1] <= high) {
      valid = 2;
      while (valid < length && i + valid < n && (in[i + valid] & 0xC0) == 0x80) ++valid;
    }
    if (valid != length) {
      if (strict) return std::nullopt;
      out[o++] = kReplacement;
      i += valid;
      continue;
    }
    std::uint32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (in[i + k] & 0x3F);
    if (cp >= 0x10000) {
      out[o++] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
    i += length;
  }
  if (ascii != nullptr) *ascii = first_wide;
  return o;
}

// A continuation byte never joins a sequence from further back than three bytes.
std::size_t Utf8Cut(const unsigned char* in, std::size_t n) {
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, n); ++k) {
    const unsigned char byte = in[n - k];
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return k < needs ? n - k : n;
  }
  return n;
}

}  // namespace wordcount::internal
