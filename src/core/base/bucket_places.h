// The middle step of a counting sort whose slices are counted apart, on threads (internal to the
// core).
//
// A slice's items are first counted by bucket, `sizes[slice * buckets + bucket]`. Laid out bucket
// after bucket, and within a bucket slice after slice, each slice's share of a bucket then starts
// at a place of its own, to which the slice can move its items without a lock and in their order.
// A plain function of its arguments: any thread.

#ifndef WORDCOUNT_BASE_BUCKET_PLACES_H_
#define WORDCOUNT_BASE_BUCKET_PLACES_H_

#include <cstddef>
#include <span>
#include <vector>

namespace wordcount::internal {

// Turns each slice's count of each bucket in `sizes` (slices * buckets of them, slice-major) into
// the place where that share starts. Returns where each bucket starts, and the end of the last
// one (buckets + 1 values). Throws std::bad_alloc, leaving `sizes` as they were.
inline std::vector<std::size_t> PlaceBuckets(std::span<std::size_t> sizes, std::size_t buckets) {
  std::vector<std::size_t> bounds(buckets + 1);
  const std::size_t slices = buckets == 0 ? 0 : sizes.size() / buckets;
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    bounds[b] = place;
    for (std::size_t k = 0; k < slices; ++k) {
      const std::size_t size = sizes[k * buckets + b];
      sizes[k * buckets + b] = place;
      place += size;
    }
  }
  bounds[buckets] = place;
  return bounds;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_BASE_BUCKET_PLACES_H_
