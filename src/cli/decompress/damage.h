// How -z finds damage that a count does not reach, and what it calls bytes after a stream.
//
// A count stops at its text's first NUL, so the rest of a compressed stream or an archive member
// is read all the same: damage there (a cut stream, a wrong checksum) fails the input as damage
// anywhere else does.

#ifndef WORDCOUNT_CLI_DECOMPRESS_DAMAGE_H_
#define WORDCOUNT_CLI_DECOMPRESS_DAMAGE_H_

#include "wordcount/input_stream.h"

namespace wordcount::cli {

// What follows the last member of a compressed stream that starts no member of it.
inline constexpr const char* kNotCompressedDataFollows =
    "Bytes that are not compressed data follow the compressed stream";

// Reads what is left of `stream`, whose bytes are not wanted, until it gives none, on the thread
// that reads the stream. Throws what stream.Read() throws, and std::bad_alloc.
void ReadToEnd(InputStream& stream);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_DAMAGE_H_
