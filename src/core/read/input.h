// One input as the count sees it, and the first bytes that pick its encoding (internal to the
// core).
//
// Input is an opened file, pipe or device (InputFile), or an InputStream that its owner reads;
// it refers to it and owns nothing. ReadMark() reads the first bytes of an input (step "mark" of
// the pipeline, count/frequency_table.cc). An Input is used by one thread at a time, but for
// Source() of a regular file, which any thread may call.

#ifndef WORDCOUNT_READ_INPUT_H_
#define WORDCOUNT_READ_INPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "read/block_reader.h"
#include "read/chunk_plan.h"
#include "wordcount/input_file.h"
#include "wordcount/input_stream.h"

namespace wordcount::internal {

class Input {
 public:
  explicit Input(InputFile& file) : file_(&file) {}
  explicit Input(InputStream& stream) : stream_(&stream) {}

  // A regular file, which can be cut into chunks; nothing for anything read in order.
  std::optional<InputFile::Extent> extent() const {
    return file_ != nullptr ? file_->extent() : std::nullopt;
  }
  // Only for an InputFile.
  int fd() const { return file_->fd(); }

  // The first bytes (of a regular file from its start), at most to.size(). A read that fails
  // is in the result; throws only what an InputStream's Read() throws.
  ReadResult ReadFirst(std::span<unsigned char> to) const;

  // Where chunk `n` of `plan` is read from; a plan is empty for anything read in order.
  BlockSource Source(const std::vector<Chunk>& plan, std::size_t n) const {
    if (stream_ != nullptr) return BlockSource::Of(*stream_);
    if (plan.empty()) return BlockSource::Stream(fd());
    return BlockSource::Range(fd(), plan[n].begin, plan[n].end);
  }

  // Throw the input's FileReadError: for the errno `error` of a failed read (only for an
  // InputFile), or for a word longer than `max_units`.
  [[noreturn]] void ThrowReadError(int error) const;
  [[noreturn]] void ThrowWordTooLong(std::uint64_t max_units) const;

  // A regular file's offset ends where reading it stopped (nothing: left alone), as after
  // reading it in order. Never fails.
  void LeaveOffset(std::optional<std::int64_t> stopped) const;

 private:
  InputFile* file_ = nullptr;
  InputStream* stream_ = nullptr;
};

// The encoding of an input, from its first bytes.
struct Mark {
  // The most bytes read for a mark: the longest one's.
  static constexpr std::size_t kReadBytes = 3;

  DetectedEncoding detected;
  // The bytes read past the mark of an input read in order, which its first block starts with.
  unsigned char lead[kReadBytes];
  std::size_t lead_size = 0;
};

// Reads the first bytes of `input` and picks its encoding from them (DetectEncoding(),
// decoder.h), adding the bytes read once to `bytes_read` (if any). Throws the input's
// FileReadError when the read fails, std::bad_alloc, or what an InputStream's Read() throws.
Mark ReadMark(const Input& input, std::atomic<std::uint64_t>* bytes_read);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_READ_INPUT_H_
