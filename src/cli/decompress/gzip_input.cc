// AddInflated() (readers.h): a gzip stream of text inflated by ISA-L as the core reads it. Unlike
// libarchive's gzip reader, it checks each member against the checksum and length in its trailer.

#include "decompress/readers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "decompress/damage.h"
#include "decompress/format_signature.h"
#include "decompress/gzip_library.h"
#include "wordcount/error.h"
#include "wordcount/input_stream.h"

namespace wordcount::cli {
namespace {

// ISA-L inflating a gzip stream that is fed to it a block at a time, one member after another.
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

// Whether ISA-L inflates `input`, a gzip stream by its first two bytes, for the core to count:
// when the first decompressed bytes that its first block gives are plain text, or damaged or
// cut, which ISA-L then reports. Otherwise libarchive reads the input, from the same first block.
bool InflatesAsText(const BlockInput& input, const GzipLibrary& lib) {
  GzipInflater inflater(lib);
  inflater.Feed(input.first_block());
  std::array<unsigned char, kTarBlockBytes> inflated;
  const std::size_t got = inflater.Inflate(inflated);
  if (inflater.failure()) return true;
  if (got == inflated.size() || (inflater.at_member_end() && input.first_block_is_whole())) {
    return !MayHoldMoreThanText({inflated.data(), got});
  }
  return input.first_block_is_whole();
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

}  // namespace

bool AddInflated(BlockInput& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read,
                 OnFailure on_failure) {
  if (!StartsAsGzip(input.first_block())) return false;
  const GzipLibrary& lib = LoadLibrary<GzipLibrary>(input.file());
  if (!InflatesAsText(input, lib)) return false;
  const ScopedFileBytesReport report(input, table, bytes_read);
  GzipStream stream(input, lib);
  table.Add(stream, on_failure);
  // The count stops at the text's first NUL; the rest is inflated all the same (damage.h).
  ReadToEnd(stream);
  return true;
}

}  // namespace wordcount::cli
