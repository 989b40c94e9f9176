#pragma once
// The hints by which the walks over a sector's children ask for the
// records ahead of the one they are at: the contact pass's walk leaves
// them, the later walks of the same frame read them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "b3d/records.h"
#include "space/space_state.h"

namespace space {

// How many object records a walk over a sector's children asks for ahead
// of the one it is at: the records lie wherever they were allocated. A
// walk that does little with each record outruns its fetches unless they
// go further ahead.
inline constexpr size_t kAhead = 4;
inline constexpr size_t kAheadOfLightWalk = 16;

// What a walk reads of each record, and so asks for, beyond the record's
// first two lines: its instance's line of place, rotation and velocity
// and its extension's first two lines (kAll, the heavy walks); nothing
// more (the walks that test a flag, a type or a container); its
// instance's contact words; its extension; or what the motion walk reads
// (kAll's, the record's next two lines and the instance's size). Lines a
// walk does not read would only crowd out those it does.
enum class Fetch { kAll, kRecord, kContactWords, kRecordAndExt, kMotion };

// Asks for the record at slot `at` of the walk hints. Both helpers are
// inlined by force: GCC finds that a function which only prefetches
// changes nothing, and drops every call to it.
template <Fetch kWhat = Fetch::kAll>
[[gnu::always_inline]] inline void FetchSlot(const SAState& state, size_t at) {
  if (at >= state.walkHints.size()) return;
  const SAState::WalkHint& h = state.walkHints[at];
  const auto* record = static_cast<const char*>(h.record);
  const auto* inst = static_cast<const char*>(h.instPos);  // the instance's place
  const auto* ext = static_cast<const char*>(h.ext);
  constexpr size_t kPlace = offsetof(b3d::B3DInst, position);
  __builtin_prefetch(record);
  __builtin_prefetch(record + 64);
  if constexpr (kWhat == Fetch::kRecord) return;
  if constexpr (kWhat == Fetch::kContactWords) {
    if (inst != nullptr) __builtin_prefetch(inst + (offsetof(b3d::B3DInst, contactResults) - kPlace));
    return;
  }
  if constexpr (kWhat == Fetch::kMotion) {
    __builtin_prefetch(record + 128);
    __builtin_prefetch(record + 192);
    if (inst != nullptr) __builtin_prefetch(inst + (offsetof(b3d::B3DInst, size) - kPlace));
  }
  if constexpr (kWhat != Fetch::kRecordAndExt)
    if (inst != nullptr) __builtin_prefetch(inst);
  if (ext != nullptr) {
    __builtin_prefetch(ext);
    __builtin_prefetch(ext + 64);
  }
}
// Asks for the record `ahead` places after the one a walk has reached,
// when the hints are of the sector it walks.
template <Fetch kWhat = Fetch::kAll>
[[gnu::always_inline]] inline void FetchAhead(const SAState& state, const SpaceObject* o,
                                              size_t ahead = kAhead) {
  if (o->container == state.walkHintsSector) FetchSlot<kWhat>(state, size_t{o->walkSlot} + ahead);
}
// A container's first child (a ship's gun), or null; the end of the list
// is told by its sentinel's address, without reading it.
[[gnu::always_inline]] inline const SpaceObject* FirstChildOf(const SpaceObject* o) {
  const foundation::ListHead* children = ChildrenOf(o);
  if (children == nullptr) return nullptr;
  foundation::ListNode* n = children->first.next;
  return n != nullptr && n != &children->last ? ObjectOfNode(n) : nullptr;
}
// Asks for the first child's record of the object two places ahead, and
// the first child's extension of the next one: the energy update reads a
// ship's gun. Each stage reads only lines that the stage before asked
// for, and only while no record has been freed since the hints were made.
[[gnu::always_inline]] inline void FetchFirstChildAhead(const SAState& state,
                                                        const SpaceObject* o) {
  if (!state.walkHintsLive || o->container != state.walkHintsSector) return;
  const size_t at = o->walkSlot;
  if (at + 2 < state.walkHints.size())
    if (const SpaceObject* child =
            FirstChildOf(static_cast<const SpaceObject*>(state.walkHints[at + 2].record)))
      __builtin_prefetch(child);
  if (at + 1 < state.walkHints.size())
    if (const SpaceObject* child =
            FirstChildOf(static_cast<const SpaceObject*>(state.walkHints[at + 1].record)))
      __builtin_prefetch(child->ext.get());
}
// Appends the children of a sector's list to `out`, in their order,
// fetching ahead as it goes.
void SA_ListChildren(const SAState& state, const foundation::ListHead& children,
                     std::vector<SpaceObject*>& out);
// The contact pass's walk over a sector's children leaves the hints for
// the later walks: `o` is at place `at` of it. The walk may still be
// fetching by the previous hints meanwhile, which only makes them hints
// of other records for a while.
void SA_HintWalkSlot(SAState& state, SpaceObject* o, size_t at);
// Ends the hints of that walk, which met `count` children of `sector`.
inline void SA_EndWalkHints(SAState& state, const SpaceObject* sector, size_t count) {
  state.walkHints.resize(count);
  state.walkHintsSector = sector;
  state.walkHintsLive = true;
}

}  // namespace space
