#include "core/word_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "core/decoded_text.h"
#include "core/decoding.h"
#include "core/error.h"

namespace wordcount {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr off_t kMaxFileSize = off_t{1} << 31;  // sizes are held in a signed 32-bit count

// Bit i is set when p[i] is a delimiter, for the 64 code units from p on.
std::uint64_t DelimiterBits(const char16_t* p) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  // Eight code units at once: a delimiter is at most 0x30, or lies in 3A-3B, 3F-40 or 5B-61.
  // x <= limit exactly when the saturating difference x - limit is zero.
  const __m128i zero = _mm_setzero_si128();
  auto at_most = [zero](__m128i x, short limit) {
    return _mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16(limit)), zero);
  };
  auto in_range = [at_most](__m128i x, short low, short high) {
    return at_most(_mm_sub_epi16(x, _mm_set1_epi16(low)), static_cast<short>(high - low));
  };
  auto delimiters = [&](const char16_t* q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm_or_si128(_mm_or_si128(at_most(x, 0x30), in_range(x, 0x3A, 0x3B)),
                        _mm_or_si128(in_range(x, 0x3F, 0x40), in_range(x, 0x5B, 0x61)));
  };
  for (int k = 0; k < 4; ++k) {
    const __m128i packed = _mm_packs_epi16(delimiters(p + 16 * k), delimiters(p + 16 * k + 8));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(packed))} << (16 * k);
  }
#else
  for (int i = 0; i < 64; ++i) bits |= std::uint64_t{IsDelimiter(p[i])} << i;
#endif
  return bits;
}

// A large text is touched page by page as it is read and decoded; huge pages, where the system
// offers them on request, spare most of those page faults. Only a hint: failure changes nothing.
void AdviseHugePages(void* block, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto stop = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHuge - 1);
  if (stop > start) ::madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

std::size_t FindNul(const char16_t* text, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; size - i >= 8; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) != 0) break;
  }
#endif
  while (i < size && text[i] != u'\0') ++i;
  return i;
}

}  // namespace

WordList::WordList(std::unique_ptr<char16_t[]> text, std::size_t size)
    : text_(std::move(text)), size_(FindNul(text_.get(), size)) {}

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

  // Words start where a delimiter is followed by a word character and end where a word
  // character is followed by a delimiter; both are read off the delimiter bits of 64 code units
  // at a time, so the loop runs once per word rather than once per code unit.
  if (IsDelimiter(text[0])) emit(0, 0);  // the text starts with a delimiter: an empty first word
  std::uint64_t carry = 1;               // what stands before the text counts as a delimiter
  bool in_word = false;
  std::size_t start = 0;
  for (std::size_t base = 0; base < size_; base += 64) {
    std::uint64_t delimiters;
    if (size_ - base >= 64) {
      delimiters = DelimiterBits(text + base);
    } else {
      char16_t last[64];
      std::fill(std::copy(text + base, text + size_, last), last + 64, u' ');
      delimiters = DelimiterBits(last);
    }
    const std::uint64_t before = delimiters << 1 | carry;
    std::uint64_t starts = ~delimiters & before;
    std::uint64_t stops = delimiters & ~before;
    carry = delimiters >> 63;
    for (;;) {
      if (in_word) {
        if (stops == 0) break;
        emit(start, base + static_cast<std::size_t>(std::countr_zero(stops)));
        stops &= stops - 1;
        in_word = false;
      } else {
        if (starts == 0) break;
        start = base + static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        in_word = true;
      }
    }
  }
  if (in_word) emit(start, size_);
  if (count != 0) sink({batch, count});
}

WordList LoadWords(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; reading regular files ignores it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw FileOpenError::FromErrno(path, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) throw FileOpenError::FromErrno(path, errno);
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileOpenError(path, "Not a regular file");
  if (status.st_size >= kMaxFileSize) throw FileOpenError::FromErrno(path, EFBIG);

  const auto n = static_cast<std::size_t>(status.st_size);
  auto buffer = NewDecodingBuffer(n);
  AdviseHugePages(buffer.get(), n * sizeof(char16_t));
  unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer.get()) + n;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(file.get(), bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a failed or short read is not reported: the rest reads as NULs
    got += static_cast<std::size_t>(r);
  }
  std::memset(bytes + got, 0, n - got);
  file.Close();

  DecodedText text = DecodeInPlace(std::move(buffer), n, FallbackCharset());
  return WordList(std::move(text.units), text.size);
}

WordList LoadWords() { return LoadWords(kInputFileName); }

}  // namespace wordcount
