/*
 * Exercises InputFile against real descriptors: how each way of opening one sets its path, extent
 * and read position, and who closes the descriptor. Files are made in a temporary directory that
 * each test gets afresh from the fixture, and the two helpers turn the outcome of an open into
 * text and ask the kernel whether a descriptor number is still in use. The standard input test
 * changes state of the whole process, so it saves descriptor 0 first and puts it back at the end.
 */
#include "wordcount/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "test_support.h"
#include "wordcount/error.h"

namespace wordcount {
namespace {

using test_support::TempDir;

// The opened input is a temporary, destroyed at the end of its statement, so a successful call
// keeps no input. Exceptions other than FileOpenError pass through and fail the test.
std::string OpenError(const std::filesystem::path& path) {
  try {
    InputFile::Open(path);
    return "opened";
  } catch (const FileOpenError& error) {
    return error.what();
  }
}

// F_GETFD fails on a number that is not open. The kernel reuses freed numbers, so ask before
// anything else is opened.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class InputFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(InputFileTest, OpensAnythingButADirectory) {
  std::filesystem::create_directory(dir_.path() / "folder");
  const std::string prefix = "Cannot open file \"" + dir_.path().string();
  EXPECT_EQ(OpenError(dir_.path() / "missing"), prefix + "/missing\". No such file or directory");
  EXPECT_EQ(OpenError(dir_.path() / "folder"), prefix + "/folder\". Is a directory");
  EXPECT_EQ(OpenError("/dev/null"), "opened");
  EXPECT_FALSE(InputFile::Open("/dev/null").extent());
}

TEST_F(InputFileTest, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can read any file";
  const std::filesystem::path file = dir_.Write("secret", "x");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_EQ(OpenError(file), "Cannot open file \"" + file.string() + "\". Permission denied");
}

// There is no size limit: a sparse file of 2 GiB (no blocks on disk) opens like any other.
TEST_F(InputFileTest, ARegularFileHasItsExtent) {
  const std::filesystem::path big = dir_.path() / "big";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 2147483648 bytes, one more than a signed 32-bit size can hold. The cast comes before the shift
  // because the shift would not fit in an int.
  const int truncated = ::ftruncate(fd, off_t{1} << 31);
  ::close(fd);
  // Checked only after the close, since a failed ASSERT returns from the test at once.
  ASSERT_EQ(truncated, 0);
  const InputFile input = InputFile::Open(big);
  ASSERT_TRUE(input.extent());
  EXPECT_EQ(input.extent()->start, 0);
  EXPECT_EQ(input.extent()->size, std::int64_t{1} << 31);
  EXPECT_EQ(input.path(), big);
  EXPECT_FALSE(input.is_standard_input());
}

TEST_F(InputFileTest, AFifoIsWaitedForAndReadAsAStream) {
  const std::filesystem::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, and the reverse, so the two ends
  // need two threads.
  std::thread writer([&fifo] { ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });
  const InputFile input = InputFile::Open(fifo);
  writer.join();
  EXPECT_FALSE(input.extent());
  EXPECT_EQ(input.path(), fifo);
}

// An adopted descriptor is the input's own: it starts where the descriptor stands and is closed
// with the input, or with the input it was moved into, and by an assignment over it.
TEST_F(InputFileTest, AdoptTakesTheDescriptorOver) {
  const auto file = dir_.Write("input", "0123456789");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  {
    InputFile input = InputFile::Adopt("shown name", fd);
    EXPECT_EQ(input.path(), "shown name");
    EXPECT_EQ(input.fd(), fd);
    ASSERT_TRUE(input.extent());
    EXPECT_EQ(input.extent()->start, 4);
    InputFile moved = std::move(input);
    EXPECT_EQ(moved.fd(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  InputFile input = InputFile::Open(file);
  const int old_fd = input.fd();
  input = InputFile::Open(file);
  // The right-hand side is opened while the old descriptor is still held, so the numbers must
  // differ.
  EXPECT_NE(input.fd(), old_fd);
  EXPECT_FALSE(IsOpen(old_fd));
}

// What a front end reads itself: whole blocks from the position on, and the failure of a read
// with the message a count gives.
TEST_F(InputFileTest, ReadsOnFromItsPositionAndReportsAFailure) {
  const auto file = dir_.Write("input", "0123456789");
  InputFile input = InputFile::Open(file);
  unsigned char bytes[4];
  InputFile::ReadResult got = input.Read(bytes);
  EXPECT_EQ(got.bytes, 4u);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(std::string(bytes, bytes + 4), "0123");
  got = input.Read(bytes);
  // The second read takes "4567", and this third one finds only two of the ten bytes left.
  got = input.Read(bytes);
  EXPECT_EQ(got.bytes, 2u);  // the end
  EXPECT_EQ(std::string(bytes, bytes + 2), "89");
  EXPECT_EQ(input.Read(bytes).bytes, 0u);

  // The descriptor is valid but not open for reading, which makes read() fail with EBADF.
  InputFile write_only = InputFile::Adopt(file, ::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  got = write_only.Read(bytes);
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(got.error, EBADF);
  EXPECT_EQ(std::string(write_only.ReadError(got.error).what()),
            "Cannot read file \"" + file.string() + "\". Bad file descriptor");
  EXPECT_EQ(std::string(InputFile::StandardInput().ReadError(EIO).what()),
            "Cannot read standard input. Input/output error");
}

TEST_F(InputFileTest, StandardInputStartsWhereItStandsAndStaysOpen) {
  const auto file = dir_.Write("input", "0123456789");
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  // Duplicates share one file offset, so descriptor 0 also stands at 4 and outlives the close of
  // fd.
  ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  ::close(fd);
  {
    InputFile input = InputFile::StandardInput();
    EXPECT_EQ(input.path(), "-");
    EXPECT_TRUE(input.is_standard_input());
    ASSERT_TRUE(input.extent());
    EXPECT_EQ(input.extent()->start, 4);
    InputFile moved = std::move(input);
    EXPECT_EQ(moved.fd(), STDIN_FILENO);
    EXPECT_TRUE(moved.is_standard_input());
  }
  EXPECT_TRUE(IsOpen(STDIN_FILENO));
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

}  // namespace
}  // namespace wordcount
