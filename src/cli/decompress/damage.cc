#include "decompress/damage.h"

#include <cstddef>
#include <memory>
#include <span>

namespace wordcount::cli {

void ReadToEnd(InputStream& stream) {
  // Not into the input's block: libarchive may still be reading it.
  constexpr std::size_t kScratchBytes = 256 * 1024;
  const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kScratchBytes);
  while (stream.Read(std::span<unsigned char>(scratch.get(), kScratchBytes)) != 0) {
  }
}

}  // namespace wordcount::cli
