// In-place decoding shared by DecodeText() and LoadWords() (internal to the core).

#ifndef WORDCOUNT_CORE_INTERNAL_DECODED_TEXT_H_
#define WORDCOUNT_CORE_INTERNAL_DECODED_TEXT_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace wordcount {

// `size` code units followed by WordList::kPadding or more initialised ones, as a WordList takes.
struct DecodedText {
  std::unique_ptr<char16_t[]> units;
  std::size_t size = 0;
};

// A block for DecodeInPlace(): byte_count + WordList::kPadding code units, the padding zeroed.
std::unique_ptr<char16_t[]> NewDecodingBuffer(std::size_t byte_count);

// Decodes `byte_count` bytes that are stored from byte offset `byte_count` on in `buffer`, a
// block from NewDecodingBuffer(byte_count). UTF-8 and UTF-16 are decoded into the front of the
// same block: a file then needs twice its size in memory, not three times. Other character sets
// get a block of their own.
DecodedText DecodeInPlace(std::unique_ptr<char16_t[]> buffer, std::size_t byte_count,
                          std::string_view fallback_charset);

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_INTERNAL_DECODED_TEXT_H_
