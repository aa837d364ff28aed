/*
 * Builds the messages of the errors for files and standard input that cannot be opened or read. An
 * error number is first turned into the system's text for it, then joined to the action and the
 * quoted absolute path. Standard input has no path, so its message is put together apart, with the
 * same trimming of the reason.
 */
#include "wordcount/error.h"

#include <cstring>
#include <system_error>

namespace wordcount {
namespace {

std::string AbsoluteName(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;  // no current directory to resolve against: show the name as given
  // Resolves "." and ".." by text alone, without following symbolic links.
  return absolute.lexically_normal().string();
}

// Drops trailing spaces, control characters, periods and DEL: "Access denied.\r\n" becomes "Access
// denied". A reason made of nothing else becomes empty.
std::string TrimReason(std::string reason) {
  while (!reason.empty()) {
    // Where char is signed, a UTF-8 byte above 0x7F would be negative without the cast and be
    // trimmed like a control character.
    const auto c = static_cast<unsigned char>(reason.back());
    if (c > ' ' && c != '.' && c != 0x7F) break;
    reason.pop_back();
  }
  return reason;
}

std::string SystemText(int error_number) {
  char buffer[256];
  // The GNU strerror_r: returns the text, which need not be in `buffer`.
  return strerror_r(error_number, buffer, sizeof buffer);
}

std::string Message(const char* action, const std::filesystem::path& path,
                    const std::string& reason) {
  return std::string(action) + " \"" + AbsoluteName(path) + "\". " + TrimReason(reason);
}

}  // namespace

FileOpenError::FileOpenError(const std::filesystem::path& path, const std::string& reason)
    : InputError(Message("Cannot open file", path, reason)) {}

FileOpenError FileOpenError::FromErrno(const std::filesystem::path& path, int error_number) {
  return FileOpenError(path, SystemText(error_number));
}

FileReadError::FileReadError(const std::string& message) : InputError(message) {}

FileReadError::FileReadError(const std::filesystem::path& path, const std::string& reason)
    : InputError(Message("Cannot read file", path, reason)) {}

FileReadError FileReadError::FromErrno(const std::filesystem::path& path, int error_number) {
  return FileReadError(path, SystemText(error_number));
}

FileReadError FileReadError::OfStandardInput(int error_number) {
  return OfStandardInput(SystemText(error_number));
}

FileReadError FileReadError::OfStandardInput(const std::string& reason) {
  return FileReadError("Cannot read standard input. " + TrimReason(reason));
}

}  // namespace wordcount
