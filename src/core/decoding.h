// Turns the bytes of an input file into UTF-16 text.
//
// The encoding comes from the byte-order mark:
//   EF BB BF  UTF-8, strict: any ill-formed sequence gives an empty text (no error)
//   FF FE     UTF-16LE, FE FF UTF-16BE: one code unit per byte pair, an odd last byte ignored
//   other     the fallback character set (see FallbackCharset)
// A mark counts only when all of its bytes are present. Decoding never throws, except
// std::bad_alloc.

#ifndef WORDCOUNT_CORE_DECODING_H_
#define WORDCOUNT_CORE_DECODING_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wordcount {

// The character set used for text without a byte-order mark: "UTF-8" when the LC_CTYPE locale of
// the process is C, POSIX or uses UTF-8, otherwise the locale's codeset (nl_langinfo(CODESET)).
std::string FallbackCharset();

// Decodes `bytes` as described above. Without a mark, `fallback_charset` decides: "UTF-8" (in any
// spelling ICU accepts) decodes leniently, each ill-formed sequence becoming one U+FFFD per maximal
// subpart; any other name is decoded by ICU's converter of that name with undefined bytes becoming
// U+FFFD. An unknown name is treated as UTF-8. The result is the whole decoded text, NULs included.
std::u16string DecodeText(std::span<const std::byte> bytes, std::string_view fallback_charset);

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_DECODING_H_
