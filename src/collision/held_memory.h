#pragma once
// The blocks a collision model or context holds: counted allocations whose
// sizes the context adds up for the statistics line.

#include <cstddef>

#include "collision/collision_model.h"

namespace collision {

// A block of `bytes` counted against `context` (which may be null); null
// when no memory is left.
void* HoldBlock(CollisionContext* context, size_t bytes);
// A block of `bytes` from HoldBlock (or null, with `bytes` 0) grown or
// shrunk to `newBytes`, its contents kept up to the smaller size; null when
// no memory is left, and the block is then as it was.
void* ResizeBlock(CollisionContext* context, void* block, size_t bytes, size_t newBytes);
// Releases a block of `bytes` from HoldBlock (null is fine).
void ReleaseBlock(CollisionContext* context, void* block, size_t bytes);

// The first-use step of every public operation: a context that was never
// used starts with clear counters and an empty contact list.
void EnsureInitialised(CollisionContext& context);

}  // namespace collision
