/*
 * Checks the exact text that input errors give through what(). Each test builds errors from a path
 * and a reason, or from an errno value, and compares the whole message. Where relative paths are
 * used, the test first moves into a temporary directory and then reads the current path, since the
 * expected messages start with it.
 */
#include "wordcount/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace wordcount {
namespace {

using test_support::ScopedCurrentPath;
using test_support::TempDir;

// Dots, spaces and line ends are cut from the end of the reason only: "Reason. \r\n\t." becomes
// "Reason", inner stops stay, and "..." leaves nothing after the space. Quotes in a path are not
// escaped.
TEST(FileOpenError, NamesTheAbsolutePathAndTheTrimmedReason) {
  TempDir dir;
  ScopedCurrentPath cwd(dir.path());
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::filesystem::path path;
    std::string reason;
    std::string message;
  } cases[] = {
      {"pg1661.txt", "No such file or directory",
       "Cannot open file \"" + here + "/pg1661.txt\". No such file or directory"},
      {"sub/../x/./y.txt", "Why", "Cannot open file \"" + here + "/x/y.txt\". Why"},
      {"/abs/name", "Reason. \r\n\t.", "Cannot open file \"/abs/name\". Reason"},
      {"/abs/name", "Keeps. inner. stops", "Cannot open file \"/abs/name\". Keeps. inner. stops"},
      {"/abs/name", "...", "Cannot open file \"/abs/name\". "},
      {"/abs/\"quoted\" name", "x", "Cannot open file \"/abs/\"quoted\" name\". x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(FileOpenError(c.path, c.reason).what()), c.message);
}

TEST(FileOpenError, DoesNotResolveSymbolicLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "deep" / "real");
  // The link must exist on disk, or a path that resolved it would look the same as one that did
  // not.
  std::filesystem::create_directory_symlink(dir.path() / "deep" / "real", dir.path() / "link");
  ScopedCurrentPath cwd(dir.path());
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(std::string(FileOpenError("link/f", "x").what()),
            "Cannot open file \"" + here + "/link/f\". x");
  // Resolving the link first would give .../deep/g.
  EXPECT_EQ(std::string(FileOpenError("link/../g", "x").what()),
            "Cannot open file \"" + here + "/g\". x");
}

TEST(FileOpenError, FromErrnoUsesTheSystemText) {
  EXPECT_EQ(std::string(FileOpenError::FromErrno("/f", ENOENT).what()),
            "Cannot open file \"/f\". No such file or directory");
  EXPECT_EQ(std::string(FileOpenError::FromErrno("/f", EISDIR).what()),
            "Cannot open file \"/f\". Is a directory");
}

// Both ways an input fails share the base that front ends catch, and build the path and reason
// alike.
TEST(FileReadError, NamesTheFileOrStandardInput) {
  TempDir dir;
  ScopedCurrentPath cwd(dir.path());
  const std::string here = std::filesystem::current_path().string();
  // OfStandardInput takes an errno value or a text, and trims the text as a file's reason is
  // trimmed.
  const struct {
    FileReadError error;
    std::string message;
  } cases[] = {
      {FileReadError("book.txt", "Reason. \n"),
       "Cannot read file \"" + here + "/book.txt\". Reason"},
      {FileReadError::FromErrno("/f", EIO), "Cannot read file \"/f\". Input/output error"},
      {FileReadError::OfStandardInput(EBADF), "Cannot read standard input. Bad file descriptor"},
      {FileReadError::OfStandardInput("Too long. \r\n"), "Cannot read standard input. Too long"},
  };
  for (const auto& c : cases) {
    // A reference to the base avoids slicing, so what() is called as a front end would call it.
    const InputError& base = c.error;
    EXPECT_EQ(std::string(base.what()), c.message);
  }
  // Binding the returned temporary to a const reference keeps it alive until the test ends.
  const InputError& opened = FileOpenError::FromErrno("/f", ENOENT);
  EXPECT_EQ(std::string(opened.what()), "Cannot open file \"/f\". No such file or directory");
}

}  // namespace
}  // namespace wordcount
