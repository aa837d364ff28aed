// The word source: reads an input file and cuts its text into words.
//
// A WordList owns the decoded text and hands out its words as views into it, in the order in
// which they occur, duplicates kept. The views stay valid for the life of the list (moving the
// list keeps them valid too). Words are the maximal runs of non-delimiters; the text ends at its
// first NUL, and only the first word can be empty (when the text starts with a delimiter).

#ifndef WORDCOUNT_CORE_WORD_SOURCE_H_
#define WORDCOUNT_CORE_WORD_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>

namespace wordcount {

// The input file that LoadWords() reads, relative to the current directory at each call.
inline constexpr std::string_view kInputFileName = "pg1661.txt";

// True for the 60 delimiters: the control characters U+0000 to U+001F, space and ! " # $ % & ' ( )
// * + , - . /, the digit 0, : ; ? @ [ \ ] ^ _ ` and the small letter a. Code units above 0xFF never
// delimit.
constexpr bool IsDelimiter(char16_t c) {
  constexpr std::uint8_t kBitmap[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                        0x8C, 0x01, 0x00, 0x00, 0xF8, 0x03};
  return c <= 0xFF && (kBitmap[c >> 3] >> (c & 7) & 1) != 0;
}

class WordList {
 public:
  // The text is followed by this many more code units that may be read (their values do not
  // matter), so that a word can be read with fixed-width loads.
  static constexpr std::size_t kPadding = 8;

  // Takes a copy of `text`, cut at its first NUL.
  static WordList FromText(std::u16string_view text);
  // Takes ownership of `text`: `size` code units followed by at least kPadding more, all of them
  // initialised. Cuts the text at its first NUL.
  WordList(std::unique_ptr<char16_t[]> text, std::size_t size);

  WordList(WordList&&) noexcept = default;
  WordList& operator=(WordList&&) noexcept = default;
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  // The text that the words are cut from (up to its first NUL).
  std::u16string_view text() const { return {text_.get(), size_}; }

  // Walks the words in order; each step scans the text, so a pass allocates nothing.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::u16string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::u16string_view*;
    using reference = std::u16string_view;

    const_iterator() = default;
    std::u16string_view operator*() const {
      return {start_, static_cast<std::size_t>(stop_ - start_)};
    }
    const_iterator& operator++() {
      const char16_t* p = stop_;
      while (p != end_ && IsDelimiter(*p)) ++p;
      if (p == end_) {
        start_ = stop_ = end_ = nullptr;
      } else {
        start_ = p;
        while (p != end_ && !IsDelimiter(*p)) ++p;
        stop_ = p;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.start_ == b.start_ && a.stop_ == b.stop_;
    }

   private:
    friend class WordList;
    const char16_t* start_ = nullptr;  // the current word is [start_, stop_)
    const char16_t* stop_ = nullptr;
    const char16_t* end_ = nullptr;  // end of the text; all null at the end of the list
  };

  const_iterator begin() const;
  const_iterator end() const { return {}; }

  // Hands every word, in order, to `sink`, a batch of words at a time. One pass over the text,
  // much faster than the iterator; what `sink` throws passes through.
  void ForEachBatch(const std::function<void(std::span<const std::u16string_view>)>& sink) const;

 private:
  std::unique_ptr<char16_t[]> text_;
  std::size_t size_ = 0;
};

// Reads the file at `path` (relative names resolve against the current directory), decodes it
// with DecodeText(bytes, FallbackCharset()) and returns its words.
//
// Throws FileOpenError, before allocating anything, when the file cannot be opened, is a
// directory, is not a regular file (so a FIFO never blocks), or is 2 GiB or larger. A read that
// fails part-way is not reported: the unread rest counts as NUL bytes, which end the text.
WordList LoadWords(const std::filesystem::path& path);

// LoadWords(kInputFileName).
WordList LoadWords();

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_WORD_SOURCE_H_
