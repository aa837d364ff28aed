#include "core/error.h"

#include <cstring>
#include <system_error>

namespace wordcount {
namespace {

// The error_code overload keeps a failed lookup from throwing in place of the error being
// reported.
std::string AbsoluteName(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;  // no current directory to resolve against: show the name as given
  return absolute.lexically_normal().string();
}

// "Denied. " gives "Denied"; a reason of nothing but such characters gives an empty string.
std::string TrimReason(std::string reason) {
  while (!reason.empty()) {
    // Unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and be cut off
    // as blanks.
    const auto c = static_cast<unsigned char>(reason.back());
    if (c > ' ' && c != '.' && c != 0x7F) break;
    reason.pop_back();
  }
  return reason;
}

}  // namespace

FileOpenError::FileOpenError(const std::filesystem::path& path, const std::string& reason)
    : std::runtime_error("Cannot open file \"" + AbsoluteName(path) + "\". " + TrimReason(reason)) {
}

FileOpenError FileOpenError::FromErrno(const std::filesystem::path& path, int error_number) {
  char buffer[256];
  // The GNU strerror_r: returns the text, which need not be in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return FileOpenError(path, text);
}

}  // namespace wordcount
