#include "decompress/format_signature.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace wordcount::cli {

using namespace std::string_view_literals;

namespace {

// Whether `prefix` holds `bytes` at `offset`.
bool HoldsAt(std::span<const unsigned char> prefix, std::size_t offset, std::string_view bytes) {
  return prefix.size() >= offset + bytes.size() &&
         std::equal(
             bytes.begin(), bytes.end(), prefix.begin() + static_cast<std::ptrdiff_t>(offset),
             [](char want, unsigned char got) { return static_cast<unsigned char>(want) == got; });
}

// Whether libarchive's tar reader may take `block`, the first of an input, for a header: all
// zeros (the end of an empty archive) or a header whose checksum holds. It errs on the side of
// yes: any checksum in base 256, and the signed sum of some old tar writers as well.
bool MayBeTarHeader(std::span<const unsigned char> block) {
  if (std::all_of(block.begin(), block.end(), [](unsigned char byte) { return byte == 0; })) {
    return true;
  }
  // The checksum field is summed as if it were blanks.
  constexpr std::size_t kField = 148;
  constexpr std::size_t kFieldBytes = 8;
  std::int64_t sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlockBytes; ++i) {
    const unsigned char byte = i >= kField && i < kField + kFieldBytes ? ' ' : block[i];
    sum += byte;
    signed_sum += static_cast<signed char>(byte);
  }
  const std::span<const unsigned char> field = block.subspan(kField, kFieldBytes);
  if ((field[0] & 0x80) != 0) return true;
  // Octal, after any blanks and a sign, up to the first byte that is not a digit.
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  const bool negative = i < field.size() && field[i] == '-';
  if (negative) ++i;
  std::int64_t recorded = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    recorded = recorded * 8 + (field[i] - '0');
  }
  if (negative) recorded = -recorded;
  return recorded == sum || recorded == signed_sum;
}

}  // namespace

bool StartsAsGzip(std::span<const unsigned char> prefix) {
  return HoldsAt(prefix, 0, "\x1f\x8b"sv);
}

std::optional<std::string_view> SignatureIn(std::span<const unsigned char> prefix) {
  if (StartsAsGzip(prefix)) return "gzip stream";
  if (HoldsAt(prefix, 0, "BZh"sv) && prefix.size() > 3 && prefix[3] >= '1' && prefix[3] <= '9' &&
      (HoldsAt(prefix, 4, "1AY&SY"sv) || HoldsAt(prefix, 4, "\x17\x72\x45\x38\x50\x90"sv))) {
    return "bzip2 stream";
  }
  if (HoldsAt(prefix, 0, "\xfd\x37\x7a\x58\x5a\x00"sv)) return "xz stream";
  if (HoldsAt(prefix, 0, "\x28\xb5\x2f\xfd"sv)) return "zstd stream";
  // The frame format, and the legacy one that lz4 -l writes.
  if (HoldsAt(prefix, 0, "\x04\x22\x4d\x18"sv) || HoldsAt(prefix, 0, "\x02\x21\x4c\x18"sv)) {
    return "lz4 stream";
  }
  // A member's local header, or the end of an archive of none.
  if (HoldsAt(prefix, 0, "PK\x03\x04"sv) || HoldsAt(prefix, 0, "PK\x05\x06"sv))
    return "zip archive";
  // POSIX's magic and GNU's.
  if (HoldsAt(prefix, 257, "ustar\0"sv) || HoldsAt(prefix, 257, "ustar  \0"sv))
    return "tar archive";
  return std::nullopt;
}

bool MayHoldMoreThanText(std::span<const unsigned char> prefix) {
  // gzip and anything else starting with its first byte; bzip2, xz, zstd, lz4 and lz4's legacy
  // format; zip.
  constexpr std::string_view kStarts[] = {"\x1f"sv,
                                          "BZh"sv,
                                          "\xfd\x37\x7a\x58\x5a"sv,
                                          "\x28\xb5\x2f\xfd"sv,
                                          "\x04\x22\x4d\x18"sv,
                                          "\x02\x21\x4c\x18"sv,
                                          "PK"sv};
  if (std::any_of(std::begin(kStarts), std::end(kStarts),
                  [&](std::string_view start) { return HoldsAt(prefix, 0, start); })) {
    return true;
  }
  // A skippable frame, which zstd and lz4 streams may start with: 0x184D2A50 to 0x184D2A5F.
  if (prefix.size() >= 4 && (prefix[0] & 0xf0) == 0x50 && HoldsAt(prefix, 1, "\x2a\x4d\x18"sv)) {
    return true;
  }
  return prefix.size() >= kTarBlockBytes && MayBeTarHeader(prefix.first(kTarBlockBytes));
}

}  // namespace wordcount::cli
