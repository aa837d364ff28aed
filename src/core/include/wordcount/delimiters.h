// The delimiters that cut a text into words: the one definition of the set. The core's vector
// scan works its ranges out from it when it is built, and the tests hold the scan to it code
// unit by code unit. A plain function: any thread.

#ifndef WORDCOUNT_DELIMITERS_H_
#define WORDCOUNT_DELIMITERS_H_

#include <cstdint>

namespace wordcount {

// True for the 60 delimiters: the control characters U+0000 to U+001F, space and ! " # $ % & ' ( )
// * + , - . /, the digit 0, : ; ? @ [ \ ] ^ _ ` and the small letter a. Code units above 0xFF never
// delimit.
constexpr bool IsDelimiter(char16_t c) {
  constexpr std::uint8_t kBitmap[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                        0x8C, 0x01, 0x00, 0x00, 0xF8, 0x03};
  return c <= 0xFF && (kBitmap[c >> 3] >> (c & 7) & 1) != 0;
}

}  // namespace wordcount

#endif  // WORDCOUNT_DELIMITERS_H_
