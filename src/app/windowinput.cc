#include "windowinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "wordcount/error.h"

namespace wordcount::app {
namespace {

constexpr off_t kMaxSize = off_t{1} << 31;

}  // namespace

InputFile OpenWindowInput(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Reading a regular file, the only kind
  // that is kept, ignores it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw FileOpenError::FromErrno(path, errno);
  // The InputFile owns the descriptor from here on, and closes it when a check refuses it.
  InputFile input = InputFile::Adopt(path, fd);
  struct stat status;
  if (::fstat(input.fd(), &status) != 0) throw FileOpenError::FromErrno(path, errno);
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileOpenError(path, "Not a regular file");
  if (status.st_size >= kMaxSize) throw FileOpenError::FromErrno(path, EFBIG);
  return input;
}

}  // namespace wordcount::app
