// -z: compressed files count as their decompressed bytes, archives as their regular members, and
// a damaged or cut one fails, naming the file and the member. The fixtures are made here with
// libarchive's writer, so that the test needs no compression program.

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli_process.h"

namespace wordcount::cli::process {
namespace {

struct Member {
  std::string name;
  std::string bytes;
  unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK (bytes: the target)
};

struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

la_ssize_t Append(archive*, void* out, const void* bytes, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

// `members` in `format` (ARCHIVE_FORMAT_RAW: one member's bytes alone) through `filter`.
std::string Write(int format, int filter, const std::vector<Member>& members,
                  const char* options = nullptr) {
  std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
  std::string out;
  auto check = [&](int status) {
    if (status != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
  };
  check(archive_write_add_filter(a.get(), filter));
  check(archive_write_set_format(a.get(), format));
  if (options != nullptr) check(archive_write_set_options(a.get(), options));
  // No padding after a compressed stream: its end is where the data ends.
  check(archive_write_set_bytes_in_last_block(a.get(), 1));
  check(archive_write_open(a.get(), &out, nullptr, Append, nullptr));
  for (const Member& member : members) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), member.name.c_str());
    archive_entry_set_filetype(entry.get(), member.type);
    archive_entry_set_perm(entry.get(), 0644);
    if (member.type == AE_IFLNK) {
      archive_entry_set_symlink(entry.get(), member.bytes.c_str());
    } else if (member.type == AE_IFREG) {
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.bytes.size()));
    }
    check(archive_write_header(a.get(), entry.get()));
    if (member.type == AE_IFREG && !member.bytes.empty()) {
      archive_write_data(a.get(), member.bytes.data(), member.bytes.size());
    }
  }
  check(archive_write_close(a.get()));
  return out;
}

// THE first, so that -i shows the spelling of the first member; b.txt is UTF-16LE.
const std::string kA = "THE the The banana\r\n";
const std::string kB = std::string("\xFF\xFEx\0 \0t\0h\0e\0", 12);
const std::vector<Member> kMembers = {
    {"a.txt", kA}, {"dir/", "", AE_IFDIR}, {"dir/b.txt", kB}, {"link", "a.txt", AE_IFLNK}};
// Read from a pipe, a zip archive tells a link from a file only in its central directory at its
// end, after the members: the link is left out of the zip archives.
const std::vector<Member> kZipMembers(kMembers.begin(), kMembers.end() - 1);

class DecompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.txt", kA);
    dir_.Write("b.txt", kB);
  }

  Result Run(std::vector<std::string> args, std::function<void(int)> feed = nullptr) {
    return RunCli(dir_.path(), std::move(args), std::move(feed));
  }

  TempDir dir_;
};

TEST_F(DecompressTest, CountsCompressedFilesAndArchivesAsTheirText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> plain;  // the files whose count it gives
  };
  const std::vector<Member> a = {{"a.txt", kA}};
  const std::string gzip = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, a);
  const std::string bzip2 = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, a);
  const std::string xz = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ, a);
  // "ustar" where a tar header has its magic, without the NUL or blanks that end the magic.
  const std::string ustar = std::string(255, 'x') + " gustar  mucho " + std::string(300, 'y');
  const std::string empty_gzip = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"e", ""}});
  // Longer than any one read, of the input or into the count's buffer, in members of a prime
  // size that end anywhere in those reads.
  std::string long_text;
  for (unsigned i = 0; long_text.size() < 1'500'000; ++i) {
    long_text += "w" + std::to_string(i * 2654435761u % 1000003) + (i % 13 == 0 ? "\n" : " ");
  }
  dir_.Write("long.txt", long_text);
  std::string long_gzip;
  for (std::size_t at = 0; at < long_text.size(); at += 100'003) {
    long_gzip +=
        Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"t", long_text.substr(at, 100'003)}});
  }
  // A file name (flag 0x08) in the header, longer than the first block that the format is told
  // from: here of a tar archive.
  std::string long_name = Write(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, kMembers);
  long_name[3] |= 0x08;
  long_name.insert(10, std::string(200'000, 'n') + '\0');
  const std::string bzh = "BZh9 and BZh are words\n";
  dir_.Write("bzh.txt", bzh);
  const Case cases[] = {
      {"gzip", gzip, {"a.txt"}},
      {"bzip2", bzip2, {"a.txt"}},
      {"xz", xz, {"a.txt"}},
      // Several members or streams count as their texts one after the other; xz's stream
      // padding is a part of the format.
      {"TwoGzipMembers", gzip + gzip, {"a.txt", "a.txt"}},
      {"TwoBzip2Streams", bzip2 + bzip2, {"a.txt", "a.txt"}},
      {"PaddedXz", xz + std::string(4, '\0'), {"a.txt"}},
      // Empty members count as nothing; a header tells nothing of the format of the text.
      {"EmptyGzip", empty_gzip, {"/dev/null"}},
      {"EmptyGzipMembersAround",
       empty_gzip + gzip + empty_gzip + empty_gzip + gzip + empty_gzip,
       {"a.txt", "a.txt"}},
      {"GzipMembersAcrossReads", long_gzip, {"long.txt"}},
      {"TarGzWithALongName", long_name, {"a.txt", "b.txt"}},
      // A text that starts like a format, compressed, is still the text.
      {"GzipOfATextStartingWithBZh",
       Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"bzh", bzh}}),
       {"bzh.txt"}},
      {"zstd", Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD, a), {"a.txt"}},
      {"lz4", Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZ4, a), {"a.txt"}},
      {"UTF16Gzip", Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"b", kB}}), {"b.txt"}},
      // Members in archive order, each decoded on its own; directories and links left out.
      {"tar",
       Write(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_NONE, kMembers),
       {"a.txt", "b.txt"}},
      {"tar.gz",
       Write(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, kMembers),
       {"a.txt", "b.txt"}},
      {"tar.xz", Write(ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_XZ, kMembers), {"a.txt", "b.txt"}},
      {"zip", Write(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kZipMembers), {"a.txt", "b.txt"}},
      {"StoredZip",
       Write(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, kZipMembers, "zip:compression=store"),
       {"a.txt", "b.txt"}},
      {"EmptyTar", Write(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, {}), {"/dev/null"}},
      // Anything else is counted as it is, as "input" is without -z: a text too that starts
      // with a word like a format's signature, or with the first bytes of one.
      {"Text", kA, {"a.txt"}},
      {"Nothing", "", {"/dev/null"}},
      {"TextStartingWithBZh", "BZh9 and BZh are words\n", {"input"}},
      {"TextStartingWithPK", "PK\x03 and PK are words\n", {"input"}},
      {"Lone0x1F", "\x1f", {"input"}},
      {"StartOfTheXzMagic", "\xfd\x37\x7a\x58\x5a", {"input"}},
      {"StartOfTheZstdMagic", "\x28\xb5\x2f", {"input"}},
      {"UstarInAText", ustar, {"input"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("input", c.bytes);
    for (const char* comparer : {"--ignore-case", "--sort=word"}) {
      std::vector<std::string> plain = {comparer};
      plain.insert(plain.end(), c.plain.begin(), c.plain.end());
      const Result expected = Run(plain);
      ASSERT_EQ(expected.exit_status, 0) << expected.err;
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{comparer, "-z", "input"}, {comparer, "--decompress", "-"}}) {
        const Result result = Run(args, Bytes(c.bytes));
        EXPECT_EQ(result.exit_status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, expected.out) << ::testing::PrintToString(args);
      }
    }
  }
}

TEST_F(DecompressTest, WithoutZACompressedFileIsCountedAsItsBytes) {
  dir_.Write("a.txt.gz", Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"a.txt", kA}}));
  const Result result = Run({"--totals", "a.txt.gz"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out, Run({"--totals", "a.txt"}).out);
}

TEST_F(DecompressTest, ADamagedOrCutInputFailsNamingTheFileAndMember) {
  // A long text, so that cutting the stream in half leaves part of it undecoded.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "word" + std::to_string(i * 7919 % 100003) + " ";
  const std::string gzip = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"t", text}});
  const std::string nul =
      Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, {{"t", "x y" + std::string(1, '\0') + text}});
  std::string tar = Write(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, kMembers);
  // The header of the member after a.txt (one block of header, one of data): its checksum fails.
  tar[1024 + 10] ^= 0x55;
  std::string zip = Write(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                          {{"a.txt", kA}, {"dir/b.txt", kB}}, "zip:compression=store");
  // A stored byte of dir/b.txt: its checksum fails.
  zip[zip.find(kB) + 2] ^= 0x01;
  const std::vector<Member> a = {{"a.txt", kA}};
  const std::string bzip2 = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, a);
  const std::string xz = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ, a);
  const std::string zstd = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD, a);
  const std::string lz4 = Write(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZ4, a);
  const std::string gnu_tar = Write(ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_NONE, a);
  std::string tar_first = Write(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, a);
  tar_first[10] ^= 0x55;
  // A member ends with the checksum and the length of its text; its header's fourth byte holds
  // flags, of which the top three are reserved.
  const auto with = [](std::string bytes, std::size_t at, unsigned char bits) {
    bytes[at] = static_cast<char>(bytes[at] ^ bits);
    return bytes;
  };
  const std::size_t checksum = gzip.size() - 8;
  const std::size_t length = gzip.size() - 4;
  constexpr std::size_t kFlags = 3;
  // Members past the first block read of the file.
  const std::string five = gzip + gzip + gzip + gzip + gzip;

  const std::string path = dir_.path().string() + "/input";
  const std::string in_file = "Cannot read file \"" + path + "\". ";
  const std::string in_stdin = "Cannot read standard input. ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string file_message;  // after "wordcount-cli: ", up to libarchive's own words
    std::string stdin_message;
  };
  const Case cases[] = {
      {"CutGzip", gzip.substr(0, gzip.size() / 2), in_file, in_stdin},
      // Cut after the text's first NUL, where the count stops reading: found all the same.
      {"CutAfterTheText", nul.substr(0, nul.size() / 2), in_file, in_stdin},
      // Cut in the header, after the signature, so that no reader of libarchive's takes it.
      {"GzipCutInItsHeader", gzip.substr(0, 9), in_file, in_stdin},
      {"Bzip2CutInItsHeader", bzip2.substr(0, 12), in_file, in_stdin},
      {"XzCutInItsHeader", xz.substr(0, 8), in_file, in_stdin},
      {"ZstdCutInItsHeader", zstd.substr(0, 5), in_file, in_stdin},
      {"Lz4CutInItsHeader", lz4.substr(0, 6), in_file, in_stdin},
      {"ZipCutInItsHeader", zip.substr(0, 20), in_file, in_stdin},
      {"TarCutInItsHeader", tar.substr(0, 300), in_file, in_stdin},
      {"GnuTarCutInItsHeader", gnu_tar.substr(0, 300), in_file, in_stdin},
      {"DamagedFirstTarHeader", tar_first, in_file, in_stdin},
      // Bytes after the end of a compressed stream that start no member of it, where libarchive's
      // gzip, bzip2 and lz4 readers would stop without a word; zeros too, which gzip only warns
      // of.
      {"GzipAndGarbage", gzip + "garbage", in_file, in_stdin},
      {"GzipAndAMemberCutInItsHeader", gzip + gzip.substr(0, 5), in_file, in_stdin},
      {"ZeroPaddedGzip", gzip + std::string(4, '\0'), in_file, in_stdin},
      {"GzipAndACutMember", gzip + gzip.substr(0, gzip.size() / 2), in_file, in_stdin},
      {"GzipWithAWrongChecksum", with(gzip, checksum, 0x01), in_file, in_stdin},
      {"GzipWithAWrongLength", with(gzip, length, 0x80), in_file, in_stdin},
      {"GzipWithAWrongChecksumInItsSecondMember", gzip + with(gzip, checksum, 0x10), in_file,
       in_stdin},
      {"GzipWithAWrongChecksumInALaterMember", with(five, 3 * gzip.size() + checksum, 0x01),
       in_file, in_stdin},
      {"GzipWithReservedFlags", with(gzip, kFlags, 0x20), in_file, in_stdin},
      {"GzipAndAMemberWithReservedFlags", gzip + with(gzip, kFlags, 0x80), in_file, in_stdin},
      {"Bzip2AndGarbage", bzip2 + "garbage", in_file, in_stdin},
      {"Lz4AndGarbage", lz4 + "garbage", in_file, in_stdin},
      {"DamagedTarMember", tar, "Cannot read file \"" + path + "\". After member \"a.txt\": ",
       "Cannot read standard input. After member \"a.txt\": "},
      {"CutTar", tar.substr(0, 1024 + 100),
       "Cannot read file \"" + path + "\". After member \"a.txt\": ",
       "Cannot read standard input. After member \"a.txt\": "},
      {"DamagedZipMember", zip, "Cannot read file \"" + path + "\". Member \"dir/b.txt\": ",
       "Cannot read standard input. Member \"dir/b.txt\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("input", c.bytes);
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"-z", "a.txt", "input"}, "wordcount-cli: " + c.file_message},
        {{"-z", "-"}, "wordcount-cli: " + c.stdin_message}};
    for (const auto& [args, message] : runs) {
      const Result result = Run(args, Bytes(c.bytes));
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with(message) && result.err.ends_with("\n") &&
                  result.err.size() > message.size() + 1)
          << result.err;
    }
  }
}

}  // namespace
}  // namespace wordcount::cli::process
