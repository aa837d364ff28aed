// The texts of the default exception display: what an exception says, how its message ends, and
// the caption of the box. Pure functions over Qt strings; they touch no window and never fail
// except by std::bad_alloc.

#ifndef WORDCOUNT_APP_EXCEPTIONTEXT_H_
#define WORDCOUNT_APP_EXCEPTIONTEXT_H_

#include <exception>

#include <QString>

namespace wordcount::app {

// The message of `error`: for an exception that wraps others (std::nested_exception) the innermost
// one's message when that is not empty; "Out of memory" for std::bad_alloc; what() (UTF-8)
// for any other std::exception; a fixed text for anything else. `error` must not be null.
QString ExceptionMessage(const std::exception_ptr& error);

// `message` with "." appended when it is not empty and its last code unit lies above "." (2E hex):
// a message ending in a letter, a digit, "?" or ":" gets a full stop, one ending in ".", "!", ")",
// "," or a space stays as it is.
QString WithFullStop(const QString& message);

// The application title for an executable at `executable_path`: the file name without its
// directory, cut at its first ".", with every character after the first lower-cased.
// "/opt/ABC.Demo.exe" gives "Abc".
QString ApplicationTitle(const QString& executable_path);

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_EXCEPTIONTEXT_H_
