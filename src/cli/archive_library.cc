#include "archive_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "wordcount/error.h"

namespace wordcount::cli {
namespace {

// The soname of libarchive 3, which has not changed since 3.0.
constexpr const char* kSoname = "libarchive.so.13";

// The library with every function found, or the loader's message.
struct Loaded {
  std::optional<ArchiveLibrary> library;
  std::string error;
};

Loaded Load() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {std::nullopt, ::dlerror()};
  ArchiveLibrary library;
#define WORDCOUNT_ARCHIVE_LOOKUP(name)                                             \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name)); \
  if (library.name == nullptr) return {std::nullopt, std::string(kSoname) + " lacks " #name};
  WORDCOUNT_ARCHIVE_FUNCTIONS(WORDCOUNT_ARCHIVE_LOOKUP)
#undef WORDCOUNT_ARCHIVE_LOOKUP
  return {library, {}};  // the handle stays open for the life of the process
}

}  // namespace

const ArchiveLibrary& LoadArchiveLibrary(const std::filesystem::path& path) {
  static const Loaded loaded = Load();
  if (!loaded.library) throw FileReadError(path, loaded.error);
  return *loaded.library;
}

}  // namespace wordcount::cli
