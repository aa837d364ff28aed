#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/error.h"
#include "test_support.h"

namespace wordcount {
namespace {

using test_support::TempDir;

std::string OpenError(const std::filesystem::path& path, InputFile::Accept accept) {
  try {
    InputFile::Open(path, accept);
    return "opened";
  } catch (const FileOpenError& error) {
    return error.what();
  }
}

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "folder");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // A sparse file: 2 GiB of size, no blocks on disk.
    const int fd = ::open(big_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const int truncated = ::ftruncate(fd, off_t{1} << 31);
    ::close(fd);
    ASSERT_EQ(truncated, 0);
  }

  TempDir dir_;
  const std::filesystem::path fifo_ = dir_.path() / "fifo";
  const std::filesystem::path big_ = dir_.path() / "big";
};

TEST_F(InputFileTest, TheWindowTakesOnlyRegularFilesBelowTwoGibibytes) {
  const std::string prefix = "Cannot open file \"" + dir_.path().string();
  using enum InputFile::Accept;
  EXPECT_EQ(OpenError(dir_.path() / "missing", kRegularFile),
            prefix + "/missing\". No such file or directory");
  EXPECT_EQ(OpenError(dir_.path() / "folder", kRegularFile), prefix + "/folder\". Is a directory");
  EXPECT_EQ(OpenError(fifo_, kRegularFile), prefix + "/fifo\". Not a regular file");
  EXPECT_EQ(OpenError("/dev/null", kRegularFile),
            "Cannot open file \"/dev/null\". Not a regular file");
  EXPECT_EQ(OpenError(big_, kRegularFile), prefix + "/big\". File too large");
}

TEST_F(InputFileTest, StreamsTakeAnythingButADirectory) {
  const std::string prefix = "Cannot open file \"" + dir_.path().string();
  using enum InputFile::Accept;
  EXPECT_EQ(OpenError(dir_.path() / "missing", kAnyStream),
            prefix + "/missing\". No such file or directory");
  EXPECT_EQ(OpenError(dir_.path() / "folder", kAnyStream), prefix + "/folder\". Is a directory");
  EXPECT_EQ(OpenError("/dev/null", kAnyStream), "opened");

  InputFile big = InputFile::Open(big_, kAnyStream);
  EXPECT_TRUE(big.seekable());
  EXPECT_EQ(big.end() - big.start(), std::int64_t{1} << 31);

  // A FIFO is waited for, then read as a stream.
  std::thread writer([this] { ::close(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC)); });
  InputFile fifo = InputFile::Open(fifo_, kAnyStream);
  writer.join();
  EXPECT_FALSE(fifo.seekable());
  EXPECT_EQ(fifo.path(), fifo_);
}

TEST_F(InputFileTest, StandardInputStartsWhereItStandsAndStaysOpen) {
  const auto file = dir_.Write("input", "0123456789");
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  ::close(fd);
  {
    InputFile input = InputFile::StandardInput();
    EXPECT_EQ(input.path(), "-");
    EXPECT_TRUE(input.seekable());
    EXPECT_EQ(input.start(), 4);
    EXPECT_EQ(input.end(), 10);
    InputFile moved = std::move(input);
    EXPECT_EQ(moved.fd(), STDIN_FILENO);
  }
  EXPECT_EQ(::fcntl(STDIN_FILENO, F_GETFD), 0);  // still open
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

}  // namespace
}  // namespace wordcount
