// An LD_PRELOAD library that makes chosen reads fail with EIO, for the end-to-end tests of
// wordcount-cli. It wraps read, pread and pread64 (all the tool reads with) and is steered by
// the environment:
//   WORDCOUNT_FAULT_PATH   the reads of any descriptor open on this file fail (the same st_dev
//                          and st_ino, so every way of opening it counts), or
//   WORDCOUNT_FAULT_FD     the reads of this descriptor number fail (0: standard input);
//   WORDCOUNT_FAULT_AFTER  but only a read that would return a byte at or past this offset
//                          (0 when unset): the offset in the file for a seekable file, the
//                          number of bytes delivered so far for a pipe or another stream.
// A failing read returns -1 with errno EIO; the bytes it read are lost, as with a bad sector.
// Without either variable the library changes nothing. Safe to call from any thread.

#undef _FORTIFY_SOURCE  // its inline wrappers of read() would clash with the ones below
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, size_t, off64_t);

struct Config {
  ReadFn read;
  PreadFn pread;
  Pread64Fn pread64;
  bool by_path = false;  // else by descriptor number
  bool active = false;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  long long after = 0;
};
Config config;
pthread_once_t once = PTHREAD_ONCE_INIT;

// Bytes delivered so far by read() on each stream descriptor that faults.
constexpr int kMaxFd = 1024;
std::atomic<long long> delivered[kMaxFd];

void Init() {
  config.read = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  config.pread = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
  config.pread64 = reinterpret_cast<Pread64Fn>(dlsym(RTLD_NEXT, "pread64"));
  if (const char* after = std::getenv("WORDCOUNT_FAULT_AFTER")) config.after = std::atoll(after);
  if (const char* path = std::getenv("WORDCOUNT_FAULT_PATH")) {
    struct stat status;
    if (stat(path, &status) == 0) {
      config.by_path = config.active = true;
      config.dev = status.st_dev;
      config.ino = status.st_ino;
    }
  } else if (const char* fd = std::getenv("WORDCOUNT_FAULT_FD")) {
    config.active = true;
    config.fd = std::atoi(fd);
  }
}

bool Faults(int fd) {
  if (!config.active) return false;
  if (!config.by_path) return fd == config.fd;
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_dev == config.dev && status.st_ino == config.ino;
}

// Whether a read that returned `got` bytes from `offset` on reaches the faulty part.
bool Reaches(ssize_t got, long long offset) { return got > 0 && offset + got > config.after; }

ssize_t Fail() {
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  pthread_once(&once, Init);
  if (!Faults(fd)) return config.read(fd, buffer, size);
  const off_t position = lseek(fd, 0, SEEK_CUR);
  const bool stream = position < 0;
  if (stream && (fd < 0 || fd >= kMaxFd)) return config.read(fd, buffer, size);
  const long long offset = stream ? delivered[fd].load() : position;
  const ssize_t got = config.read(fd, buffer, size);
  if (!Reaches(got, offset)) {
    if (got > 0 && stream) delivered[fd] += got;
    return got;
  }
  if (!stream) lseek(fd, position, SEEK_SET);  // a failed read leaves the position alone
  return Fail();
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  pthread_once(&once, Init);
  const ssize_t got = config.pread(fd, buffer, size, offset);
  return Reaches(got, offset) && Faults(fd) ? Fail() : got;
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  pthread_once(&once, Init);
  const ssize_t got = config.pread64(fd, buffer, size, offset);
  return Reaches(got, offset) && Faults(fd) ? Fail() : got;
}

}  // extern "C"
