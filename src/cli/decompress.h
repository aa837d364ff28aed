// -z: compressed files and archives, read through ISA-L (gzip) and libarchive (the rest) and
// counted by the core.
//
// A FILE compressed with gzip, bzip2, xz, zstd or lz4 is counted as its decompressed bytes; a
// tar or zip archive, compressed or not, as its regular members, each one input of its own (its
// own byte-order mark or the locale's character set), in archive order. Members are not
// decompressed again. A gzip file of plain text is inflated by ISA-L, several times as fast as
// zlib; anything else (a .tar.gz too) by libarchive's own decoders, never an external program
// (decompress/readers.h). Both libraries are loaded when -z first needs them
// (decompress/library_loader.h); only decompress/gzip_input.cc includes ISA-L's headers, and only
// decompress/archive_input.cc libarchive's.

#ifndef WORDCOUNT_CLI_DECOMPRESS_H_
#define WORDCOUNT_CLI_DECOMPRESS_H_

#include <atomic>
#include <cstdint>

#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

namespace wordcount::cli {

// Counts `input` into `table` as described above. A FILE that is neither compressed nor an
// archive is counted by table.Add(input) (a large regular file on threads) after libarchive has
// looked at its first bytes; a pipe that is neither is counted from what libarchive read.
//
// `bytes_read` is where `table` reports its bytes read (nullptr: nowhere). While a compressed
// input or archive is counted, it gets the bytes read from the file itself, not the
// decompressed ones, so that they can be set against the file's size.
//
// Throws FileReadError when a read fails or the input is damaged or cut short (naming the
// member, if any), what table.Add() throws, and std::bad_alloc; std::runtime_error when
// libarchive could read a format only through an external program. `table` is then as
// `on_failure` says of each member: with kUndo, the members before the one that failed stay
// counted. From any thread; different inputs may be counted side by side, into tables of their
// own.
void AddDecompressed(InputFile& input, FrequencyTable& table,
                     std::atomic<std::uint64_t>* bytes_read,
                     OnFailure on_failure = OnFailure::kUndo);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_H_
