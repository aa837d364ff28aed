#include "decompress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_library.h"
#include "wordcount/error.h"
#include "wordcount/input_stream.h"

namespace wordcount::cli {
namespace {

// Whether `head` holds `bytes` at `offset`.
bool HoldsAt(std::span<const unsigned char> head, std::size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() &&
         std::equal(
             bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
             [](char want, unsigned char got) { return static_cast<unsigned char>(want) == got; });
}

// How far into an input the signatures below reach: a tar header's magic ends at 265.
constexpr std::size_t kHeadBytes = 265;

// The format, of those read below, whose whole signature `head` (an input's first bytes) holds;
// nothing for none. Only a whole one counts, so that a text may begin with "PK" or with a byte
// 0x1f; and bzip2's "BZh" counts only with its block size and the magic of its first block or
// end, tar's "ustar" only with the NUL or the blanks that end it, as libarchive's readers ask.
std::optional<std::string_view> SignatureIn(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  if (HoldsAt(head, 0, "\x1f\x8b"sv)) return "gzip stream";
  if (HoldsAt(head, 0, "BZh"sv) && head.size() > 3 && head[3] >= '1' && head[3] <= '9' &&
      (HoldsAt(head, 4, "1AY&SY"sv) || HoldsAt(head, 4, "\x17\x72\x45\x38\x50\x90"sv))) {
    return "bzip2 stream";
  }
  if (HoldsAt(head, 0, "\xfd\x37\x7a\x58\x5a\x00"sv)) return "xz stream";
  if (HoldsAt(head, 0, "\x28\xb5\x2f\xfd"sv)) return "zstd stream";
  // The frame format, and the legacy one that lz4 -l writes.
  if (HoldsAt(head, 0, "\x04\x22\x4d\x18"sv) || HoldsAt(head, 0, "\x02\x21\x4c\x18"sv)) {
    return "lz4 stream";
  }
  // A member's local header, or the end of an archive of none.
  if (HoldsAt(head, 0, "PK\x03\x04"sv) || HoldsAt(head, 0, "PK\x05\x06"sv)) return "zip archive";
  // POSIX's magic and GNU's.
  if (HoldsAt(head, 257, "ustar\0"sv) || HoldsAt(head, 257, "ustar  \0"sv)) return "tar archive";
  return std::nullopt;
}

struct ArchiveReadFree {
  decltype(&::archive_read_free) free;
  void operator()(archive* handle) const { free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveReadFree>;

// What libarchive would rather do with an external program is not done at all.
void Enable(int status, const char* what) {
  if (status != ARCHIVE_OK) {
    throw std::runtime_error(std::string("this build of libarchive cannot read ") + what +
                             " without an external program");
  }
}

// libarchive reading an InputFile through callbacks of its own, so that a failed read keeps its
// errno for the message and the bytes read can be reported as they go.
class ArchiveReader {
 public:
  // Opens `input` for reading; libarchive looks for a compression filter at once. Throws
  // FileReadError, std::runtime_error (see Enable()) and std::bad_alloc.
  explicit ArchiveReader(InputFile& input)
      : input_(input),
        lib_(LoadArchiveLibrary(input.path())),
        handle_(lib_.archive_read_new(), ArchiveReadFree{lib_.archive_read_free}) {
    if (!handle_) throw std::bad_alloc();
    struct archive* a = handle_.get();
    Enable(lib_.archive_read_support_filter_gzip(a), "gzip");
    Enable(lib_.archive_read_support_filter_bzip2(a), "bzip2");
    Enable(lib_.archive_read_support_filter_xz(a), "xz");
    Enable(lib_.archive_read_support_filter_zstd(a), "zstd");
    Enable(lib_.archive_read_support_filter_lz4(a), "lz4");
    Enable(lib_.archive_read_support_format_tar(a), "tar");
    Enable(lib_.archive_read_support_format_zip(a), "zip");
    // Anything else, compressed or not, is one stream of bytes; nothing at all is "empty".
    Enable(lib_.archive_read_support_format_raw(a), "raw data");
    Enable(lib_.archive_read_support_format_empty(a), "empty files");
    lib_.archive_read_set_read_callback(a, &ArchiveReader::ReadCallback);
    // A zip archive is best read from its central directory, at its end: when it can be sought.
    if (input_.extent()) lib_.archive_read_set_seek_callback(a, &ArchiveReader::SeekCallback);
    lib_.archive_read_set_callback_data(a, this);
    Check(lib_.archive_read_open1(a), std::nullopt);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Moves to the next entry (a compressed stream without an archive is one); false after the
  // last. Throws FileReadError.
  bool Next() {
    archive_entry* entry = nullptr;
    const int status = lib_.archive_read_next_header(handle_.get(), &entry);
    if (status == ARCHIVE_EOF) {
      CheckNothingFollows();
      return false;
    }
    Check(status, std::nullopt);
    if (is_plain()) CheckNoSignature();
    member_ =
        lib_.archive_entry_pathname(entry) != nullptr ? lib_.archive_entry_pathname(entry) : "";
    regular_ = lib_.archive_entry_filetype(entry) == AE_IFREG;
    return true;
  }

  // Whether the present entry is to be counted: in an archive, only a regular file is.
  bool counted() const { return regular_ || !is_archive(); }

  // Once Next() has been called: the input is neither compressed nor an archive.
  bool is_plain() const { return !is_compressed() && !is_archive(); }
  bool is_archive() const {
    const int format = lib_.archive_format(handle_.get()) & ARCHIVE_FORMAT_BASE_MASK;
    return format != ARCHIVE_FORMAT_RAW && format != ARCHIVE_FORMAT_EMPTY;
  }

  // From now on adds the bytes read from the input to *bytes_read, and those read so far.
  void ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read) {
    bytes_read_ = bytes_read;
    if (bytes_read_ != nullptr) bytes_read_->fetch_add(consumed_, std::memory_order_relaxed);
  }

  // Reads up to to.size() bytes of the present entry; 0 at its end. Throws FileReadError.
  std::size_t ReadData(std::span<unsigned char> to) {
    const la_ssize_t got = lib_.archive_read_data(handle_.get(), to.data(), to.size());
    // Even a warning (a zip member's wrong checksum is one) means the bytes are not the text.
    if (got < 0) Fail(member_);
    return static_cast<std::size_t>(got);
  }

  // Reads what is left of the present entry. Throws FileReadError.
  void ReadToEnd() {
    // Not buffer_: libarchive may still be reading the block it holds.
    const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
    while (ReadData({scratch.get(), kBlockBytes}) != 0) {
    }
  }

  // The error that the present entry, or the input, cannot be counted for `reason`.
  FileReadError Failure(const std::string& reason) const {
    return Error(is_archive() ? "Member \"" + member_ + "\": " + reason : reason);
  }

 private:
  bool is_compressed() const {
    return lib_.archive_filter_code(handle_.get(), 0) != ARCHIVE_FILTER_NONE;
  }

  FileReadError Error(const std::string& reason) const { return input_.ReadError(reason); }

  // libarchive takes an input that none of its readers knows for plain bytes. One that starts
  // with a format's whole signature all the same is that format cut short in its header, or
  // damaged there (a tar header's checksum), not a text. Throws FileReadError for such a one.
  void CheckNoSignature() const {
    if (const std::optional<std::string_view> format = SignatureIn(head_)) {
      throw Error("Damaged or cut short " + std::string(*format));
    }
  }

  // After the last entry: throws FileReadError when a compressed stream without an archive
  // ends before its input does. libarchive's gzip, bzip2 and lz4 readers stop without a word at
  // bytes that do not start another member, be they garbage or a member cut in its header; an
  // archive's reader stops at its own end, which padding may follow.
  void CheckNothingFollows() {
    if (!is_compressed() || is_archive()) return;
    const auto taken = static_cast<std::uint64_t>(lib_.archive_filter_bytes(handle_.get(), -1));
    if (consumed_ > taken || !AtEnd()) {
      throw Error("Bytes that are not compressed data follow the compressed stream");
    }
  }

  // Whether the input has no bytes past those read so far. Throws FileReadError.
  bool AtEnd() const {
    unsigned char byte;
    const InputFile::ReadResult got = input_.Read({&byte, 1});
    if (got.error != 0) throw input_.ReadError(got.error);
    return got.bytes == 0;
  }

  // Throws for a libarchive status other than success or a warning (a header's, such as a name
  // that the locale cannot show).
  void Check(int status, const std::optional<std::string>& member) const {
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) Fail(member);
  }

  // Throws the error that libarchive reported: a failed read as the system tells it, anything
  // else as libarchive does, with the member it concerns or else the last one read before it.
  [[noreturn]] void Fail(const std::optional<std::string>& member) const {
    if (read_error_ != 0) throw input_.ReadError(read_error_);
    const char* text = lib_.archive_error_string(handle_.get());
    std::string reason = text != nullptr ? text : "Damaged or cut short";
    if (is_archive() && member) {
      reason = "Member \"" + *member + "\": " + reason;
    } else if (is_archive() && !member_.empty()) {
      reason = "After member \"" + member_ + "\": " + reason;
    }
    throw Error(reason);
  }

  static la_ssize_t ReadCallback(struct archive* handle, void* data, const void** block) {
    auto& self = *static_cast<ArchiveReader*>(data);
    const InputFile::ReadResult got = self.input_.Read({self.buffer_.get(), kBlockBytes});
    // Read() fills the block unless the input ends first, so the first one holds the head.
    if (self.consumed_ == 0) {
      self.head_.assign(self.buffer_.get(), self.buffer_.get() + std::min(got.bytes, kHeadBytes));
    }
    self.consumed_ += got.bytes;
    if (self.bytes_read_ != nullptr) {
      self.bytes_read_->fetch_add(got.bytes, std::memory_order_relaxed);
    }
    if (got.error != 0) {
      // The input cannot be counted whatever the bytes before the failure held.
      self.read_error_ = got.error;
      self.lib_.archive_set_error(handle, got.error, "%s", std::strerror(got.error));
      return ARCHIVE_FATAL;
    }
    *block = self.buffer_.get();
    return static_cast<la_ssize_t>(got.bytes);
  }

  // libarchive counts offsets from where the input started, which for standard input need not
  // be the file's start.
  static la_int64_t SeekCallback(struct archive* handle, void* data, la_int64_t offset,
                                 int whence) {
    auto& self = *static_cast<ArchiveReader*>(data);
    const std::int64_t start = self.input_.extent()->start;
    const off_t at =
        ::lseek(self.input_.fd(), whence == SEEK_SET ? start + offset : offset, whence);
    if (at < 0) {
      self.read_error_ = errno;
      self.lib_.archive_set_error(handle, errno, "%s", std::strerror(errno));
      return ARCHIVE_FATAL;
    }
    return at - start;
  }

  static constexpr std::size_t kBlockBytes = 128 * 1024;

  InputFile& input_;
  const ArchiveLibrary& lib_;
  ArchiveHandle handle_;
  std::unique_ptr<unsigned char[]> buffer_ =
      std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
  std::vector<unsigned char> head_;  // the input's first bytes, up to kHeadBytes
  std::string member_;               // the pathname of the present entry
  bool regular_ = false;
  int read_error_ = 0;
  std::uint64_t consumed_ = 0;
  std::atomic<std::uint64_t>* bytes_read_ = nullptr;
};

// The present entry of an ArchiveReader, as the core reads an input.
class EntryStream final : public InputStream {
 public:
  explicit EntryStream(ArchiveReader& reader) : reader_(reader) {}
  std::size_t Read(std::span<unsigned char> to) override { return reader_.ReadData(to); }
  FileReadError Failure(const std::string& reason) const override {
    return reader_.Failure(reason);
  }

 private:
  ArchiveReader& reader_;
};

// Points the table's report of bytes read elsewhere while it lives.
class ScopedBytesReadReport {
 public:
  ScopedBytesReadReport(FrequencyTable& table, std::atomic<std::uint64_t>* now,
                        std::atomic<std::uint64_t>* after)
      : table_(table), after_(after) {
    table_.ReportBytesReadTo(now);
  }
  ~ScopedBytesReadReport() { table_.ReportBytesReadTo(after_); }
  ScopedBytesReadReport(const ScopedBytesReadReport&) = delete;
  ScopedBytesReadReport& operator=(const ScopedBytesReadReport&) = delete;

 private:
  FrequencyTable& table_;
  std::atomic<std::uint64_t>* after_;
};

}  // namespace

void AddDecompressed(InputFile& input, FrequencyTable& table,
                     std::atomic<std::uint64_t>* bytes_read, OnFailure on_failure) {
  std::optional<ArchiveReader> reader(std::in_place, input);
  bool more = reader->Next();
  if (reader->is_plain() && input.extent()) {
    // As fast as without -z: the core reads a regular file from its start, on threads, once
    // libarchive's buffers are gone.
    reader.reset();
    table.Add(input, on_failure);
    return;
  }
  reader->ReportBytesReadTo(bytes_read);
  // The core would count the decompressed bytes, which the file's size says nothing about.
  const ScopedBytesReadReport quiet(table, nullptr, bytes_read);
  for (; more; more = reader->Next()) {
    if (!reader->counted()) continue;
    EntryStream stream(*reader);
    table.Add(stream, on_failure);
    // A count stops at the text's first NUL. The rest of a compressed stream or a member is read
    // too, so that damage there (a cut stream, a wrong checksum) is found; libarchive's own skip
    // would not decompress it. A plain stream is left as it is: it may never end.
    if (!reader->is_plain()) reader->ReadToEnd();
  }
}

}  // namespace wordcount::cli
