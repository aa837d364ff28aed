#include "read/input.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace wordcount::internal {

ReadResult Input::ReadFirst(std::span<unsigned char> to) const {
  if (stream_ != nullptr) {
    BlockSource source = BlockSource::Of(*stream_);
    return source.Next(to);
  }
  if (const std::optional<InputFile::Extent> at = extent()) return ReadFully(fd(), to, at->start);
  // A stream is read only while what it gave could still start a mark, so that one that stalls
  // after a NUL among its first bytes is not waited for.
  ReadResult result;
  while (result.bytes < to.size() && CouldStartMark(to.first(result.bytes))) {
    const ReadResult got = ReadSome(fd(), to.subspan(result.bytes));
    result.bytes += got.bytes;
    result.error = got.error;
    if (got.error != 0 || got.bytes == 0) break;
  }
  return result;
}

void Input::ThrowReadError(int error) const { throw file_->ReadError(error); }

void Input::ThrowWordTooLong(std::uint64_t max_units) const {
  const std::string reason =
      "A word is longer than " + std::to_string(max_units) + " characters (UTF-16 code units)";
  if (stream_ != nullptr) throw stream_->Failure(reason);
  throw file_->ReadError(reason);
}

void Input::LeaveOffset(std::optional<std::int64_t> stopped) const {
  if (stopped && extent()) ::lseek(fd(), *stopped, SEEK_SET);
}

Mark ReadMark(const Input& input, std::atomic<std::uint64_t>* bytes_read) {
  unsigned char first[Mark::kReadBytes];
  const ReadResult got = input.ReadFirst(first);
  if (got.error != 0) input.ThrowReadError(got.error);
  Mark mark{DetectEncoding({first, got.bytes}, FallbackCharset()), {}, 0};
  // A regular file's chunks read it again from just after its mark.
  if (bytes_read != nullptr) {
    const std::size_t once = input.extent() ? mark.detected.mark_bytes : got.bytes;
    bytes_read->fetch_add(once, std::memory_order_relaxed);
  }
  if (!input.extent()) {
    mark.lead_size = got.bytes - mark.detected.mark_bytes;
    std::memcpy(mark.lead, first + mark.detected.mark_bytes, mark.lead_size);
  }
  return mark;
}

}  // namespace wordcount::internal
