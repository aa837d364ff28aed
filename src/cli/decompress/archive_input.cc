// AddArchived() (readers.h): bzip2, xz, zstd and lz4 streams, tar and zip archives (compressed or
// not) and gzip streams that hold more than text, read by libarchive through callbacks of its
// own, an archive's regular members each counted as one input of its own.

#include "decompress/readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decompress/archive_library.h"
#include "decompress/damage.h"
#include "decompress/format_signature.h"
#include "wordcount/error.h"
#include "wordcount/input_stream.h"

namespace wordcount::cli {
namespace {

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
    const std::span<const unsigned char> first = input_.first_block();
    first_bytes_.assign(first.begin(), first.begin() + std::min(first.size(), kSignatureBytes));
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
    if (const std::optional<std::string_view> format = SignatureIn(first_bytes_)) {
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
  std::vector<unsigned char> first_bytes_;  // the input's first bytes, up to kSignatureBytes
  std::string member_;                      // the pathname of the present entry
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

}  // namespace

bool AddArchived(BlockInput& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read,
                 OnFailure on_failure) {
  ArchiveReader reader(input);
  bool more = reader.Next();
  if (reader.is_plain() && input.file().extent()) return false;
  const ScopedFileBytesReport report(input, table, bytes_read);
  for (; more; more = reader.Next()) {
    if (!reader.counted()) continue;
    EntryStream stream(reader);
    table.Add(stream, on_failure);
    // The rest is read so that damage there is found (damage.h), which libarchive's own skip
    // would not decompress. A plain stream is left as it is: it may never end.
    if (!reader.is_plain()) ReadToEnd(stream);
  }
  return true;
}

}  // namespace wordcount::cli
