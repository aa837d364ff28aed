#include "table/count_table.h"

#include "tally/tiny_and_short_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace wordcount::internal {
namespace {

using Entries = std::vector<std::pair<std::u16string, std::uint64_t>>;

Entries EntriesOf(const CountTable& table) {
  Entries entries;
  for (std::size_t p = 0; p < table.partitions(); ++p) {
    table.ForEachEntryIn(p, [&](const Slot& slot) {
      entries.emplace_back(std::u16string(slot.text()), slot.count());
    });
  }
  return entries;
}

// Words of one to nine code units: short ones live in their slots, longer ones in the store.
std::u16string WordOf(std::uint32_t n) {
  std::u16string word;
  for (std::uint32_t k = n; word.empty() || k > 0; k /= 25)
    word += static_cast<char16_t>(u'b' + k % 25);
  if (n % 4 == 0) word += u"Zyxw";
  return word;
}

// A table whose partition is large enough to be mapped, so that packing gives memory back: the
// entries stay, in their order, and the table goes on counting, old keys and new, after its
// slots are rebuilt; a table of small partitions is left as it is.
TEST(CountTable, PackedPartitionsKeepTheirEntriesAndGoOnCounting) {
  for (const unsigned bits : {0u, 4u}) {
    SCOPED_TRACE(bits);
    CountTable table(bits);
    const InlinedExact equality;
    const std::uint32_t distinct = bits == 0 ? 200000 : 5000;
    std::map<std::u16string, std::uint64_t> model;
    std::vector<std::u16string> words;
    for (std::uint32_t n = 0; n < distinct; ++n) words.push_back(WordOf(n));
    for (std::uint32_t round = 1; round <= 3; ++round) {
      std::vector<std::u16string_view> batch;
      for (std::uint32_t n = 0; n < distinct; n += round) batch.push_back(words[n]);
      table.Tally<false>(batch, equality);
      for (const std::u16string_view word : batch) ++model[std::u16string(word)];
    }
    const Entries before = EntriesOf(table);
    for (std::size_t p = 0; p < table.partitions(); ++p) table.PackPartition(p);
    ASSERT_EQ(EntriesOf(table), before);
    EXPECT_EQ(table.size(), model.size());

    std::vector<std::u16string> more;
    for (std::uint32_t n = distinct - 10; n < distinct + 10; ++n) more.push_back(WordOf(n));
    std::vector<std::u16string_view> batch(more.begin(), more.end());
    table.Tally<false>(batch, equality);
    for (const std::u16string_view word : batch) ++model[std::u16string(word)];
    const Entries after = EntriesOf(table);
    const std::map<std::u16string, std::uint64_t> counted(after.begin(), after.end());
    EXPECT_EQ(counted, model);
    EXPECT_EQ(after.size(), model.size());

    // A packed table takes a merge as well.
    for (std::size_t p = 0; p < table.partitions(); ++p) table.PackPartition(p);
    CountTable later(bits);
    later.Tally<false>(batch, equality);
    for (const std::u16string_view word : batch) ++model[std::u16string(word)];
    for (std::size_t p = 0; p < table.partitions(); ++p) table.MergePartition(p, later, equality);
    const Entries merged = EntriesOf(table);
    EXPECT_EQ((std::map<std::u16string, std::uint64_t>(merged.begin(), merged.end())), model);
    EXPECT_EQ(merged.size(), model.size());
  }
}

// Hashes few keys apart, so that runs of taken slots cross the ends of a merge's stretches, one
// of them from the last slot round to the first: the table multiplies a comparer's hash by
// 0x9E3779B9 before it takes its top bits, and 0xEBB34377 times that is 0xFFFFFFFF (a tag of
// 0xFFFFFFFD, with its size class).
class ClumpingComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return left == right;
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    constexpr std::uint32_t kHashes[] = {0, 1, 0xEBB34377u};
    return static_cast<std::int32_t>(kHashes[value.size() % 3]);
  }
};

// Keys of every size class, on both sides of every bound of where a key and its size are kept
// (in the slot up to 4 code units, in the store's blocks up to 8192, in a block of its own after
// that, with the size in front of the text from 65535 on), among keys that begin alike: each one
// keeps its text and its count, counts past 2^32 included, and a count past 2^64 - 1 is refused.
TEST(CountTable, KeysOfEverySizeKeepTheirTextAndCount) {
  const std::size_t sizes[] = {0,    1,    3,    4,     5,     7,     8,     9,     16,
                               8192, 8193, 9000, 65534, 65535, 65536, 70000, 131072};
  std::vector<std::u16string> keys;
  for (const std::size_t size : sizes) {
    std::u16string key(size, u'q');
    if (size > 2) key[size / 2] = u'R';
    keys.push_back(key);
  }
  const ClumpingComparer clumping;
  auto check = [&](const auto& equality) {
    for (const unsigned bits : {0u, 3u}) {
      SCOPED_TRACE(bits);
      CountTable table(bits);
      std::map<std::u16string, std::uint64_t> model;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<std::u16string_view> words(k % 3 + 1, keys[k]);
        table.Tally<false>(words, equality);
        model[keys[k]] += words.size();
      }
      const std::uint64_t big = (std::uint64_t{1} << 32) + 7;
      for (const std::size_t k : {std::size_t{2}, std::size_t{6}, std::size_t{14}}) {
        table.TallyOne(keys[k], big, equality);
        model[keys[k]] += big;
      }
      // Counted once more, each of them: a count kept in two words carries into the second.
      for (const std::u16string& key : keys) {
        const std::u16string_view word = key;
        table.Tally<false>(std::span(&word, 1), equality);
        ++model[key];
      }
      EXPECT_THROW(table.TallyOne(keys[6], ~std::uint64_t{0}, equality), std::overflow_error);
      const Entries entries = EntriesOf(table);
      EXPECT_EQ((std::map<std::u16string, std::uint64_t>(entries.begin(), entries.end())), model);
      EXPECT_EQ(entries.size(), model.size());
    }
  };
  check(InlinedExact());
  check(InlinedFolded());
  check(ThroughInterface{clumping});
}

// A merge cut into stretches, each merged on a thread of its own, adds up as one table after the
// other: every key with the sum of its counts, and under the case-insensitive comparer the
// spelling of the earliest chunk, or without chunks the spelling met first, whether a key's probe
// stays in its stretch or runs past its end, as it does for most keys of a comparer that hashes
// them into a few clumps; and whether the target's entries are merged as a table of their own
// (Take()) or stay where they are (Use()).
TEST(CountTable, AMergeInStretchesAddsUpAsOneTableAfterAnother) {
  struct Model {
    std::u16string spelling;
    std::size_t chunk;
    std::uint64_t count;
  };
  // Table t counts chunk chunks[t] (the first is the target): words t*70 .. t*70+300, spelt in
  // capitals in odd chunks.
  const std::size_t chunks[] = {0, 3, 1, 4, 2};
  auto words_of = [&](std::size_t t) {
    std::vector<std::u16string> words;
    for (std::uint32_t n = t * 70; n < t * 70 + 300; ++n) {
      std::u16string word = WordOf(n);
      if (chunks[t] % 2 == 1) {
        for (char16_t& unit : word) {
          if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 0x20);
        }
      }
      for (std::uint32_t k = 0; k <= n % 3; ++k) words.push_back(word);
    }
    return words;
  };
  const ClumpingComparer clumping;
  auto check = [&](const auto& equality, unsigned bits, bool folded, bool ordered) {
    std::map<std::u16string, Model> model;
    auto fold = [&](std::u16string word) {
      if (folded) {
        for (char16_t& unit : word) unit = static_cast<char16_t>(unit | 0x20);
      }
      return word;
    };
    for (std::size_t t = 0; t < std::size(chunks); ++t) {
      for (const std::u16string& word : words_of(t)) {
        const auto it = model.try_emplace(fold(word), Model{word, chunks[t], 0}).first;
        if (ordered && chunks[t] < it->second.chunk) it->second.spelling = word;
        it->second.chunk = std::min(it->second.chunk, chunks[t]);
        ++it->second.count;
      }
    }
    for (const auto& [stretches, take] : {std::pair{std::size_t{1}, true},
                                          {2, true},
                                          {3, false},
                                          {7, true},
                                          {7, false},
                                          {16, true}}) {
      SCOPED_TRACE(testing::Message() << stretches << (take ? " take" : " use"));
      std::vector<CountTable> tables;
      std::vector<std::vector<std::u16string>> texts;
      for (std::size_t t = 0; t < std::size(chunks); ++t) {
        tables.emplace_back(bits);
        if (ordered) tables.back().TrackChunks();
        tables.back().SetChunk(chunks[t]);
        texts.push_back(words_of(t));
        const std::vector<std::u16string_view> batch(texts.back().begin(), texts.back().end());
        tables.back().template Tally<false>(batch, equality);
      }
      CountTable& into = tables[0];
      const std::span<CountTable> later = std::span(tables).subspan(1);
      for (std::size_t p = 0; p < into.partitions(); ++p) {
        std::size_t keys = into.size(p);
        for (const CountTable& table : later) keys += table.size(p);
        CountTable::Room room = into.RoomFor(p, keys);
        if (take) {
          into.Take(p, room);
        } else {
          into.Use(p, std::move(room));
        }
        std::vector<std::thread> threads;
        for (std::size_t s = 0; s < stretches; ++s) {
          threads.emplace_back([&, s] {
            into.MergeStretch(p, room, std::span<const CountTable>(later), s, stretches, equality);
          });
        }
        for (std::thread& thread : threads) thread.join();
        into.MergeRest(p, room, later, stretches, equality);
      }
      std::map<std::u16string, Model> merged;
      for (const auto& [word, count] : EntriesOf(into)) {
        ASSERT_TRUE(merged.try_emplace(fold(word), Model{word, 0, count}).second) << "twice";
      }
      ASSERT_EQ(merged.size(), model.size());
      EXPECT_EQ(into.size(), model.size());
      for (const auto& [key, entry] : model) {
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        ASSERT_EQ(merged.count(key), 1u);
        EXPECT_EQ(merged[key].count, entry.count);
        EXPECT_EQ(merged[key].spelling, entry.spelling);
      }
    }
  };
  check(InlinedExact(), 2, false, false);
  check(InlinedFolded(), 2, true, false);
  check(InlinedFolded(), 2, true, true);
  check(ThroughInterface{clumping}, 0, false, false);
}

// Tiny words reach the table when flushed: asked for a flush whenever a count reaches a small
// limit (as 2^32 - 1 in a count), the counts add up over the flushes, and under the
// case-insensitive comparer the spelling met first stays.
TEST(TinyWords, FlushesAddUpAndKeepTheFirstSpelling) {
  const std::u16string words[] = {u"Of", u"of", u"I", u"OF", u"zz", u"i", u"of", u"Zz", u"I"};
  for (const std::uint32_t every : {1u, 2u, 3u, UINT32_MAX}) {
    SCOPED_TRACE(every);
    CountTable exact_table(4), folded_table(4);
    TinyWords<InlinedExact> exact(every);
    TinyWords<InlinedFolded> folded(every);
    for (const std::u16string& word : words) {
      const std::uint32_t second = word.size() == 2 ? word[1] : 0;
      if (!exact.Add(word[0], second)) exact.Flush(exact_table, InlinedExact());
      if (!folded.Add(word[0], second)) folded.Flush(folded_table, InlinedFolded());
    }
    exact.Flush(exact_table, InlinedExact());
    folded.Flush(folded_table, InlinedFolded());
    const Entries exact_entries = EntriesOf(exact_table), folded_entries = EntriesOf(folded_table);
    EXPECT_EQ(
        (std::map<std::u16string, std::uint64_t>(exact_entries.begin(), exact_entries.end())),
        (std::map<std::u16string, std::uint64_t>{
            {u"Of", 1}, {u"of", 2}, {u"I", 2}, {u"OF", 1}, {u"zz", 1}, {u"i", 1}, {u"Zz", 1}}));
    EXPECT_EQ(
        (std::map<std::u16string, std::uint64_t>(folded_entries.begin(), folded_entries.end())),
        (std::map<std::u16string, std::uint64_t>{{u"Of", 4}, {u"I", 3}, {u"zz", 2}}));
  }
}

// Short words reach the table when flushed, as tiny words do (above). A table of short words
// that holds as many keys as it may takes no new one, and says so, but still counts the keys it
// holds; a flush empties it, and it takes new keys again. A word comes as its code units or as
// the ASCII bytes they were widened from, turn about, and is the same key either way.
TEST(ShortWords, FlushesAddUpKeepTheFirstSpellingAndTakeNoNewKeyWhenFull) {
  const std::u16string words[] = {u"The", u"the", u"unto", u"THE", u"UNTO", u"xyz", u"the"};
  for (const std::uint32_t every : {1u, 2u, UINT32_MAX}) {
    SCOPED_TRACE(every);
    CountTable exact_table(4), folded_table(4);
    ShortWords<InlinedExact> exact(every);
    ShortWords<InlinedFolded> folded(every);
    bool as_bytes = false;
    for (const std::u16string& word : words) {
      const std::u16string padded = word + u"????";  // four units are read
      const std::string bytes(padded.begin(), padded.end());
      const auto units = static_cast<unsigned>(word.size());
      auto add = [&](auto& to) {
        return as_bytes ? to.Add(reinterpret_cast<const unsigned char*>(bytes.data()), units)
                        : to.Add(padded.data(), units);
      };
      using ExactAdded = ShortWords<InlinedExact>::Added;
      using FoldedAdded = ShortWords<InlinedFolded>::Added;
      const ExactAdded exact_added = add(exact);
      ASSERT_NE(exact_added, ExactAdded::kNotTaken);
      if (exact_added == ExactAdded::kFlushFirst) exact.Flush(exact_table, InlinedExact());
      const FoldedAdded folded_added = add(folded);
      as_bytes = !as_bytes;
      ASSERT_NE(folded_added, FoldedAdded::kNotTaken);
      if (folded_added == FoldedAdded::kFlushFirst) folded.Flush(folded_table, InlinedFolded());
    }
    exact.Flush(exact_table, InlinedExact());
    folded.Flush(folded_table, InlinedFolded());
    const Entries exact_entries = EntriesOf(exact_table), folded_entries = EntriesOf(folded_table);
    EXPECT_EQ((std::map<std::u16string, std::uint64_t>(exact_entries.begin(), exact_entries.end())),
              (std::map<std::u16string, std::uint64_t>{
                  {u"The", 1}, {u"the", 2}, {u"unto", 1}, {u"THE", 1}, {u"UNTO", 1}, {u"xyz", 1}}));
    EXPECT_EQ(
        (std::map<std::u16string, std::uint64_t>(folded_entries.begin(), folded_entries.end())),
        (std::map<std::u16string, std::uint64_t>{{u"The", 4}, {u"unto", 2}, {u"xyz", 1}}));
  }

  // Once full it takes no new key until the chunk ends, also after a flush within the chunk: the
  // key it did not take has gone to the table meanwhile, in the spelling met first.
  using Added = ShortWords<InlinedFolded>::Added;
  ShortWords<InlinedFolded> full(UINT32_MAX, 2);
  const std::u16string the = u"the?", unto = u"UNTO", xyz = u"xyz?", shout = u"THE?",
                       yell = u"XYZ?";
  EXPECT_EQ(full.Add(the.data(), 3), Added::kCounted);
  EXPECT_EQ(full.Add(unto.data(), 4), Added::kCounted);
  EXPECT_EQ(full.Add(xyz.data(), 3), Added::kNotTaken);
  EXPECT_EQ(full.Add(shout.data(), 3), Added::kCounted);
  CountTable table(4);
  full.Flush(table, InlinedFolded());
  EXPECT_EQ(full.Add(yell.data(), 3), Added::kNotTaken);
  EXPECT_EQ(full.Add(the.data(), 3), Added::kNotTaken);
  full.Flush(table, InlinedFolded());
  full.EndChunk();
  EXPECT_EQ(full.Add(yell.data(), 3), Added::kCounted);
  full.Flush(table, InlinedFolded());
  const Entries entries = EntriesOf(table);
  EXPECT_EQ((std::map<std::u16string, std::uint64_t>(entries.begin(), entries.end())),
            (std::map<std::u16string, std::uint64_t>{{u"the", 2}, {u"UNTO", 1}, {u"XYZ", 1}}));
}

}  // namespace
}  // namespace wordcount::internal
