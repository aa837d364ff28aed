/*
 * Turns the bytes of an input into UTF-16 code units. A leading byte order mark, or failing that
 * the name of a fallback character set, picks the encoding; a StreamDecoder then appends what it
 * decodes to a UnitBuffer, one piece of input at a time. Its Decode() returns how many bytes it
 * used, and the rest must be passed in again ahead of the bytes that follow. A failure sticks to
 * the decoder and is read through failed(), not from the returned count. DecodeText() runs the
 * same steps over a whole text at once.
 */
#include "decode/decoder.h"

#include <langinfo.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "decode/utf8_decode.h"

namespace wordcount::internal {
namespace {

// Surrogates are copied without checking that they pair up. The bytes 41 00 give 0x0041 in
// little-endian order and 0x4100 in big-endian order.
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
  // ICU enters the callback with a failure already in *error. Unless that is cleared first, this
  // call writes nothing and the conversion stops at the bad sequence.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

Converter OpenConverter(std::string_view charset) {
  // A string_view need not end in a NUL, which ucnv_open() relies on, hence the copy.
  const std::string name(charset);
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  ucnv_setToUCallBack(converter.get(), SubstituteReplacement, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

// ICU's comparison ignores case, hyphens and underscores, so "utf8" and "UTF_8" match too.
bool IsUtf8(std::string_view charset) {
  const std::string name(charset);
  return ucnv_compareNames(name.c_str(), "UTF-8") == 0;
}

}  // namespace

void ConverterCloser::operator()(UConverter* converter) const { ucnv_close(converter); }

// Passing nullptr only queries the locale. A program that has never set one is in "C", and so gets
// UTF-8 here rather than the ASCII codeset that such a locale may name.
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

// True for no bytes at all, for EF BB and for a complete mark; false once a byte differs or the
// bytes run past the mark, as with FF FE 41.
bool CouldStartMark(std::span<const unsigned char> bytes) noexcept {
  using Mark = std::span<const unsigned char>;
  for (const Mark mark : {Mark(kUtf8Mark), Mark(kUtf16LeMark), Mark(kUtf16BeMark)}) {
    if (bytes.size() <= mark.size() && Marked(bytes, mark, false)) return true;
  }
  return false;
}

// A mark wins over the fallback, and only a whole one counts: EF BB alone goes to the fallback.
// The caller skips the mark's bytes itself, by the count returned.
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
  // Refused here because Decode() hands the converter to ICU without looking at it again.
  if (encoding_ == Encoding::kCharset && !converter_) throw std::bad_alloc();
}

std::size_t StreamDecoder::Decode(const unsigned char* in, std::size_t n, bool last,
                                  UnitBuffer& out) {
  // Describes the latest call only, so the other encodings and a failed decoder leave it at 0.
  ascii_units_ = 0;
  if (failed_) return n;
  switch (encoding_) {
    case Encoding::kUtf8Strict:
    case Encoding::kUtf8Lenient: {
      // Before the last piece, bytes from the cut on are left unused for the next call; in the
      // last piece there is nothing to wait for.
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
      // With n = 7, three units are written and 6 is returned, so the seventh byte comes back as
      // the first half of the next unit.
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
        // ICU has moved `source` past what it converted, so the next turn goes on from there,
        // behind the units just committed, with twice the room.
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
  // A u16string must not be built from a null pointer, even with size 0.
  return std::u16string(units.data() == nullptr ? u"" : units.data(), units.size());
}

}  // namespace wordcount::internal
