// The two ways -z reads an input, which AddDecompressed() (decompress.h) tries in turn from the
// input's first block, counting into `table` as it says: ISA-L for a gzip stream of text
// (gzip_input.cc), libarchive for everything else (archive_input.cc). Each returns true once it
// has counted `input`, or false, having counted nothing, for an input it leaves to the next.
//
// Each loads its library when it first needs it, and throws FileReadError when it cannot be
// loaded, when a read fails or the input is damaged or cut short; what table.Add() throws; and
// std::bad_alloc. From one thread at a time for one input; inputs may be read side by side.

#ifndef WORDCOUNT_CLI_DECOMPRESS_READERS_H_
#define WORDCOUNT_CLI_DECOMPRESS_READERS_H_

#include <atomic>
#include <cstdint>

#include "decompress/block_input.h"
#include "wordcount/frequency_table.h"

namespace wordcount::cli {

// Counts a gzip stream whose first block inflates to plain text, or is damaged or cut. Leaves
// anything else, having read no more than the first block: not gzip, or a .tar.gz, a stream
// compressed twice, or a first block too short to tell.
bool AddInflated(BlockInput& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read,
                 OnFailure on_failure);

// Counts a compressed stream or an archive, and a pipe that is neither (from what libarchive
// read). Leaves a regular file that is neither, which the core reads faster itself. Throws
// std::runtime_error too when libarchive could read a format only through an external program.
bool AddArchived(BlockInput& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read,
                 OnFailure on_failure);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_READERS_H_
