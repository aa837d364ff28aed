#include "decode/decoder.h"
#include "wordcount/utf8.h"

#include <langinfo.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WORDCOUNT_DECODE_AVX2 1
#endif
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace wordcount::internal {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

#if defined(WORDCOUNT_DECODE_AVX2)
// Widens the ASCII bytes from `in` on, 32 at a time, while there are 32 of them; returns how
// many it widened. Like DecodeUtf8(), it writes no code unit before its byte has been read.
[[gnu::target("avx2")]] std::size_t AsciiRunAvx2(const unsigned char* in, std::size_t n,
                                                 char16_t* out) {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (_mm256_movemask_epi8(block) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(block)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(block, 1)));
  }
  return i;
}
#endif

// DecodeUtf8() from in[start], the bytes before it being ASCII and widened already.
std::optional<std::size_t> DecodeUtf8From(const unsigned char* in, std::size_t n, char16_t* out,
                                          bool strict, std::size_t start, std::size_t* ascii) {
  std::size_t i = start;
  std::size_t o = start;
  std::size_t first_wide = n;  // the first byte that is not ASCII
  while (i < n) {
    // Runs of ASCII are most of a typical book: take them sixteen or eight bytes at a time. The
    // code units written never reach past the bytes already read (see DecodeUtf8()).
#if defined(__SSE2__)
    while (n - i >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (_mm_movemask_epi8(block) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(block, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(block, zero));
      i += 16;
      o += 16;
    }
#endif
    while (n - i >= 8) {
      std::uint64_t block;
      std::memcpy(&block, in + i, 8);
      if (block & 0x8080808080808080u) break;
      for (int k = 0; k < 8; ++k) out[o + k] = in[i + k];
      i += 8;
      o += 8;
    }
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

// Decodes UTF-8 from `in` to `out`, which may be the same memory as long as `out` starts at least
// `n` bytes before `in`: no code unit is written before the bytes it comes from have been read.
// Strict decoding returns nothing at the first ill-formed sequence; lenient decoding writes one
// U+FFFD for each maximal subpart of an ill-formed sequence, as ICU's converters do. `ascii`, when
// given, is set to the position of the first byte that is not ASCII (n when there is none): the
// code units up to it are its bytes, one to one.
std::optional<std::size_t> DecodeUtf8(const unsigned char* in, std::size_t n, char16_t* out,
                                      bool strict, std::size_t* ascii = nullptr) {
#if defined(WORDCOUNT_DECODE_AVX2)
  // A block of a text in a Latin script mostly starts with a long run of ASCII, and in English
  // mostly is one.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return DecodeUtf8From(in, n, out, strict, AsciiRunAvx2(in, n, out), ascii);
#endif
  return DecodeUtf8From(in, n, out, strict, 0, ascii);
}

std::size_t DecodeUtf16(const unsigned char* in, std::size_t n, char16_t* out, bool big_endian) {
  const std::size_t units = n / 2;  // an odd last byte is ignored
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned first = in[2 * i], second = in[2 * i + 1];
    out[i] = static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return units;
}

// Every byte sequence that the character set does not define becomes U+FFFD (ICU's own
// substitution would give U+001A for some single-byte sets).
void SubstituteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  *error = U_ZERO_ERROR;
  const UChar replacement = kReplacement;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

Converter OpenConverter(std::string_view charset) {
  const std::string name(charset);
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  ucnv_setToUCallBack(converter.get(), SubstituteReplacement, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

bool IsUtf8(std::string_view charset) {
  const std::string name(charset);
  return ucnv_compareNames(name.c_str(), "UTF-8") == 0;
}

// Where to cut UTF-8 bytes so that the part before the cut decodes as it would within the
// whole: before the last lead byte, when it is among the last three bytes and the bytes after
// it are fewer than its sequence needs (only then can the next block still change how it
// decodes). A continuation byte never joins a sequence from further back than that.
std::size_t Utf8Cut(const unsigned char* in, std::size_t n) {
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, n); ++k) {
    const unsigned char byte = in[n - k];
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return k < needs ? n - k : n;
  }
  return n;
}

}  // namespace

void ConverterCloser::operator()(UConverter* converter) const { ucnv_close(converter); }

std::string FallbackCharset() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
    return "UTF-8";
  }
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && *codeset != '\0' ? codeset : "UTF-8";
}

namespace {
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
constexpr unsigned char kUtf16BeMark[] = {0xFE, 0xFF};

// Whether `bytes` begin with `mark`, or are all a start of it (`whole` false).
bool Marked(std::span<const unsigned char> bytes, std::span<const unsigned char> mark, bool whole) {
  if (bytes.size() < mark.size()) {
    return !whole && std::equal(bytes.begin(), bytes.end(), mark.begin());
  }
  return std::equal(mark.begin(), mark.end(), bytes.begin());
}
}  // namespace

bool CouldStartMark(std::span<const unsigned char> bytes) noexcept {
  using Mark = std::span<const unsigned char>;
  for (const Mark mark : {Mark(kUtf8Mark), Mark(kUtf16LeMark), Mark(kUtf16BeMark)}) {
    if (bytes.size() <= mark.size() && Marked(bytes, mark, false)) return true;
  }
  return false;
}

DetectedEncoding DetectEncoding(std::span<const unsigned char> first,
                                std::string_view fallback_charset) {
  if (Marked(first, kUtf8Mark, true)) return {Encoding::kUtf8Strict, 3, nullptr};
  if (Marked(first, kUtf16LeMark, true)) return {Encoding::kUtf16Le, 2, nullptr};
  if (Marked(first, kUtf16BeMark, true)) return {Encoding::kUtf16Be, 2, nullptr};
  if (IsUtf8(fallback_charset)) return {Encoding::kUtf8Lenient, 0, nullptr};
  // A character set that ICU does not know is read as UTF-8 rather than refused.
  Converter converter = OpenConverter(fallback_charset);
  if (!converter) return {Encoding::kUtf8Lenient, 0, nullptr};
  return {Encoding::kCharset, 0, std::move(converter)};
}

StreamDecoder::StreamDecoder(Encoding encoding, Converter converter)
    : encoding_(encoding), converter_(std::move(converter)) {
  if (encoding_ == Encoding::kCharset && !converter_) throw std::bad_alloc();
}

std::size_t StreamDecoder::Decode(const unsigned char* in, std::size_t n, bool last,
                                  UnitBuffer& out) {
  ascii_units_ = 0;
  if (failed_) return n;
  switch (encoding_) {
    case Encoding::kUtf8Strict:
    case Encoding::kUtf8Lenient: {
      const std::size_t used = last ? n : Utf8Cut(in, n);
      char16_t* target = out.Extend(used);
      const std::optional<std::size_t> units =
          DecodeUtf8(in, used, target, encoding_ == Encoding::kUtf8Strict, &ascii_units_);
      if (!units) {
        failed_ = true;
        return n;
      }
      out.Commit(*units);
      return used;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      out.Commit(DecodeUtf16(in, n, out.Extend(n / 2), encoding_ == Encoding::kUtf16Be));
      return last ? n : n & ~std::size_t{1};  // an odd last byte of the text is ignored
    }
    case Encoding::kCharset: {
      // ICU's converter keeps an unfinished sequence itself, so every byte is used.
      const char* source = reinterpret_cast<const char*>(in);
      const char* const source_end = source + n;
      std::size_t room = n + 16;
      for (;;) {
        UChar* const begin = reinterpret_cast<UChar*>(out.Extend(room));
        UChar* target = begin;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &target, begin + room, &source, source_end, nullptr, last,
                       &error);
        out.Commit(static_cast<std::size_t>(target - begin));
        if (error == U_BUFFER_OVERFLOW_ERROR) {
          room *= 2;
          continue;
        }
        if (error == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
        // A conversion that fails gives an empty text.
        if (U_FAILURE(error)) failed_ = true;
        break;
      }
      return n;
    }
  }
  return n;
}

std::u16string DecodeText(std::span<const unsigned char> bytes, std::string_view fallback_charset) {
  DetectedEncoding detected =
      DetectEncoding(bytes.first(std::min<std::size_t>(bytes.size(), 3)), fallback_charset);
  StreamDecoder decoder(detected.encoding, std::move(detected.converter));
  UnitBuffer units;
  const std::span<const unsigned char> text = bytes.subspan(detected.mark_bytes);
  decoder.Decode(text.data(), text.size(), /*last=*/true, units);
  if (decoder.failed()) return {};
  return std::u16string(units.data() == nullptr ? u"" : units.data(), units.size());
}

}  // namespace wordcount::internal

namespace wordcount {

bool AppendUtf16(std::string_view utf8, std::u16string& out) {
  const std::size_t size = out.size();
  // A UTF-8 byte never makes more than one UTF-16 code unit.
  out.resize(size + utf8.size());
  const std::optional<std::size_t> units =
      internal::DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                           out.data() + size, /*strict=*/true);
  out.resize(size + units.value_or(0));
  return units.has_value();
}

}  // namespace wordcount
