#include "decompress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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
#include "gzip_library.h"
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

// What follows the last member of a compressed stream that starts no member of it.
constexpr const char* kNotCompressedDataFollows =
    "Bytes that are not compressed data follow the compressed stream";

// Reads what is left of a stream, whose bytes are not wanted, with `read` (a Read() of a span)
// until it gives none.
template <typename Read>
void Drain(Read read) {
  constexpr std::size_t kScratchBytes = 256 * 1024;
  const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kScratchBytes);
  while (read(std::span<unsigned char>(scratch.get(), kScratchBytes)) != 0) {
  }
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

// An input read a block at a time. Its first block is read before a reader is chosen for it, and
// the reader chosen starts from that block again, so that a pipe is read once. Once asked to, it
// reports the bytes read from the input as they go.
class BlockInput {
 public:
  // Reads the first block. Never throws but std::bad_alloc.
  explicit BlockInput(InputFile& input)
      : input_(input), first_(input.Read({buffer_.get(), kBlockBytes})), consumed_(first_.bytes) {}
  BlockInput(const BlockInput&) = delete;
  BlockInput& operator=(const BlockInput&) = delete;

  InputFile& file() const { return input_; }

  // The input's first block (Read() fills it unless the input ends first), until Next() has
  // given it and read another over it.
  std::span<const unsigned char> head() const { return {buffer_.get(), first_.bytes}; }
  // Whether head() is the whole input: it ended within the first block.
  bool head_is_whole() const { return first_.bytes < kBlockBytes && first_.error == 0; }

  // The next block, the first one first: its bytes, and the errno of a read that failed after
  // them. No bytes and no errno at the end. Each block is read over the one before. Never throws.
  struct Block {
    std::span<const unsigned char> bytes;
    int error = 0;
  };
  Block Next() {
    if (!gave_first_) {
      gave_first_ = true;
      return {head(), first_.error};
    }
    const InputFile::ReadResult got = input_.Read({buffer_.get(), kBlockBytes});
    consumed_ += got.bytes;
    if (bytes_read_ != nullptr) bytes_read_->fetch_add(got.bytes, std::memory_order_relaxed);
    return {{buffer_.get(), got.bytes}, got.error};
  }

  // The bytes read from the input so far.
  std::uint64_t consumed() const { return consumed_; }

  // From now on adds the bytes read from the input to *bytes_read, and those read so far.
  void ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read) {
    bytes_read_ = bytes_read;
    if (bytes_read_ != nullptr) bytes_read_->fetch_add(consumed_, std::memory_order_relaxed);
  }

  // Whether the input has no bytes past those read so far. Throws FileReadError.
  bool AtEnd() const {
    unsigned char byte;
    const InputFile::ReadResult got = input_.Read({&byte, 1});
    if (got.error != 0) throw input_.ReadError(got.error);
    return got.bytes == 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = 128 * 1024;

  InputFile& input_;
  std::unique_ptr<unsigned char[]> buffer_ =
      std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
  InputFile::ReadResult first_;
  bool gave_first_ = false;
  std::uint64_t consumed_;
  std::atomic<std::uint64_t>* bytes_read_ = nullptr;
};

// libarchive reading a BlockInput through callbacks of its own, so that a failed read keeps its
// errno for the message and the bytes read can be reported as they go.
class ArchiveReader {
 public:
  // Opens `input` for reading from its first block on; libarchive looks for a compression filter
  // at once. Throws FileReadError, std::runtime_error (see Enable()) and std::bad_alloc.
  explicit ArchiveReader(BlockInput& input)
      : input_(input),
        lib_(LoadLibrary<ArchiveLibrary>(input.file())),
        handle_(lib_.archive_read_new(), ArchiveReadFree{lib_.archive_read_free}) {
    if (!handle_) throw std::bad_alloc();
    const std::span<const unsigned char> head = input_.head();
    head_.assign(head.begin(), head.begin() + std::min(head.size(), kHeadBytes));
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
    if (input_.file().extent())
      lib_.archive_read_set_seek_callback(a, &ArchiveReader::SeekCallback);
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

  // Reads up to to.size() bytes of the present entry; 0 at its end. Throws FileReadError.
  std::size_t ReadData(std::span<unsigned char> to) {
    const la_ssize_t got = lib_.archive_read_data(handle_.get(), to.data(), to.size());
    // Even a warning (a zip member's wrong checksum is one) means the bytes are not the text.
    if (got < 0) Fail(member_);
    return static_cast<std::size_t>(got);
  }

  // Reads what is left of the present entry. Throws FileReadError.
  void ReadToEnd() {
    // Not into the input's block: libarchive may still be reading it.
    Drain([this](std::span<unsigned char> to) { return ReadData(to); });
  }

  // The error that the present entry, or the input, cannot be counted for `reason`.
  FileReadError Failure(const std::string& reason) const {
    return Error(is_archive() ? "Member \"" + member_ + "\": " + reason : reason);
  }

 private:
  bool is_compressed() const {
    return lib_.archive_filter_code(handle_.get(), 0) != ARCHIVE_FILTER_NONE;
  }

  FileReadError Error(const std::string& reason) const { return input_.file().ReadError(reason); }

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
    if (input_.consumed() > taken || !input_.AtEnd()) throw Error(kNotCompressedDataFollows);
  }

  // Throws for a libarchive status other than success or a warning (a header's, such as a name
  // that the locale cannot show).
  void Check(int status, const std::optional<std::string>& member) const {
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) Fail(member);
  }

  // Throws the error that libarchive reported: a failed read as the system tells it, anything
  // else as libarchive does, with the member it concerns or else the last one read before it.
  [[noreturn]] void Fail(const std::optional<std::string>& member) const {
    if (read_error_ != 0) throw input_.file().ReadError(read_error_);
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
    const BlockInput::Block got = self.input_.Next();
    if (got.error != 0) {
      // The input cannot be counted whatever the bytes before the failure held.
      self.read_error_ = got.error;
      self.lib_.archive_set_error(handle, got.error, "%s", std::strerror(got.error));
      return ARCHIVE_FATAL;
    }
    *block = got.bytes.data();
    return static_cast<la_ssize_t>(got.bytes.size());
  }

  // libarchive counts offsets from where the input started, which for standard input need not
  // be the file's start.
  static la_int64_t SeekCallback(struct archive* handle, void* data, la_int64_t offset,
                                 int whence) {
    auto& self = *static_cast<ArchiveReader*>(data);
    const std::int64_t start = self.input_.file().extent()->start;
    const off_t at =
        ::lseek(self.input_.file().fd(), whence == SEEK_SET ? start + offset : offset, whence);
    if (at < 0) {
      self.read_error_ = errno;
      self.lib_.archive_set_error(handle, errno, "%s", std::strerror(errno));
      return ARCHIVE_FATAL;
    }
    return at - start;
  }

  BlockInput& input_;
  const ArchiveLibrary& lib_;
  ArchiveHandle handle_;
  std::vector<unsigned char> head_;  // the input's first bytes, up to kHeadBytes
  std::string member_;               // the pathname of the present entry
  bool regular_ = false;
  int read_error_ = 0;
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

// ISA-L inflating a gzip stream that is fed to it a block at a time, one member after another.
// Unlike libarchive's gzip reader it checks each member against the checksum and length in its
// trailer.
class GzipInflater {
 public:
  explicit GzipInflater(const GzipLibrary& lib) : lib_(lib) {
    lib_.isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
  }
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Takes the next compressed bytes, once Inflate() has used up those before: it stopped short
  // of filling its buffer. They must stay where they are until they are used up.
  void Feed(std::span<const unsigned char> in) {
    state_->next_in = const_cast<std::uint8_t*>(in.data());  // ISA-L only reads them
    state_->avail_in = static_cast<std::uint32_t>(in.size());
    CheckFlags(in);
  }

  // Inflates the bytes fed into `to`, from one member on into the next, until `to` is full,
  // they are used up or they are found damaged (failure()). Returns how many bytes it wrote.
  std::size_t Inflate(std::span<unsigned char> to) {
    std::size_t written = 0;
    while (written < to.size() && !failure_) {
      if (member_ended_) {
        // The stream may end here, or the next block may start another member.
        if (state_->avail_in == 0) break;
        StartNextMember();
      }
      const auto room =
          static_cast<std::uint32_t>(std::min<std::size_t>(to.size() - written, UINT32_MAX));
      state_->next_out = to.data() + written;
      state_->avail_out = room;
      const int status = lib_.isal_inflate(state_.get());
      written += room - state_->avail_out;
      if (status < ISAL_DECOMP_OK) {
        failure_ = Reason(status);
      } else if (state_->block_state == ISAL_BLOCK_FINISH) {
        member_ended_ = true;
        ++members_ended_;
      } else if (state_->avail_out != 0) {
        break;  // it has used up the bytes fed
      }
    }
    return written;
  }

  // Why the stream cannot be inflated, once Inflate() has found damage.
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether the stream may end where the bytes fed to it end: at the end of a member.
  bool at_member_end() const { return member_ended_ && state_->avail_in == 0; }

  // Why the stream cannot end where the bytes fed to it end, when it is not at_member_end().
  std::string CutReason() const {
    return in_header() ? HeaderReason() : std::string("truncated gzip input");
  }

 private:
  // The bytes after a member are another one, from its header on.
  void StartNextMember() {
    std::uint8_t* const next_in = state_->next_in;
    const std::uint32_t avail_in = state_->avail_in;
    lib_.isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP;
    state_->next_in = next_in;
    state_->avail_in = avail_in;
    member_ended_ = false;
    header_bytes_seen_ = 0;
    CheckFlags({next_in, avail_in});
  }

  // ISA-L ignores the flags that a header must leave clear, where zlib and libarchive's gzip
  // reader take them for damage: so does this. `bytes` go on with the present member, of which
  // header_bytes_seen_ came before.
  void CheckFlags(std::span<const unsigned char> bytes) {
    constexpr std::size_t kFlags = 3;  // after the signature and the method
    if (header_bytes_seen_ > kFlags) return;
    const std::size_t at = kFlags - header_bytes_seen_;
    header_bytes_seen_ += std::min(bytes.size(), at + 1);
    constexpr unsigned char kReserved = 0xe0;
    if (bytes.size() > at && (bytes[at] & kReserved) != 0) failure_ = HeaderReason();
  }

  // Whether the present member's header has not been read whole.
  bool in_header() const { return state_->wrapper_flag == 0; }

  // A damaged or cut header starts a stream that is not gzip after all, or, after a member,
  // bytes that are not another member: as libarchive's readers put it.
  std::string HeaderReason() const {
    return members_ended_ == 0 ? "Damaged or cut short gzip stream" : kNotCompressedDataFollows;
  }

  std::string Reason(int status) const {
    if (in_header()) return HeaderReason();
    if (status == ISAL_INCORRECT_CHECKSUM) return "gzip data do not match their checksum or length";
    return "gzip decompression failed";
  }

  const GzipLibrary& lib_;
  // Large (85 KiB with its window), so on the heap; zeroed, then set up by ISA-L.
  std::unique_ptr<inflate_state> state_ = std::make_unique<inflate_state>();
  bool member_ended_ = false;
  std::uint64_t members_ended_ = 0;
  std::size_t header_bytes_seen_ = 0;  // of the present member's, up to its flags
  std::optional<std::string> failure_;
};

// A tar archive's blocks, the first of which its header is.
constexpr std::size_t kTarBlockBytes = 512;

// Whether libarchive's tar reader may take `block`, the first of an input, for a header: all
// zeros (the end of an empty archive) or a header whose checksum holds. It errs on the side of
// yes: any checksum in base 256, and the signed sum of some old tar writers as well.
bool MayBeTarHeader(std::span<const unsigned char> block) {
  if (std::all_of(block.begin(), block.end(), [](unsigned char byte) { return byte == 0; })) {
    return true;
  }
  // The checksum field is summed as if it were blanks.
  constexpr std::size_t kField = 148;
  constexpr std::size_t kFieldBytes = 8;
  std::int64_t sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlockBytes; ++i) {
    const unsigned char byte = i >= kField && i < kField + kFieldBytes ? ' ' : block[i];
    sum += byte;
    signed_sum += static_cast<signed char>(byte);
  }
  const std::span<const unsigned char> field = block.subspan(kField, kFieldBytes);
  if ((field[0] & 0x80) != 0) return true;
  // Octal, after any blanks and a sign, up to the first byte that is not a digit.
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  const bool negative = i < field.size() && field[i] == '-';
  if (negative) ++i;
  std::int64_t recorded = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    recorded = recorded * 8 + (field[i] - '0');
  }
  if (negative) recorded = -recorded;
  return recorded == sum || recorded == signed_sum;
}

// Whether libarchive may take a stream that starts with `head`, its first decompressed bytes
// (all of them, when fewer than a tar block), for more than plain bytes: a stream compressed
// again, or an archive. It errs on the side of yes: the signatures are cut to their first bytes.
bool MayHoldMoreThanText(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  // gzip and anything else starting with its first byte; bzip2, xz, zstd, lz4 and lz4's legacy
  // format; zip.
  constexpr std::string_view kStarts[] = {"\x1f"sv,
                                          "BZh"sv,
                                          "\xfd\x37\x7a\x58\x5a"sv,
                                          "\x28\xb5\x2f\xfd"sv,
                                          "\x04\x22\x4d\x18"sv,
                                          "\x02\x21\x4c\x18"sv,
                                          "PK"sv};
  if (std::any_of(std::begin(kStarts), std::end(kStarts),
                  [&](std::string_view start) { return HoldsAt(head, 0, start); })) {
    return true;
  }
  // A skippable frame, which zstd and lz4 streams may start with: 0x184D2A50 to 0x184D2A5F.
  if (head.size() >= 4 && (head[0] & 0xf0) == 0x50 && HoldsAt(head, 1, "\x2a\x4d\x18"sv)) {
    return true;
  }
  return head.size() >= kTarBlockBytes && MayBeTarHeader(head.first(kTarBlockBytes));
}

// Whether ISA-L inflates `input`, a gzip stream by its first two bytes, for the core to count:
// when the first decompressed bytes that its first block gives are plain text, or damaged or
// cut, which ISA-L then reports. Otherwise (a .tar.gz, a stream compressed twice, or a first
// block too short to tell) libarchive reads the input, from the same first block.
bool InflatedAsText(const BlockInput& input, const GzipLibrary& lib) {
  GzipInflater inflater(lib);
  inflater.Feed(input.head());
  std::array<unsigned char, kTarBlockBytes> head;
  const std::size_t got = inflater.Inflate(head);
  if (inflater.failure()) return true;
  if (got == head.size() || (inflater.at_member_end() && input.head_is_whole())) {
    return !MayHoldMoreThanText({head.data(), got});
  }
  return input.head_is_whole();
}

// A gzip stream inflated by ISA-L, as the core reads an input: each Read() fills the core's
// buffer, reading the input a block at a time.
class GzipStream final : public InputStream {
 public:
  // Starts with the input's first block. Throws FileReadError.
  GzipStream(BlockInput& input, const GzipLibrary& lib) : input_(input), inflater_(lib) {
    FeedNextBlock();
  }

  std::size_t Read(std::span<unsigned char> to) override {
    std::size_t got = 0;
    while (got < to.size()) {
      got += inflater_.Inflate(to.subspan(got));
      if (inflater_.failure()) throw Failure(*inflater_.failure());
      if (got == to.size()) break;
      // The bytes fed are used up.
      if (ended_) {
        if (!inflater_.at_member_end()) throw Failure(inflater_.CutReason());
        break;
      }
      FeedNextBlock();
    }
    return got;
  }

  FileReadError Failure(const std::string& reason) const override {
    return input_.file().ReadError(reason);
  }

  // Inflates what is left, so that damage there is found. Throws FileReadError.
  void ReadToEnd() {
    Drain([this](std::span<unsigned char> to) { return Read(to); });
  }

 private:
  void FeedNextBlock() {
    const BlockInput::Block block = input_.Next();
    if (block.error != 0) throw input_.file().ReadError(block.error);
    ended_ = block.bytes.empty();
    inflater_.Feed(block.bytes);
  }

  BlockInput& input_;
  GzipInflater inflater_;
  bool ended_ = false;  // the input has no bytes left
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

// Counts `input`, a gzip stream that ISA-L inflates, as AddDecompressed() does.
void AddInflated(BlockInput& input, const GzipLibrary& lib, FrequencyTable& table,
                 std::atomic<std::uint64_t>* bytes_read, OnFailure on_failure) {
  input.ReportBytesReadTo(bytes_read);
  // The core would count the decompressed bytes, which the file's size says nothing about.
  const ScopedBytesReadReport quiet(table, nullptr, bytes_read);
  GzipStream stream(input, lib);
  table.Add(stream, on_failure);
  // A count stops at the text's first NUL: the rest is inflated too, so that damage there (a
  // cut stream, a wrong checksum) is found.
  stream.ReadToEnd();
}

// Counts `input` through libarchive, as AddDecompressed() does; but returns false, having counted
// nothing, for a regular file that is neither compressed nor an archive.
bool AddArchived(BlockInput& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read,
                 OnFailure on_failure) {
  ArchiveReader reader(input);
  bool more = reader.Next();
  if (reader.is_plain() && input.file().extent()) return false;
  input.ReportBytesReadTo(bytes_read);
  // The core would count the decompressed bytes, which the file's size says nothing about.
  const ScopedBytesReadReport quiet(table, nullptr, bytes_read);
  for (; more; more = reader.Next()) {
    if (!reader.counted()) continue;
    EntryStream stream(reader);
    table.Add(stream, on_failure);
    // A count stops at the text's first NUL. The rest of a compressed stream or a member is read
    // too, so that damage there (a cut stream, a wrong checksum) is found; libarchive's own skip
    // would not decompress it. A plain stream is left as it is: it may never end.
    if (!reader.is_plain()) reader.ReadToEnd();
  }
  return true;
}

}  // namespace

void AddDecompressed(InputFile& input, FrequencyTable& table,
                     std::atomic<std::uint64_t>* bytes_read, OnFailure on_failure) {
  {
    BlockInput blocks(input);
    using namespace std::string_view_literals;
    if (HoldsAt(blocks.head(), 0, "\x1f\x8b"sv)) {
      const GzipLibrary& gzip = LoadLibrary<GzipLibrary>(input);
      if (InflatedAsText(blocks, gzip)) {
        AddInflated(blocks, gzip, table, bytes_read, on_failure);
        return;
      }
    }
    if (AddArchived(blocks, table, bytes_read, on_failure)) return;
  }
  // As fast as without -z: the core reads a regular file from its start, on threads, once the
  // buffers here are gone.
  table.Add(input, on_failure);
}

}  // namespace wordcount::cli
