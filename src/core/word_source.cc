#include "core/word_source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/decoding.h"
#include "core/error.h"
#include "core/input_file.h"
#include "core/internal/decoded_text.h"
#include "core/internal/word_scan.h"

namespace wordcount {
namespace {

// A large text is touched page by page as it is read and decoded; huge pages, where the system
// offers them on request, spare most of those page faults. Only a hint: failure changes nothing.
void AdviseHugePages(void* block, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto stop = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHuge - 1);
  if (stop > start) ::madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

}  // namespace

WordList::WordList(std::unique_ptr<char16_t[]> text, std::size_t size)
    : text_(std::move(text)), size_(internal::FindNul(text_.get(), size)) {}

WordList WordList::FromText(std::u16string_view text) {
  auto copy = std::make_unique_for_overwrite<char16_t[]>(text.size() + kPadding);
  std::fill(std::copy(text.begin(), text.end(), copy.get()), copy.get() + text.size() + kPadding,
            u'\0');
  return WordList(std::move(copy), text.size());
}

WordList::const_iterator WordList::begin() const {
  const_iterator it;
  if (size_ == 0) return it;
  const char16_t* p = text_.get();
  it.start_ = p;
  it.end_ = p + size_;
  while (p != it.end_ && !IsDelimiter(*p)) ++p;
  it.stop_ = p;
  return it;
}

void WordList::ForEachBatch(
    const std::function<void(std::span<const std::u16string_view>)>& sink) const {
  if (size_ == 0) return;
  const char16_t* text = text_.get();
  constexpr std::size_t kBatch = 512;
  std::u16string_view batch[kBatch];
  std::size_t count = 0;
  auto emit = [&](std::size_t start, std::size_t stop) {
    batch[count++] = {text + start, stop - start};
    if (count == kBatch) {
      sink({batch, count});
      count = 0;
    }
  };

  if (IsDelimiter(text[0])) emit(0, 0);  // the text starts with a delimiter: an empty first word
  internal::ScanState state;
  internal::ScanWords(text, 0, size_, state, emit);
  if (state.in_word) emit(state.start, size_);
  if (count != 0) sink({batch, count});
}

WordList LoadWords(const std::filesystem::path& path) {
  InputFile input = InputFile::Open(path, InputFile::Accept::kRegularFile);
  const auto n = static_cast<std::size_t>(input.end() - input.start());
  auto buffer = NewDecodingBuffer(n);
  AdviseHugePages(buffer.get(), n * sizeof(char16_t));
  unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer.get()) + n;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(input.fd(), bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a failed or short read is not reported: the rest reads as NULs
    got += static_cast<std::size_t>(r);
  }
  std::memset(bytes + got, 0, n - got);

  DecodedText text = DecodeInPlace(std::move(buffer), n, FallbackCharset());
  return WordList(std::move(text.units), text.size);
}

WordList LoadWords() { return LoadWords(kInputFileName); }

}  // namespace wordcount
