#include "read/chunk_plan.h"

#include <algorithm>

#include "read/block_reader.h"
#include "wordcount/delimiters.h"

namespace wordcount::internal {
namespace {

// How far past a chunk's nominal start a delimiter is looked for before the chunk is given up
// and joined to the one before it.
constexpr std::int64_t kCutSearchBytes = 1 << 20;

// The position right after the first delimiter at or after `from` and before `limit`, found
// without decoding; nothing when there is none. `from` is aligned to the code units.
std::optional<std::int64_t> FindCut(int fd, Encoding encoding, std::int64_t from,
                                    std::int64_t limit) {
  const bool utf16 = encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be;
  unsigned char window[4096];
  while (from < limit) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof window, limit - from));
    if (utf16) want &= ~std::size_t{1};  // whole code units only
    if (want == 0) break;
    const ReadResult got = ReadFully(fd, std::span(window, want), from);
    if (utf16) {
      for (std::size_t i = 0; i + 1 < got.bytes; i += 2) {
        const char16_t unit = encoding == Encoding::kUtf16Le ? window[i] | window[i + 1] << 8
                                                             : window[i] << 8 | window[i + 1];
        if (IsDelimiter(unit)) return from + std::int64_t(i) + 2;
      }
    } else {
      for (std::size_t i = 0; i < got.bytes; ++i) {
        if (window[i] < 0x80 && IsDelimiter(window[i])) return from + std::int64_t(i) + 1;
      }
    }
    if (got.bytes < want) break;
    from += std::int64_t(got.bytes);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Chunk> PlanChunks(int fd, Encoding encoding, std::int64_t begin, std::int64_t size,
                              std::size_t chunks) {
  if (!CanCutAtDelimiters(encoding)) chunks = 1;
  const auto parts = static_cast<std::int64_t>(chunks);
  const std::int64_t end = begin + size;
  std::vector<Chunk> plan;
  plan.reserve(chunks);
  std::int64_t start = begin;
  for (std::size_t t = 1; t < chunks; ++t) {
    // size * t / parts, without the product overflowing.
    const auto n = static_cast<std::int64_t>(t);
    std::int64_t nominal = begin + size / parts * n + size % parts * n / parts;
    nominal -= (nominal - begin) & 1;  // UTF-16 is cut between code units
    if (nominal <= start) continue;
    const std::optional<std::int64_t> cut =
        FindCut(fd, encoding, nominal, std::min(end, nominal + kCutSearchBytes));
    if (!cut || *cut >= end) continue;
    plan.push_back({start, *cut});
    start = *cut;
  }
  plan.push_back({start, std::nullopt});
  return plan;
}

}  // namespace wordcount::internal
