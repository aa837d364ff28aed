// How the threads that make rows share a partition's slots (internal to the core).
//
// Each partition's slots are cut into stretches of about equal size, collected on threads of
// their own; stretch (p, k) of `stretches` per partition is number p * stretches + k. Plain
// functions: any thread, while no thread changes the table's slots.

#ifndef WORDCOUNT_ROWS_SLOT_STRETCHES_H_
#define WORDCOUNT_ROWS_SLOT_STRETCHES_H_

#include <cstddef>
#include <span>

#include "table/count_table.h"

namespace wordcount::internal {

// The slots of stretch `k` of `stretches` of partition `p` of `table`. Never fails.
inline std::span<const Slot> SlotStretch(const CountTable& table, std::size_t p, std::size_t k,
                                         std::size_t stretches) {
  const std::span<const Slot> slots = table.SlotsIn(p);
  const std::size_t begin = slots.size() * k / stretches;
  return slots.subspan(begin, slots.size() * (k + 1) / stretches - begin);
}

// Stretch number `n` of `stretches` per partition of `table`.
inline std::span<const Slot> SlotStretch(const CountTable& table, std::size_t n,
                                         std::size_t stretches) {
  return SlotStretch(table, n / stretches, n % stretches, stretches);
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_ROWS_SLOT_STRETCHES_H_
