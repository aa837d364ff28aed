// Between the UTF-16 of words and the UTF-8 that front ends read and print.
//
// Plain functions of their arguments: they may be called from any thread.

#ifndef WORDCOUNT_UTF8_H_
#define WORDCOUNT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wordcount {

// Appends `utf8` to `out` as UTF-16 when it is well-formed UTF-8, by the same strict decoding as
// a text after the UTF-8 byte-order mark; at an ill-formed sequence returns false and leaves
// `out` as it was. Throws std::bad_alloc.
bool AppendUtf16(std::string_view utf8, std::u16string& out);

// The number of bytes WriteUtf8() writes for `text`. Never throws.
std::size_t Utf8Size(std::u16string_view text);

// Writes `text` as UTF-8 at `out`, each code unit that is not part of a surrogate pair as
// U+FFFD, and returns the end of what it wrote: Utf8Size(text) bytes. Never throws.
char* WriteUtf8(std::u16string_view text, char* out);

}  // namespace wordcount

#endif  // WORDCOUNT_UTF8_H_
