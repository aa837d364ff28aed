// libarchive, loaded the first time -z needs it.
//
// Linked in the usual way, libarchive and the libraries behind it (compression, XML, crypto) would
// be mapped by every run of wordcount-cli: about a megabyte of memory and a millisecond of start-up
// that most runs, which never read an archive, have no use for. So it is opened with dlopen() on
// first use, and its functions are reached through this table. Its header still declares them,
// so every call is checked against libarchive's own prototypes.

#ifndef WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_
#define WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>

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
#define WORDCOUNT_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  WORDCOUNT_ARCHIVE_FUNCTIONS(WORDCOUNT_ARCHIVE_POINTER)
#undef WORDCOUNT_ARCHIVE_POINTER
};

// The library, loaded on the first call (from any thread; it stays loaded until the process
// ends). Throws FileReadError for `path`, with the loader's message, when it cannot be loaded.
const ArchiveLibrary& LoadArchiveLibrary(const std::filesystem::path& path);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_
