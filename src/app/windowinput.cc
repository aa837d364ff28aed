#include "windowinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "wordcount/error.h"

namespace wordcount::app {
namespace {

constexpr off_t kMaxSize = off_t{1} << 31;

// Closes `fd` unless it was handed over.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

InputFile OpenWindowInput(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Reading a regular file, the only kind
  // that is kept, ignores it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw FileOpenError::FromErrno(path, errno);
  FdGuard guard(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) throw FileOpenError::FromErrno(path, errno);
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileOpenError(path, "Not a regular file");
  if (status.st_size >= kMaxSize) throw FileOpenError::FromErrno(path, EFBIG);
  return InputFile::Adopt(path, guard.release());
}

}  // namespace wordcount::app
