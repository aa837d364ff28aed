// How a regular file is shared among threads (internal to the core).
//
// The file is cut into chunks of about equal size, each cut right after a delimiter that is found
// without decoding (CanCutAtDelimiters()): a word never spans two chunks, and each chunk decodes as
// it would within the whole. The last chunk has no end: it is read to the end of the file, whatever
// its size said when it was opened.

#ifndef WORDCOUNT_READ_CHUNK_PLAN_H_
#define WORDCOUNT_READ_CHUNK_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decoder.h"

namespace wordcount::internal {

struct Chunk {
  std::int64_t begin;
  std::optional<std::int64_t> end;  // nothing for the last chunk
};

// Cuts the text of the regular file `fd`, [begin, begin + size) by its size, into at most
// `chunks` chunks (1 when the encoding cannot be cut at delimiters). A chunk whose cut is not found
// within a search window joins the one before it. Throws std::bad_alloc; a read that fails
// while looking for a cut only leaves that cut out (the count's own reads report it).
std::vector<Chunk> PlanChunks(int fd, Encoding encoding, std::int64_t begin, std::int64_t size,
                              std::size_t chunks);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_READ_CHUNK_PLAN_H_
