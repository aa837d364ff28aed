// The errors of the counting core. Each what() is the complete, user-visible message (UTF-8);
// front ends show it as it stands.
//
// InputError is the base of the two ways an input fails: FileOpenError when it cannot be opened,
// FileReadError when reading it fails or it cannot be counted. Besides them the core lets only
// std::bad_alloc escape, and FrequencyTable::Tally() std::overflow_error and std::length_error.

#ifndef WORDCOUNT_ERROR_H_
#define WORDCOUNT_ERROR_H_

#include <filesystem>
#include <stdexcept>
#include <string>

namespace wordcount {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileOpenError : public InputError {
 public:
  // Builds "Cannot open file "<absolute path>". <reason>" where the path is `path` made absolute
  // against the current directory (lexically; links are not resolved) and `reason` has its
  // trailing blanks, control characters and full stops removed.
  FileOpenError(const std::filesystem::path& path, const std::string& reason);

  // The same, with the system's text for the error number `error_number` (strerror) as reason.
  static FileOpenError FromErrno(const std::filesystem::path& path, int error_number);
};

class FileReadError : public InputError {
 public:
  // Builds "Cannot read file "<absolute path>". <reason>", the path and reason as for
  // FileOpenError.
  FileReadError(const std::filesystem::path& path, const std::string& reason);

  // The same, with the system's text for the error number `error_number` (strerror) as reason.
  static FileReadError FromErrno(const std::filesystem::path& path, int error_number);

  // "Cannot read standard input. <reason>", with the system's text for `error_number`.
  static FileReadError OfStandardInput(int error_number);
  // The same with a reason of the caller's.
  static FileReadError OfStandardInput(const std::string& reason);

 private:
  explicit FileReadError(const std::string& message);
};

}  // namespace wordcount

#endif  // WORDCOUNT_ERROR_H_
