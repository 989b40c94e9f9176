/*
 * Gathers a sector's children in list order and records, slot by slot, the addresses later walks
 * prefetch from.
 */
#include "space/objects/walk_hints.h"

#include "foundation/list.h"
#include "foundation/scratch_list.h"

namespace space {

using foundation::ListHead;
using foundation::ListNode;

void SA_ListChildren(const SAState& state, const foundation::ListHead& children,
                     std::vector<SpaceObject*>& out) {
  for (ListNode* n = children.head(); !ListHead::isEnd(n); n = n->next) {
    FetchAhead<Fetch::kRecord>(state, ObjectOfNode(n), kAheadOfLightWalk);
    out.push_back(ObjectOfNode(n));
  }
}

void SA_HintWalkSlot(SAState& state, SpaceObject* o, size_t at) {
  o->walkSlot = static_cast<uint32_t>(at);
  // Instance and extension may be missing; their null pointers are stored as they are, since
  // FetchSlot tests both.
  const SAState::WalkHint h{o, o->inst != nullptr ? &o->inst->position : nullptr, o->ext.get()};
  foundation::StoreAt(state.walkHints, at, h);
}

}  // namespace space
