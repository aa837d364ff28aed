#include "collate/sample_sort.h"

#include <algorithm>
#include <vector>

#include "base/large_array.h"
#include "collate/collator.h"
#include "collate/sort_keys.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {
namespace {

// Keys drawn from each sorted slice to pick the splitters from.
constexpr std::size_t kSamplesPerSlice = 64;

// The sample sort of a large set, on the worker pool:
// 1. the rows are cut into as many slices as there are threads; each thread makes the sort keys
//    of its slice (so that it touches that memory first) and sorts them;
// 2. evenly spaced keys of the sorted slices pick splitters that cut the whole order into as
//    many ranges, and each slice is cut at the splitters by binary search;
// 3. each thread merges the segments of every slice that fall into its range straight into the
//    rows, a heap of the segments by their next key.
// Everything is allocated before step 3 writes the first row, so a failure leaves the rows as
// they were. A collator is used by one thread at a time: each slice and range has a clone.
class SampleSort {
 public:
  SampleSort(std::span<CountRow> rows, std::size_t slices)
      : rows_(rows), slices_(slices), bounds_(slices + 1) {
    for (std::size_t n = 0; n <= slices; ++n) bounds_[n] = rows.size() * n / slices;
  }

  void Run(const UCollator* collator) {
    std::vector<Collator> collators(slices_);
    for (Collator& own : collators) own = CloneCollator(collator);
    // Left uninitialised here: each thread touches the memory of its own slice first.
    keys_ = LargeArray<SortKey>(rows_.size(), LargeArray<SortKey>::Fill::kUninitialised);
    bytes_.resize(slices_);
    SortSlices(collators);
    if (slices_ == 1) {
      for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = keys_[i].row();
      return;
    }
    const SortKeyLess less{collators[0].get()};
    CutAtSplitters(PickSplitters(less), less);
    MergeRanges(collators);
  }

 private:
  // A sorted run of one slice's keys that falls into one range.
  struct Segment {
    const SortKey* next;
    const SortKey* end;
  };

  void SortSlices(const std::vector<Collator>& collators) {
    RunTasks(slices_, [&](std::size_t n) {
      SortKey* first = keys_.data() + bounds_[n];
      MakeSortKeys(collators[n].get(), rows_.subspan(bounds_[n], bounds_[n + 1] - bounds_[n]),
                   first, bytes_[n]);
      std::sort(first, keys_.data() + bounds_[n + 1], SortKeyLess{collators[n].get()});
    });
  }

  std::vector<SortKey> PickSplitters(const SortKeyLess& less) const {
    std::vector<SortKey> samples;
    samples.reserve(slices_ * kSamplesPerSlice);
    for (std::size_t n = 0; n < slices_; ++n) {
      const std::size_t size = bounds_[n + 1] - bounds_[n];
      for (std::size_t j = 1; j <= kSamplesPerSlice; ++j) {
        samples.push_back(keys_[bounds_[n] + size * j / (kSamplesPerSlice + 1)]);
      }
    }
    std::sort(samples.begin(), samples.end(), less);
    std::vector<SortKey> splitters;
    splitters.reserve(slices_ - 1);
    for (std::size_t r = 1; r < slices_; ++r)
      splitters.push_back(samples[samples.size() * r / slices_]);
    return splitters;
  }

  // Range r holds the keys from splitter r - 1 (included) to splitter r (excluded); its segments
  // and the place where it goes in the rows are set up here.
  void CutAtSplitters(const std::vector<SortKey>& splitters, const SortKeyLess& less) {
    segments_.assign(slices_, {});
    starts_.assign(slices_ + 1, 0);
    std::vector<std::size_t> cut(slices_);  // where the present range begins in each slice
    for (std::size_t n = 0; n < slices_; ++n) cut[n] = bounds_[n];
    for (std::size_t r = 0; r < slices_; ++r) {
      segments_[r].reserve(slices_);
      starts_[r + 1] = starts_[r];
      for (std::size_t n = 0; n < slices_; ++n) {
        const SortKey* begin = keys_.data() + cut[n];
        const SortKey* end = keys_.data() + bounds_[n + 1];
        if (r + 1 < slices_) end = std::lower_bound(begin, end, splitters[r], less);
        if (begin != end) segments_[r].push_back({begin, end});
        starts_[r + 1] += static_cast<std::size_t>(end - begin);
        cut[n] = static_cast<std::size_t>(end - keys_.data());
      }
    }
  }

  void MergeRanges(const std::vector<Collator>& collators) {
    RunTasks(slices_, [&](std::size_t r) {
      const SortKeyLess less{collators[r].get()};
      std::vector<Segment>& segments = segments_[r];
      // A heap of the segments by their next key, the least on top.
      auto after = [&](const Segment& a, const Segment& b) { return less(*b.next, *a.next); };
      std::make_heap(segments.begin(), segments.end(), after);
      std::size_t out = starts_[r];
      while (!segments.empty()) {
        std::pop_heap(segments.begin(), segments.end(), after);
        Segment& segment = segments.back();
        rows_[out++] = segment.next->row();
        if (++segment.next == segment.end) {
          segments.pop_back();
        } else {
          std::push_heap(segments.begin(), segments.end(), after);
        }
      }
    });
  }

  std::span<CountRow> rows_;
  std::size_t slices_;
  std::vector<std::size_t> bounds_;  // slice n is keys_[bounds_[n], bounds_[n + 1])
  LargeArray<SortKey> keys_;
  std::vector<std::vector<std::uint8_t>> bytes_;  // the bytes of each slice's sort keys
  std::vector<std::vector<Segment>> segments_;    // of each range
  std::vector<std::size_t> starts_;               // where each range goes in the rows
};

}  // namespace

std::size_t SlicesFor(std::size_t rows, std::size_t rows_per_thread) {
  return std::clamp(rows / std::max<std::size_t>(rows_per_thread, 1), std::size_t{1},
                    AvailableCores());
}

void SortByKeys(std::span<CountRow> rows, const UCollator* collator, std::size_t rows_per_thread) {
  SampleSort(rows, SlicesFor(rows.size(), rows_per_thread)).Run(collator);
}

}  // namespace wordcount::internal
