#include "merge/merge_tables.h"

namespace wordcount::internal {
namespace {

// Tables of fewer keys than the one they are merged into, and fewer than this, are merged key by
// key on one thread (CountTable::MergeKeyByKey()); more are worth merging on every thread, though
// their key stores are then kept whole.
constexpr std::size_t kMostKeysOneByOne = std::size_t{1} << 20;

}  // namespace

bool MergesKeyByKey(const CountTable& into, std::span<const CountTable> later) {
  std::size_t later_keys = 0;
  for (const CountTable& table : later) later_keys += table.size();
  return later_keys <= into.size() && later_keys < kMostKeysOneByOne && !into.tracks_chunks() &&
         !later.front().tracks_chunks();
}

std::vector<CountTable::Room> MakeRoom(CountTable& into, std::span<const CountTable> later,
                                       std::size_t threads) {
  std::vector<CountTable::Room> rooms(into.partitions());
  RunTasks(
      into.partitions(),
      [&](std::size_t p) {
        std::size_t keys = into.size(p);
        for (const CountTable& table : later) keys += table.size(p);
        rooms[p] = into.RoomFor(p, keys);
        // Slots from the heap are touched already: used at once, the old ones go now. Growing
        // changes no entry, so a failure later still finds `into` holding what it held.
        if (!rooms[p].mapped()) into.Use(p, std::move(rooms[p]));
      },
      threads);
  into.ReserveToAbsorb(later);
  return rooms;
}

std::size_t StretchesFor(const CountTable& into, std::span<const CountTable::Room> rooms,
                         const MergeSettings& settings) {
  const std::size_t partitions = into.partitions();
  std::size_t slots = 0;
  for (std::size_t p = 0; p < partitions; ++p) {
    slots += rooms[p].size() != 0 ? rooms[p].size() : into.SlotsIn(p).size();
  }
  // Each stretch reads a run of slots past its end in every table, and what the stretches leave
  // is added on one thread: some thousands of slots at least.
  return std::clamp<std::size_t>(slots / partitions / settings.stretch_slots, 1, settings.threads);
}

std::size_t FreedByMerge(std::size_t p, const CountTable::Room& room,
                         std::span<const CountTable> later) {
  // Mapped slots go back to the system at once; those from the heap only when it is trimmed.
  std::size_t freed = room.mapped() ? 0 : room.size() * sizeof(Slot);
  for (const CountTable& table : later) freed += table.heap_slot_bytes(p);
  return freed;
}

}  // namespace wordcount::internal
