// FileOpenError is the one exception type of the counting core. Its what() is the complete,
// user-visible message (UTF-8); front ends show it as it stands.
//
// Besides FileOpenError the core lets only std::bad_alloc escape.

#ifndef WORDCOUNT_CORE_ERROR_H_
#define WORDCOUNT_CORE_ERROR_H_

#include <filesystem>
#include <stdexcept>
#include <string>

namespace wordcount {

class FileOpenError : public std::runtime_error {
 public:
  // Builds "Cannot open file "<absolute path>". <reason>" where the path is `path` made absolute
  // against the current directory (lexically; links are not resolved) and `reason` has its
  // trailing blanks, control characters and full stops removed.
  FileOpenError(const std::filesystem::path& path, const std::string& reason);

  // The same, with the system's text for the error number `error_number` (strerror) as reason.
  static FileOpenError FromErrno(const std::filesystem::path& path, int error_number);
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_ERROR_H_
