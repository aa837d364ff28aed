// What an input's first bytes say it is, by the signatures of the formats that -z reads: gzip,
// bzip2, xz, zstd and lz4 streams, tar and zip archives. Pure functions of the bytes given: they
// never throw, and may be called from any thread.

#ifndef WORDCOUNT_CLI_DECOMPRESS_FORMAT_SIGNATURE_H_
#define WORDCOUNT_CLI_DECOMPRESS_FORMAT_SIGNATURE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace wordcount::cli {

// How far into an input SignatureIn() looks: a tar header's magic ends at 265.
inline constexpr std::size_t kSignatureBytes = 265;

// A tar archive's blocks, the first of which its header is.
inline constexpr std::size_t kTarBlockBytes = 512;

// Whether `prefix`, an input's first bytes, starts as a gzip stream does.
bool StartsAsGzip(std::span<const unsigned char> prefix);

// The format, of those -z reads, whose whole signature `prefix` (an input's first bytes) holds,
// as a message names it ("gzip stream", "tar archive"); nothing for none. Only a whole one
// counts, so that a text may begin with "PK" or with a byte 0x1f; and bzip2's "BZh" counts only
// with its block size and the magic of its first block or end, tar's "ustar" only with the NUL
// or the blanks that end it, as libarchive's readers ask.
std::optional<std::string_view> SignatureIn(std::span<const unsigned char> prefix);

// Whether libarchive may take a stream that starts with `prefix`, its first decompressed bytes
// (all of them, when fewer than a tar block), for more than plain bytes: a stream compressed
// again, or an archive. It errs on the side of yes: the signatures are cut to their first bytes.
bool MayHoldMoreThanText(std::span<const unsigned char> prefix);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_FORMAT_SIGNATURE_H_
