#include "decompress.h"

#include "decompress/block_input.h"
#include "decompress/readers.h"

namespace wordcount::cli {

void AddDecompressed(InputFile& input, FrequencyTable& table,
                     std::atomic<std::uint64_t>* bytes_read, OnFailure on_failure) {
  {
    BlockInput blocks(input);
    if (AddInflated(blocks, table, bytes_read, on_failure) ||
        AddArchived(blocks, table, bytes_read, on_failure)) {
      return;
    }
  }
  // As fast as without -z: the core reads a regular file from its start, on threads, once the
  // buffers here are gone.
  table.Add(input, on_failure);
}

}  // namespace wordcount::cli
