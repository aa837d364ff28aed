// Decoding an input a block at a time (internal to the core).
//
// The encoding comes from the first bytes of the input as DecodeText() reads them; the blocks
// that follow decode to exactly the code units that decoding the whole input at once would
// give, wherever the blocks are cut.

#ifndef WORDCOUNT_CORE_INTERNAL_STREAM_DECODER_H_
#define WORDCOUNT_CORE_INTERNAL_STREAM_DECODER_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/internal/unit_buffer.h"

struct UConverter;

namespace wordcount::internal {

enum class Encoding {
  kUtf8Strict,   // after the UTF-8 mark: any ill-formed sequence empties the whole text
  kUtf8Lenient,  // no mark, UTF-8 locale: one U+FFFD per maximal subpart
  kUtf16Le,
  kUtf16Be,
  kCharset,  // no mark: ICU's converter of the locale's character set
};

struct DetectedEncoding {
  Encoding encoding;
  std::size_t mark_bytes;  // to skip before the text
  std::string charset;     // for kCharset
};

// `first` holds the first three bytes of the input, or all of it when it is shorter.
DetectedEncoding DetectEncoding(std::span<const unsigned char> first,
                                std::string_view fallback_charset);

// True when the text can be cut right after any code unit that is an ASCII delimiter, found
// without decoding: after such a byte (UTF-8) or such an aligned byte pair (UTF-16) every
// decoding starts afresh.
inline bool CanCutAtDelimiters(Encoding encoding) { return encoding != Encoding::kCharset; }

class StreamDecoder {
 public:
  // Throws std::bad_alloc.
  explicit StreamDecoder(const DetectedEncoding& detected);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes in[0, n), the next bytes of the text, and appends the code units to `out`. Returns
  // how many bytes it used; the rest (at most 4, an unfinished sequence) must come again at the
  // front of the next call. With `last` no more bytes follow and all are used. After failed()
  // it decodes nothing. Throws std::bad_alloc.
  std::size_t Decode(const unsigned char* in, std::size_t n, bool last, UnitBuffer& out);

  // A strict decoding met an ill-formed sequence: the whole text is empty.
  bool failed() const { return failed_; }

 private:
  struct ConverterCloser {
    void operator()(UConverter* converter) const;
  };

  Encoding encoding_;
  std::unique_ptr<UConverter, ConverterCloser> converter_;
  bool failed_ = false;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_CORE_INTERNAL_STREAM_DECODER_H_
