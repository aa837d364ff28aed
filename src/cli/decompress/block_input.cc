/*
 * Reads an input through one reused buffer; the block read at construction is given out by the
 * first Next().
 */
#include "decompress/block_input.h"

#include "wordcount/error.h"

namespace wordcount::cli {

// Relies on the members' declaration order: buffer_, then first_, then consumed_.
BlockInput::BlockInput(InputFile& input)
    : input_(input), first_(input.Read({buffer_.get(), kBlockBytes})), consumed_(first_.bytes) {}

BlockInput::Block BlockInput::Next() {
  if (!gave_first_) {
    gave_first_ = true;
    return {first_block(), first_.error};
  }
  const InputFile::ReadResult got = input_.Read({buffer_.get(), kBlockBytes});
  consumed_ += got.bytes;
  if (bytes_read_ != nullptr) bytes_read_->fetch_add(got.bytes, std::memory_order_relaxed);
  return {{buffer_.get(), got.bytes}, got.error};
}

void BlockInput::ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read) {
  bytes_read_ = bytes_read;
  // Includes the first block, which Next() never adds.
  if (bytes_read_ != nullptr) bytes_read_->fetch_add(consumed_, std::memory_order_relaxed);
}

bool BlockInput::AtEnd() const {
  unsigned char byte;
  // Takes the byte it finds out of the input, so a later Next() would miss it.
  const InputFile::ReadResult got = input_.Read({&byte, 1});
  if (got.error != 0) throw input_.ReadError(got.error);
  return got.bytes == 0;
}

}  // namespace wordcount::cli
