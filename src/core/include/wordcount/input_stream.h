// InputStream is an input that its owner reads itself and hands to a count a block at a time:
// a member of an archive, a decompressed stream. FrequencyTable::Add(InputStream&) decodes and
// counts it as it would a file with the same bytes.
//
// The caller owns the stream; a count reads it on the calling thread only.

#ifndef WORDCOUNT_INPUT_STREAM_H_
#define WORDCOUNT_INPUT_STREAM_H_

#include <cstddef>
#include <span>
#include <string>

#include "wordcount/error.h"

namespace wordcount {

class InputStream {
 public:
  virtual ~InputStream() = default;

  // Fills `to` from its front with the next bytes and returns how many; 0 only at the end. May
  // return fewer than fit. Throws an InputError (error.h) naming the input when it cannot be
  // read, or std::bad_alloc.
  virtual std::size_t Read(std::span<unsigned char> to) = 0;

  // The error that says this input cannot be counted for `reason` (a word too long), naming
  // the input as its owner names it. Throws only std::bad_alloc.
  virtual FileReadError Failure(const std::string& reason) const = 0;
};

}  // namespace wordcount

#endif  // WORDCOUNT_INPUT_STREAM_H_
