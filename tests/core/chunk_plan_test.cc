#include "read/chunk_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../temp_dir.h"

namespace wordcount::internal {
namespace {

// The chunks' starts; the last chunk must have no end and each other one must end where the
// next starts, so that the chunks cover the text exactly once.
std::vector<std::int64_t> Starts(const std::vector<Chunk>& plan) {
  std::vector<std::int64_t> starts;
  for (std::size_t n = 0; n < plan.size(); ++n) {
    starts.push_back(plan[n].begin);
    if (n + 1 < plan.size()) {
      EXPECT_EQ(plan[n].end, plan[n + 1].begin) << n;
    } else {
      EXPECT_EQ(plan[n].end, std::nullopt);
    }
  }
  return starts;
}

// A text of NULs, every one a delimiter, so that each cut comes right after its nominal place:
// the places themselves show. 3 600 bytes are 36 quarters of 100 bytes.
TEST(PlanChunks, LastChunksAreAQuarterOfTheOthers) {
  const test_support::TempDir dir;
  const std::string path = dir.Write("nuls", std::string(3602, '\0')).string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    Encoding encoding;
    std::int64_t begin, size;
    std::size_t chunks, short_ones;
    std::vector<std::int64_t> starts;
  } cases[] = {
      // Equal chunks, as without short ones.
      {Encoding::kUtf8Strict, 0, 3600, 4, 0, {0, 901, 1801, 2701}},
      // 8 long chunks of four quarters, then 4 short ones of one.
      {Encoding::kUtf8Strict,
       0,
       3600,
       12,
       4,
       {0, 401, 801, 1201, 1601, 2001, 2401, 2801, 3201, 3301, 3401, 3501}},
      // All short: equal again.
      {Encoding::kUtf8Lenient, 0, 3600, 4, 9, {0, 901, 1801, 2701}},
      // A UTF-16 text after its mark is cut between code units, after the NUL unit found.
      {Encoding::kUtf16Le, 2, 3600, 3, 2, {2, 2404, 3004}},
      // One chunk where the text cannot be cut at delimiters.
      {Encoding::kCharset, 0, 3600, 12, 4, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " chunks, " << c.short_ones << " short");
    EXPECT_EQ(Starts(PlanChunks(fd, c.encoding, c.begin, c.size, c.chunks, c.short_ones)),
              c.starts);
  }
  ::close(fd);
}

}  // namespace
}  // namespace wordcount::internal
