/*
 * Wraps dlopen() and dlsym() for LoadLibrary(), which passes Open()'s handle to Find() for each
 * function in turn; success leaves `error` untouched.
 */
#include "decompress/library_loader.h"

#include <dlfcn.h>

namespace wordcount::cli::library_loader {

void* Open(const char* soname, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, not at a later call.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = ::dlerror();
  return handle;
}

void* Find(void* handle, const char* soname, const char* name, std::string& error) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) error = std::string(soname) + " lacks " + name;
  return address;
}

}  // namespace wordcount::cli::library_loader
