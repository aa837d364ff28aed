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
// the places themselves show.
TEST(PlanChunks, ChunksAreOfEqualSize) {
  const test_support::TempDir dir;
  const std::string path = dir.Write("nuls", std::string(3602, '\0')).string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    Encoding encoding;
    std::int64_t begin, size;
    std::size_t chunks;
    std::vector<std::int64_t> starts;
  } cases[] = {
      {Encoding::kUtf8Strict, 0, 3600, 4, {0, 901, 1801, 2701}},
      {Encoding::kUtf8Lenient,
       0,
       3600,
       12,
       {0, 301, 601, 901, 1201, 1501, 1801, 2101, 2401, 2701, 3001, 3301}},
      // A size that the chunks do not divide.
      {Encoding::kUtf8Strict, 0, 3599, 7, {0, 515, 1029, 1543, 2057, 2571, 3085}},
      // A UTF-16 text after its mark is cut between code units, after the NUL unit found.
      {Encoding::kUtf16Le, 2, 3600, 3, {2, 1204, 2404}},
      // One chunk where the text cannot be cut at delimiters.
      {Encoding::kCharset, 0, 3600, 12, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " chunks of " << c.size << " bytes");
    EXPECT_EQ(Starts(PlanChunks(fd, c.encoding, c.begin, c.size, c.chunks)), c.starts);
  }
  ::close(fd);
}

}  // namespace
}  // namespace wordcount::internal
