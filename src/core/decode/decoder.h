// Turning an input's bytes into UTF-16 text, a block at a time (internal to the core).
//
// The encoding comes from the byte-order mark:
//   EF BB BF  UTF-8, strict: any ill-formed sequence, anywhere, empties the whole text
//   FF FE     UTF-16LE, FE FF UTF-16BE: one code unit per byte pair, an odd last byte ignored
//   other     the fallback character set (FallbackCharset()): UTF-8, leniently (one U+FFFD per
//             maximal subpart of an ill-formed sequence, as ICU's converters do), or ICU's
//             converter of that name, with every byte sequence it does not define as U+FFFD
// A mark counts only when all of its bytes are present. The blocks decode to exactly the code
// units that decoding the whole input at once would give, wherever they are cut.
//
// UTF-8 is decoded by the core's own decoder (utf8_decode.h), the rest by ICU.
//
// A StreamDecoder belongs to the one thread that feeds it; the functions may be called from any
// thread.

#ifndef WORDCOUNT_DECODE_DECODER_H_
#define WORDCOUNT_DECODE_DECODER_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decode/unit_buffer.h"

struct UConverter;

namespace wordcount::internal {

// The character set used for text without a byte-order mark: "UTF-8" when the LC_CTYPE locale of
// the process is C, POSIX or uses UTF-8, otherwise the locale's codeset (nl_langinfo(CODESET)).
std::string FallbackCharset();

enum class Encoding {
  kUtf8Strict,   // after the UTF-8 mark
  kUtf8Lenient,  // no mark, a UTF-8 fallback (or one that ICU does not know)
  kUtf16Le,
  kUtf16Be,
  kCharset,  // no mark: ICU's converter of the fallback character set
};

struct ConverterCloser {
  void operator()(UConverter* converter) const;
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

struct DetectedEncoding {
  Encoding encoding;
  std::size_t mark_bytes;  // to skip before the text
  Converter converter;     // for kCharset, opened once per input
};

// Whether `bytes` are the start of a byte-order mark, so that DetectEncoding() needs more of them
// to tell. Never fails.
bool CouldStartMark(std::span<const unsigned char> bytes) noexcept;

// `first` holds the first three bytes of the input, or all of it when it is shorter. Throws
// std::bad_alloc.
DetectedEncoding DetectEncoding(std::span<const unsigned char> first,
                                std::string_view fallback_charset);

// True when the text can be cut right after any code unit that is an ASCII delimiter, found
// without decoding: after such a byte (UTF-8) or such an aligned byte pair (UTF-16) every
// decoding starts afresh.
inline bool CanCutAtDelimiters(Encoding encoding) { return encoding != Encoding::kCharset; }

class StreamDecoder {
 public:
  // Decodes in `encoding`; a kCharset decoding takes `converter` over. Throws std::bad_alloc.
  StreamDecoder(Encoding encoding, Converter converter);
  StreamDecoder(StreamDecoder&&) noexcept = default;
  StreamDecoder& operator=(StreamDecoder&&) noexcept = default;

  // Decodes in[0, n), the next bytes of the text, and appends the code units to `out`. Returns
  // how many bytes it used; the rest (at most 3: the start of a UTF-8 sequence that the next
  // bytes may finish, or the odd byte of UTF-16) must come again at the front of the next call.
  // With `last` no more bytes follow and all are used. Throws std::bad_alloc.
  std::size_t Decode(const unsigned char* in, std::size_t n, bool last, UnitBuffer& out);

  // The decoding failed: strict UTF-8 met an ill-formed sequence, or ICU's converter reported
  // an error. The whole text is then empty, and Decode() decodes nothing more.
  bool failed() const { return failed_; }

  // How many of the code units that the last Decode() appended are the bytes it was given, one
  // to one from the first: its bytes up to the first that is not ASCII.
  std::size_t ascii_units() const { return ascii_units_; }

 private:
  Encoding encoding_;
  Converter converter_;
  bool failed_ = false;
  std::size_t ascii_units_ = 0;
};

// The whole of `bytes` decoded as above, NULs included: one StreamDecoder over one block. For
// the tests and the fuzz target, which hold it against models of their own.
std::u16string DecodeText(std::span<const unsigned char> bytes, std::string_view fallback_charset);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_DECODE_DECODER_H_
