// ISA-L's inflate (igzip), loaded the first time -z reads a gzip stream (library_loader.h says why
// it is loaded, not linked). Only gzip_input.cc includes this.
//
// One large gzip file is inflated on one thread, so its inflate sets the pace: ISA-L's is about
// three times as fast as zlib's, which libarchive's gzip reader is built on. So a gzip stream of
// text is inflated with it, and libarchive reads everything else.

#ifndef WORDCOUNT_CLI_DECOMPRESS_GZIP_LIBRARY_H_
#define WORDCOUNT_CLI_DECOMPRESS_GZIP_LIBRARY_H_

#include <isa-l/igzip_lib.h>

#include "decompress/library_loader.h"

namespace wordcount::cli {

// The functions of ISA-L that wordcount-cli calls.
#define WORDCOUNT_GZIP_FUNCTIONS(X) \
  X(isal_inflate)                   \
  X(isal_inflate_init)              \
  X(isal_inflate_reset)

struct GzipLibrary {
  // The soname of ISA-L 2, whose inflate_state (which the caller allocates) igzip_lib.h lays out.
  static constexpr const char* kSoname = "libisal.so.2";
  WORDCOUNT_LIBRARY_TABLE(WORDCOUNT_GZIP_FUNCTIONS)
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_DECOMPRESS_GZIP_LIBRARY_H_
