// PlainOrder: the quick order of a collation, by the ranks of its "plain" characters (internal to
// the core).
//
// Most words of most texts are made of characters whose place in a collation is one primary
// weight each: ASCII, and the quotation marks and dashes of General Punctuation (the candidates).
// For a collation where that holds, the first kRankedUnits characters of such a word, each as the
// rank of its primary weight, pack into 64 bits (the word's "ranks") whose order is the
// collation's own as far as it goes: words whose ranks differ are ordered by them alone, with no
// ICU call at all. Only words whose ranks are equal (case variants, long words of one start) are
// compared by ICU, and so are words with another character among their first kRankedUnits + 1,
// which have no ranks.
//
// The ranks hold because ICU compares strings by their primary weights first, one collation
// element after the other, and a shorter sequence that is a prefix of a longer one comes first.
// So the conditions, checked on the collator itself: each plain character has exactly one
// collation element, with a primary weight; none starts a contraction or a context with another
// plain character (which would give it another weight next to it); and the collator neither
// orders digits numerically nor shifts symbols to a later level. A contraction that goes on with
// a character that is not plain ("l" and a middle dot in the root collation, "u" and a combining
// diaeresis in Swedish) needs nothing more, since a word only has ranks when the character after
// its ranked ones is plain too.
//
// A PlainOrder is immutable once made and may be used from any thread.

#ifndef WORDCOUNT_COLLATE_PLAIN_ORDER_H_
#define WORDCOUNT_COLLATE_PLAIN_ORDER_H_

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wordcount::internal {

class PlainOrder {
 public:
  static constexpr std::size_t kRankedUnits = 9;  // 7 bits each, in 64 bits

  // The plain characters of `collator` and their ranks; none when its primary order is not one
  // of single characters. Throws std::bad_alloc. `collator` is used by the calling thread only.
  static PlainOrder Of(const UCollator* collator);

  // True when no character is plain: no word has ranks.
  bool empty() const { return !ranked_; }

  // The ranks of `word`, or nothing when one of its first kRankedUnits code units, or the one
  // after them, is not plain.
  std::optional<std::uint64_t> RanksOf(std::u16string_view word) const {
    const std::size_t n = std::min(word.size(), kRankedUnits);
    std::uint64_t ranks = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t rank = RankOf(word[i]);
      if (rank == 0) return std::nullopt;
      ranks = ranks << 7 | rank;
    }
    if (word.size() > kRankedUnits && RankOf(word[kRankedUnits]) == 0) return std::nullopt;
    // A shorter word fills with rank 0, below every character: a prefix comes first. (The empty
    // word is all fill: a shift by 64 would be undefined.)
    if (n == 0) return 0;
    return ranks << (7 * (kRankedUnits - n) + 1);
  }

 private:
  static constexpr char16_t kPunctuationFirst = 0x2010;  // hyphens, dashes, quotation marks
  static constexpr std::size_t kAscii = 128;
  static constexpr std::size_t kCandidates = kAscii + 0x30;
  using Plain = std::array<bool, kCandidates>;
  using Ranks = std::array<std::uint8_t, kCandidates>;

  static std::optional<std::size_t> IndexOf(char16_t c) {
    if (c < kAscii) return c;
    const std::size_t index = kAscii + static_cast<std::size_t>(c - kPunctuationFirst);
    if (c >= kPunctuationFirst && index < kCandidates) return index;
    return std::nullopt;
  }
  static char16_t CandidateAt(std::size_t index) {
    return static_cast<char16_t>(index < kAscii ? index : index - kAscii + kPunctuationFirst);
  }
  std::uint8_t RankOf(char16_t c) const {
    const std::optional<std::size_t> index = IndexOf(c);
    return index ? rank_[*index] : 0;
  }

  static Plain WithOneWeight(const UCollator* collator);
  static bool DropContracted(const USet& tailored, Plain& plain);
  static Ranks RankByWeight(const UCollator* collator, const Plain& plain);

  Ranks rank_{};  // 0: not plain
  bool ranked_ = false;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COLLATE_PLAIN_ORDER_H_
