// How -z loads the libraries it reads with: on first use, with dlopen(), each function reached
// through a table of pointers that the library's own header types.
//
// Linked in the usual way, libarchive and the libraries behind it (compression, XML, crypto) would
// be mapped by every run of wordcount-cli: about a megabyte of memory and a millisecond of start-up
// that most runs, which never read an archive, have no use for. ISA-L is loaded the same way. A
// table declares its pointers from the library's header, so every call is still checked against
// the library's own prototypes.

#ifndef WORDCOUNT_CLI_DECOMPRESS_LIBRARY_LOADER_H_
#define WORDCOUNT_CLI_DECOMPRESS_LIBRARY_LOADER_H_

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

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_LIBRARY_LOADER_H_
