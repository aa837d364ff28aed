#include "core/word_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/decoded_text.h"
#include "core/decoding.h"
#include "core/error.h"

namespace wordcount {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr off_t kMaxFileSize = off_t{1} << 31;  // sizes are held in a signed 32-bit count

}  // namespace

WordList::WordList(std::unique_ptr<char16_t[]> text, std::size_t size)
    : text_(std::move(text)),
      size_(static_cast<std::size_t>(std::find(text_.get(), text_.get() + size, u'\0') -
                                     text_.get())) {}

WordList WordList::FromText(std::u16string_view text) {
  auto copy = std::make_unique_for_overwrite<char16_t[]>(text.empty() ? 1 : text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return WordList(std::move(copy), text.size());
}

WordList::const_iterator WordList::begin() const {
  const_iterator it;
  if (size_ == 0) return it;
  const char16_t* p = text_.get();
  it.start_ = p;
  it.end_ = p + size_;
  while (p != it.end_ && !IsDelimiter(*p)) ++p;
  it.stop_ = p;
  return it;
}

WordList LoadWords(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; reading regular files ignores it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw FileOpenError::FromErrno(path, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) throw FileOpenError::FromErrno(path, errno);
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileOpenError(path, "Not a regular file");
  if (status.st_size >= kMaxFileSize) throw FileOpenError::FromErrno(path, EFBIG);

  const auto n = static_cast<std::size_t>(status.st_size);
  auto buffer = std::make_unique_for_overwrite<char16_t[]>(n == 0 ? 1 : n);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer.get()) + n;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(file.get(), bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a failed or short read is not reported: the rest reads as NULs
    got += static_cast<std::size_t>(r);
  }
  std::memset(bytes + got, 0, n - got);
  file.Close();

  DecodedText text = DecodeInPlace(std::move(buffer), n, FallbackCharset());
  return WordList(std::move(text.units), text.size);
}

WordList LoadWords() { return LoadWords(kInputFileName); }

}  // namespace wordcount
