// libarchive, loaded the first time -z needs it; and how every library that -z needs is loaded.
//
// Linked in the usual way, libarchive and the libraries behind it (compression, XML, crypto) would
// be mapped by every run of wordcount-cli: about a megabyte of memory and a millisecond of start-up
// that most runs, which never read an archive, have no use for. So it is opened with dlopen() on
// first use, and its functions are reached through this table. Its header still declares them,
// so every call is checked against libarchive's own prototypes. ISA-L (gzip_library.h) is loaded
// the same way.

#ifndef WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_
#define WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>
#include <type_traits>

#include "wordcount/error.h"
#include "wordcount/input_file.h"

namespace wordcount::cli {

// The body of a library's table: for each function that FUNCTIONS lists, a pointer typed by the
// library's own header; and FindAll(find), which calls find(name, pointer) for each in turn, and
// is false once one returns false.
#define WORDCOUNT_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define WORDCOUNT_LIBRARY_FIND(name) found = found && find(#name, name);
#define WORDCOUNT_LIBRARY_TABLE(FUNCTIONS) \
  FUNCTIONS(WORDCOUNT_LIBRARY_POINTER)     \
  template <typename Find>                 \
  bool FindAll(Find find) {                \
    bool found = true;                     \
    FUNCTIONS(WORDCOUNT_LIBRARY_FIND)      \
    return found;                          \
  }

namespace library_loader {
// Opens `soname` for the life of the process; nullptr, with the loader's message in `error`,
// when it cannot.
void* Open(const char* soname, std::string& error);
// The address of the function `name` in `handle`; nullptr, with a message in `error`, when the
// library lacks it.
void* Find(void* handle, const char* soname, const char* name, std::string& error);
}  // namespace library_loader

// The table `Library` (see WORDCOUNT_LIBRARY_TABLE) of the library Library::kSoname, loaded on
// the first call (from any thread; it stays loaded until the process ends). Throws FileReadError
// for `input`, the one that needs it, with the loader's message, when it cannot be loaded or
// lacks a function.
template <typename Library>
const Library& LoadLibrary(const InputFile& input) {
  struct Loaded {
    std::optional<Library> library;
    std::string error;
  };
  static const Loaded loaded = [] {
    constexpr const char* soname = Library::kSoname;
    Loaded result;
    void* handle = library_loader::Open(soname, result.error);
    Library library;
    if (handle != nullptr && library.FindAll([&](const char* name, auto& function) {
          function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
              library_loader::Find(handle, soname, name, result.error));
          return function != nullptr;
        })) {
      result.library = library;
    }
    return result;
  }();
  if (!loaded.library) throw input.ReadError(loaded.error);
  return *loaded.library;
}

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

#endif  // WORDCOUNT_CLI_ARCHIVE_LIBRARY_H_
