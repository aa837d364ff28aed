// The core's own UTF-8 decoding, strict or lenient, and where a block of UTF-8 bytes can be cut
// (internal to the core).
//
// UTF-8 is decoded here rather than by ICU's converter: runs of ASCII, most of any text, are
// widened whole (ascii_run.h), straight into the block that the word scan reads
// (bench/core_bench.cc races it against ICU). Plain functions of their arguments: any thread.

#ifndef WORDCOUNT_DECODE_UTF8_DECODE_H_
#define WORDCOUNT_DECODE_UTF8_DECODE_H_

#include <cstddef>
#include <optional>

namespace wordcount::internal {

// U+FFFD REPLACEMENT CHARACTER, which stands for what cannot be decoded, and for a code unit
// that cannot be encoded.
inline constexpr char16_t kReplacement = 0xFFFD;

// Decodes the UTF-8 in[0, n) to `out`, which has room for n code units (a byte never makes more
// than one), and returns how many it wrote. Strict decoding returns nothing at the first
// ill-formed sequence; lenient decoding writes one U+FFFD for each maximal subpart of an
// ill-formed sequence, as ICU's converters do. `ascii`, when given, is set to the position of
// the first byte that is not ASCII (n when there is none): the code units up to it are its
// bytes, one to one. Never throws.
std::optional<std::size_t> DecodeUtf8(const unsigned char* in, std::size_t n, char16_t* out,
                                      bool strict, std::size_t* ascii = nullptr);

// Where to cut the UTF-8 in[0, n) so that the part before the cut decodes as it would within
// the whole: before the last lead byte, when it is among the last three bytes and the bytes
// after it are fewer than its sequence needs (only then can the next block still change how it
// decodes). Never throws.
std::size_t Utf8Cut(const unsigned char* in, std::size_t n);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_DECODE_UTF8_DECODE_H_
