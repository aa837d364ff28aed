#include "base/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>

namespace wordcount::internal {
namespace {

struct Pair {
  std::uint64_t a;
  std::uint64_t b;
};

// Below and above the size that is mapped on its own.
class LargeArrayTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LargeArrayTest, ZeroedAndWritableToTheEnd) {
  LargeArray<Pair> array(GetParam(), LargeArray<Pair>::Fill::kZeroed);
  ASSERT_EQ(array.size(), GetParam());
  std::uint64_t sum = 0;
  for (const Pair& pair : array) sum += pair.a | pair.b;
  EXPECT_EQ(sum, 0u);
  array[0] = {1, 2};
  array[array.size() - 1] = {3, 4};
  EXPECT_EQ(array.data()[array.size() - 1].b, 4u);
}

TEST_P(LargeArrayTest, MovesItsStorage) {
  LargeArray<Pair> array(GetParam(), LargeArray<Pair>::Fill::kUninitialised);
  array[0] = {7, 8};
  const Pair* data = array.data();
  LargeArray<Pair> moved(std::move(array));
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(moved[0].b, 8u);
  EXPECT_EQ(array.size(), 0u);  // NOLINT(bugprone-use-after-move): left empty
  LargeArray<Pair> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeArrayTest,
                         ::testing::Values(1, 1000, (std::size_t{4} << 20) / sizeof(Pair),
                                           (std::size_t{9} << 20) / sizeof(Pair) + 3));

TEST(LargeArray, MappedStorageStartsAtAHugePage) {
  LargeArray<Pair> array(std::size_t{8} << 20, LargeArray<Pair>::Fill::kUninitialised);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % (std::size_t{2} << 20), 0u);
}

// Shrinking keeps the elements before the cut, whether the array is mapped or not, and a mapped
// one hands its tail back: writing what is kept still works, and so does releasing the rest.
TEST_P(LargeArrayTest, ShrinkKeepsTheFront) {
  LargeArray<Pair> array(GetParam(), LargeArray<Pair>::Fill::kUninitialised);
  for (std::size_t i = 0; i < array.size(); ++i) array[i] = {i, ~i};
  for (const std::size_t keep : {GetParam(), GetParam() / 3 + 1, std::size_t{1}}) {
    array.Shrink(keep);
    ASSERT_EQ(array.size(), keep);
    for (std::size_t i = 0; i < keep; ++i) ASSERT_EQ(array[i].b, ~i) << i;
    array[keep - 1] = {0, 0};
    array[keep - 1] = {keep - 1, ~(keep - 1)};
  }
  array.Shrink(5);  // not larger than it is
  EXPECT_EQ(array.size(), 1u);
  array.Shrink(0);
  EXPECT_EQ(array.size(), 0u);
}

TEST(LargeArray, OnlyLargeArraysAreMapped) {
  EXPECT_FALSE(LargeArray<Pair>(1000, LargeArray<Pair>::Fill::kZeroed).mapped());
  EXPECT_TRUE(
      LargeArray<Pair>((std::size_t{4} << 20) / sizeof(Pair), LargeArray<Pair>::Fill::kZeroed)
          .mapped());
}

// More than the address space holds, or more bytes than a size_t counts.
TEST(LargeArray, ImpossibleSizesThrowBadAlloc) {
  EXPECT_THROW(LargeArray<Pair>(std::size_t{1} << 58, LargeArray<Pair>::Fill::kZeroed),
               std::bad_alloc);
  EXPECT_THROW(LargeArray<Pair>(SIZE_MAX / 4, LargeArray<Pair>::Fill::kZeroed), std::bad_alloc);
}

}  // namespace
}  // namespace wordcount::internal
