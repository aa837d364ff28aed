// BlockInput: an input that -z reads a block at a time, for ISA-L or libarchive. Its first block
// is read before a reader is chosen for it, and the reader chosen starts from that block again,
// so that a pipe is read once. Once asked to, it reports the bytes read from the input as they
// go. It does not own the InputFile; not copyable; from one thread.

#ifndef WORDCOUNT_CLI_DECOMPRESS_BLOCK_INPUT_H_
#define WORDCOUNT_CLI_DECOMPRESS_BLOCK_INPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

namespace wordcount::cli {

class BlockInput {
 public:
  // Reads the first block. Never throws but std::bad_alloc.
  explicit BlockInput(InputFile& input);
  BlockInput(const BlockInput&) = delete;
  BlockInput& operator=(const BlockInput&) = delete;

  InputFile& file() const { return input_; }

  // The input's first block (Read() fills it unless the input ends first), until Next() has
  // given it and read another over it.
  std::span<const unsigned char> first_block() const { return {buffer_.get(), first_.bytes}; }
  // Whether first_block() is the whole input: it ended within the first block.
  bool first_block_is_whole() const { return first_.bytes < kBlockBytes && first_.error == 0; }

  // The next block, the first one first: its bytes, and the errno of a read that failed after
  // them. No bytes and no errno at the end. Each block is read over the one before. Never throws.
  struct Block {
    std::span<const unsigned char> bytes;
    int error = 0;
  };
  Block Next();

  // The bytes read from the input so far.
  std::uint64_t consumed() const { return consumed_; }

  // From now on adds the bytes read from the input to *bytes_read (nullptr: to nothing), and
  // those read so far.
  void ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read);

  // Whether the input has no bytes past those read so far. Throws FileReadError.
  bool AtEnd() const;

 private:
  static constexpr std::size_t kBlockBytes = 128 * 1024;

  InputFile& input_;
  std::unique_ptr<unsigned char[]> buffer_ =
      std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
  InputFile::ReadResult first_;
  bool gave_first_ = false;
  std::uint64_t consumed_;
  std::atomic<std::uint64_t>* bytes_read_ = nullptr;
};

// While it lives, a count of a compressed input or an archive reports the bytes read from the
// file itself to *bytes_read (nullptr: to nothing), not the decompressed ones that `table` would
// report, which the file's size says nothing about; then `table` reports to *bytes_read again.
class ScopedFileBytesReport {
 public:
  ScopedFileBytesReport(BlockInput& input, FrequencyTable& table,
                        std::atomic<std::uint64_t>* bytes_read)
      : table_(table), bytes_read_(bytes_read) {
    input.ReportBytesReadTo(bytes_read);
    table_.ReportBytesReadTo(nullptr);
  }
  ~ScopedFileBytesReport() { table_.ReportBytesReadTo(bytes_read_); }
  ScopedFileBytesReport(const ScopedFileBytesReport&) = delete;
  ScopedFileBytesReport& operator=(const ScopedFileBytesReport&) = delete;

 private:
  FrequencyTable& table_;
  std::atomic<std::uint64_t>* bytes_read_;
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_BLOCK_INPUT_H_
