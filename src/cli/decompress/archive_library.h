// libarchive, loaded the first time -z reads a format other than a gzip stream of text
// (library_loader.h says why it is loaded, not linked). Only archive_input.cc includes this.

#ifndef WORDCOUNT_CLI_DECOMPRESS_ARCHIVE_LIBRARY_H_
#define WORDCOUNT_CLI_DECOMPRESS_ARCHIVE_LIBRARY_H_

#include <archive.h>
#include <archive_entry.h>

#include "decompress/library_loader.h"

namespace wordcount::cli {

// The functions of libarchive that wordcount-cli calls.
#define WORDCOUNT_ARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype)            \
  X(archive_entry_pathname)            \
  X(archive_error_string)              \
  X(archive_filter_bytes)              \
  X(archive_filter_code)               \
  X(archive_format)                    \
  X(archive_read_data)                 \
  X(archive_read_free)                 \
  X(archive_read_new)                  \
  X(archive_read_next_header)          \
  X(archive_read_open1)                \
  X(archive_read_set_callback_data)    \
  X(archive_read_set_read_callback)    \
  X(archive_read_set_seek_callback)    \
  X(archive_read_support_filter_bzip2) \
  X(archive_read_support_filter_gzip)  \
  X(archive_read_support_filter_lz4)   \
  X(archive_read_support_filter_xz)    \
  X(archive_read_support_filter_zstd)  \
  X(archive_read_support_format_empty) \
  X(archive_read_support_format_raw)   \
  X(archive_read_support_format_tar)   \
  X(archive_read_support_format_zip)   \
  X(archive_set_error)

struct ArchiveLibrary {
  // The soname of libarchive 3, which has not changed since 3.0.
  static constexpr const char* kSoname = "libarchive.so.13";
  WORDCOUNT_LIBRARY_TABLE(WORDCOUNT_ARCHIVE_FUNCTIONS)
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_ARCHIVE_LIBRARY_H_
