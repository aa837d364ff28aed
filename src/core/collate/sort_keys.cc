#include "collate/sort_keys.h"

namespace wordcount::internal {
namespace {

// Appends to `bytes` the first kPrefixBytes of the sort key of a long `word`; returns how many
// it kept (none when ICU fails).
std::uint32_t AppendKeyPrefix(const UCollator* collator, std::u16string_view word,
                              std::vector<std::uint8_t>& bytes) {
  const std::size_t offset = bytes.size();
  bytes.resize(offset + kPrefixBytes);
  UCharIterator iterator;
  uiter_setString(&iterator, reinterpret_cast<const UChar*>(word.data()), IcuLength(word.size()));
  std::uint32_t state[2] = {0, 0};
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      ucol_nextSortKeyPart(collator, &iterator, state, bytes.data() + offset, kPrefixBytes, &error);
  const std::size_t kept = U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0;
  bytes.resize(offset + kept);
  return static_cast<std::uint32_t>(kept);
}

// Appends to `bytes` the whole sort key of `word`, of at most kWholeKeyUnits, which has a sort
// key far inside ICU's int32_t; returns its length.
std::uint32_t AppendWholeKey(const UCollator* collator, std::u16string_view word,
                             std::vector<std::uint8_t>& bytes) {
  // Most sort keys fit here; only their own bytes are then copied on.
  std::uint8_t key[512];
  const UChar* units = reinterpret_cast<const UChar*>(word.data());
  const auto length = static_cast<std::size_t>(
      ucol_getSortKey(collator, units, IcuLength(word.size()), key, sizeof key));
  if (length <= sizeof key) {
    bytes.insert(bytes.end(), key, key + length);
  } else {
    const std::size_t offset = bytes.size();
    bytes.resize(offset + length);
    ucol_getSortKey(collator, units, IcuLength(word.size()), bytes.data() + offset,
                    static_cast<int32_t>(length));
  }
  return static_cast<std::uint32_t>(length);
}

}  // namespace

void MakeSortKeys(const UCollator* collator, std::span<const CountRow> rows, SortKey* out,
                  std::vector<std::uint8_t>& bytes) {
  // Room for most sort keys of words, so that the vector rarely moves: memory that is reserved
  // but never written costs nothing.
  bytes.reserve(rows.size() * 40);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The words lie all over the keys' storage: fetch each one a few rows ahead.
    if (i + 8 < rows.size()) __builtin_prefetch(rows[i + 8].word.data());
    const std::u16string_view word = rows[i].word;
    const bool partial = word.size() > kWholeKeyUnits;
    const std::uint32_t length =
        partial ? AppendKeyPrefix(collator, word, bytes) : AppendWholeKey(collator, word, bytes);
    out[i] = {0, nullptr, length, partial ? 1u : 0u, word.data(), word.size(), rows[i].count};
  }
  // The bytes stay where they are from here on.
  const std::uint8_t* next = bytes.data();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SortKey& key = out[i];
    key.bytes = next;
    for (std::size_t b = 0; b < 8; ++b) {
      key.first8 = key.first8 << 8 | (b < key.length ? next[b] : 0);
    }
    next += key.length;
  }
}

}  // namespace wordcount::internal
