// StartPaintThreads: the threads that Qt's painting borrows, made before the first click needs
// them.

#ifndef WORDCOUNT_APP_PAINTTHREADS_H_
#define WORDCOUNT_APP_PAINTTHREADS_H_

namespace wordcount::app {

// Qt's raster engine cuts a fill of more than about a hundred pixel rows (a list's scroll bar, a
// tall background) into strips for QThreadPool::globalInstance() and waits for them. The pool
// makes a thread whenever a fill has more strips than threads idle, and lets a thread go after
// 30 s without work; so the first click that shows a scroll bar would make the pool's threads,
// about a millisecond on the GUI thread. This makes the global pool's threads before it (as many
// as it may have, up to 32) and keeps them for the life of the process. What is painted does not
// change.
//
// From the GUI thread, once the QApplication exists. Waits at most about a second for threads
// that cannot start (the pool busy with other work, or no thread to be had), then returns
// anyway; threads it did start stay. Throws nothing but std::bad_alloc.
void StartPaintThreads();

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_PAINTTHREADS_H_
