// The window's input: the one file it counts, and how it opens it. The core reads any stream; the
// window takes only a regular file below 2 GiB, so that a click never waits on a FIFO or a
// device, and the rows of any file it takes fit the int row numbers of Qt's models (a file below
// 2 GiB holds fewer than 2^30 + 2 words: each word but an empty first one takes a byte, and so
// does the delimiter after it).

#ifndef WORDCOUNT_APP_WINDOWINPUT_H_
#define WORDCOUNT_APP_WINDOWINPUT_H_

#include <filesystem>
#include <string_view>

#include "wordcount/input_file.h"

namespace wordcount::app {

// The file that the window counts, relative to the current directory at each count.
inline constexpr std::string_view kInputFileName = "pg1661.txt";

// Opens `path` for a count (relative names resolve against the current directory). Throws
// FileOpenError when it cannot be opened, when it is a directory ("Is a directory"), when it is
// not a regular file ("Not a regular file"; a FIFO is never waited for) and when it is 2 GiB or
// larger ("File too large"); the messages name `path` made absolute. Throws std::bad_alloc.
InputFile OpenWindowInput(const std::filesystem::path& path);

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_WINDOWINPUT_H_
