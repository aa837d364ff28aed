#include "wordcount/utf8.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "decode/utf8_decode.h"

namespace wordcount {
namespace {

// ICU takes lengths as int32_t: a longer text goes in parts of this many code units.
constexpr std::size_t kIcuPartUnits = std::size_t{1} << 28;

std::size_t AsciiPrefix(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  return i;
}

// Calls convert(part) for consecutive parts of `text` that ICU can take, never splitting a
// surrogate pair.
template <typename Convert>
void ForEachIcuPart(std::u16string_view text, const Convert& convert) {
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kIcuPartUnits);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    convert(text.substr(0, n));
    text.remove_prefix(n);
  }
}

}  // namespace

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

// Words are mostly ASCII, which needs no call into ICU; the rest is ICU's conversion.
std::size_t Utf8Size(std::u16string_view text) {
  const std::size_t ascii = AsciiPrefix(text);
  std::size_t size = ascii;
  ForEachIcuPart(text.substr(ascii), [&size](std::u16string_view part) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(part.data()),
                       static_cast<int32_t>(part.size()), internal::kReplacement, nullptr, &error);
    size += static_cast<std::size_t>(length);
  });
  return size;
}

char* WriteUtf8(std::u16string_view text, char* out) {
  const std::size_t ascii = AsciiPrefix(text);
  out = std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii), out);
  ForEachIcuPart(text.substr(ascii), [&out](std::u16string_view part) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    // Room for the longest result, three bytes per code unit: ICU never writes past it.
    const auto room = static_cast<int32_t>(std::min<std::size_t>(3 * part.size(), INT32_MAX));
    u_strToUTF8WithSub(out, room, &length, reinterpret_cast<const UChar*>(part.data()),
                       static_cast<int32_t>(part.size()), internal::kReplacement, nullptr, &error);
    out += length;
  });
  return out;
}

}  // namespace wordcount
