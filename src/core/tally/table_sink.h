// TableSink: where the words that WordCutter cuts are tallied (internal to the core).
//
// One per thread and table: it refers to the table and the equality, which outlive it, and owns
// the tables of the tiny and short words it counts apart. Used by one thread at a time.

#ifndef WORDCOUNT_TALLY_TABLE_SINK_H_
#define WORDCOUNT_TALLY_TABLE_SINK_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "table/count_table.h"
#include "tally/tiny_and_short_words.h"

namespace wordcount::internal {

// Tallies the batches of words that WordCutter hands on, and under the library's own comparers
// counts the tiny and the short ones apart (TinyWords and ShortWords, through Tiny() and
// Short()), until Flush() puts them into the table too.
template <typename Equality>
class TableSink {
  static constexpr bool kTiny = kCountsTinyWords<Equality>;

 public:
  TableSink(CountTable& table, const Equality& equality) : table_(table), equality_(equality) {}

  void operator()(std::span<const std::u16string_view> words) {
    table_.Tally<true>(words, equality_);
  }

  void Tiny(std::uint32_t first, std::uint32_t second) requires kTiny {
    if (!tiny_.Add(first, second)) [[unlikely]]
      FlushCounts();
  }

  // False for a word that ShortWords has no room for: the table counts it with the others.
  template <typename Unit>
  bool Short(const Unit* word, unsigned units) requires kTiny {
    using Added = typename ShortWords<Equality>::Added;
    const Added added = short_.Add(word, units);
    if (added == Added::kCounted) [[likely]]
      return true;
    if (added == Added::kNotTaken) return false;
    FlushCounts();
    return true;
  }

  // What was counted apart goes into the table: the chunk has ended, or, where no spelling is
  // kept, every chunk of the sink's thread.
  void Flush() {
    FlushCounts();
    if constexpr (kTiny) short_.EndChunk();
  }

 private:
  void FlushCounts() {
    if constexpr (kTiny) {
      tiny_.Flush(table_, equality_);
      short_.Flush(table_, equality_);
    }
  }

  struct Nothing {};
  CountTable& table_;
  const Equality& equality_;
  [[no_unique_address]] std::conditional_t<kTiny, TinyWords<Equality>, Nothing> tiny_;
  [[no_unique_address]] std::conditional_t<kTiny, ShortWords<Equality>, Nothing> short_;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TALLY_TABLE_SINK_H_
