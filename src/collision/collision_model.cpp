/*
 * Manages the memory and life cycle of collision models and of the context's contact list. Blocks
 * pass through HoldBlock, ResizeBlock and ReleaseBlock, which keep the context's bytesHeld in step
 * with what is allocated. A model is created or initialised in place, takes triangles into a
 * doubling array, is built, and is emptied by FreeCollisionModel, which the destructor also runs.
 */
#include "collision/collision_model.h"

#include <limits>
#include <new>

#include "collision/held_memory.h"
#include "foundation/memory.h"

namespace collision {

// The size is not stored with the block: the caller must keep it and hand the same number to
// ResizeBlock or ReleaseBlock, or bytesHeld drifts.
void* HoldBlock(CollisionContext* context, size_t bytes) {
  void* block = foundation::MemAlloc(bytes, 0);
  if (block == nullptr) return nullptr;
  // The boxes of a big body's tree, its triangles and the build's lists
  // run to tens of megabytes, filled at once.
  foundation::AdviseLargePages(block, bytes);
  if (context != nullptr) context->bytesHeld += static_cast<int64_t>(bytes);
  return block;
}

void* ResizeBlock(CollisionContext* context, void* block, size_t bytes, size_t newBytes) {
  // A big block is moved by remapping its pages, neither copied nor
  // touched again.
  void* resized = foundation::MemRealloc(block, newBytes, 0);
  // The count is untouched here, and callers go on using the old block.
  if (resized == nullptr) return nullptr;
  foundation::AdviseLargePages(resized, newBytes);
  // Both sizes are made signed before subtracting, so a smaller new size lowers the count instead
  // of wrapping.
  if (context != nullptr) context->bytesHeld += static_cast<int64_t>(newBytes) - static_cast<int64_t>(bytes);
  return resized;
}

void ReleaseBlock(CollisionContext* context, void* block, size_t bytes) {
  if (block == nullptr) return;
  foundation::MemFree(block);
  if (context != nullptr) context->bytesHeld -= static_cast<int64_t>(bytes);
}

// Runs its body once per context until ResetCollisionCounters clears the flag. The query modes and
// the pair block are left alone.
void EnsureInitialised(CollisionContext& context) {
  if (context.initialised) return;
  context.boxTests = context.triangleTests = context.contacts = 0;
  context.pairCount = 0;
  context.initialised = true;
}

CollisionContext::~CollisionContext() {
  ReleaseBlock(this, pairs, sizeof(ContactPair) * static_cast<size_t>(pairCapacity));
}

CollisionModel::~CollisionModel() { FreeCollisionModel(*this); }

int32_t GrowCapacity(int32_t capacity, int32_t limit) {
  if (capacity <= 0) return limit >= 1 ? 1 : -1;
  // Comparing with half the limit before doubling keeps the product from overflowing. With
  // kMaxCollisionTriangles half is 536870911, so 268435456 doubles to 536870912, which is itself
  // refused next time.
  if (capacity > limit / 2) return -1;
  return capacity * 2;
}

CollisionModelPtr CreateCollisionModel(CollisionContext& context) {
  EnsureInitialised(context);
  auto* model = new (std::nothrow) CollisionModel(context);
  if (model == nullptr) return nullptr;
  model->buildState = BuildState::Open;
  return CollisionModelPtr(model);
}

int AddCollisionTriangle(CollisionModel& model, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                         int32_t id) {
  if (model.context != nullptr) EnsureInitialised(*model.context);
  if (model.buildState == BuildState::Built) return kCollideAlreadyBuilt;
  if (model.triangleCount == model.triangleCapacity) {
    const int32_t capacity = GrowCapacity(model.triangleCapacity, kMaxCollisionTriangles);
    if (capacity < 0) return kCollideOutOfMemory;
    auto* grown = static_cast<CollisionTriangle*>(
        ResizeBlock(model.context, model.triangles,
                    sizeof(CollisionTriangle) * static_cast<size_t>(model.triangleCapacity),
                    sizeof(CollisionTriangle) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return kCollideOutOfMemory;
    // Pointer and capacity change only once the resize has succeeded, so a failure leaves the
    // model usable as it was.
    model.triangles = grown;
    model.triangleCapacity = capacity;
  }
  model.triangles[model.triangleCount++] = CollisionTriangle{id, p1, p2, p3};
  // Opens a model that was still Fresh after InitCollisionModel or FreeCollisionModel.
  model.buildState = BuildState::Open;
  return kCollideOk;
}

int AddCollisionTriangleWithId(CollisionModel& model, int32_t id, const Vec3& p1, const Vec3& p2,
                               const Vec3& p3) {
  return AddCollisionTriangle(model, p1, p2, p3, id);
}

int BuildCollisionModel(CollisionModel& model) { return EndCollisionModel(model); }

void FreeCollisionModel(CollisionModel& model) {
  // Sizes come from the capacities, not the counts, because whole blocks were counted.
  ReleaseBlock(model.context, model.boxes,
               sizeof(CollisionBox) * static_cast<size_t>(model.boxCapacity));
  ReleaseBlock(model.context, model.triangles,
               sizeof(CollisionTriangle) * static_cast<size_t>(model.triangleCapacity));
  // Cleared so that a second call, such as the destructor's after an explicit free, releases
  // nothing twice. The context pointer stays, so the model can be filled again.
  model.boxes = nullptr;
  model.boxCapacity = 0;
  model.triangles = nullptr;
  model.triangleCount = model.triangleCapacity = 0;
  model.buildState = BuildState::Fresh;
}

void InitCollisionModel(CollisionModel& model, CollisionContext& context) {
  // Must come before the context is replaced: the old blocks are deducted from the context that
  // counted them.
  FreeCollisionModel(model);
  EnsureInitialised(context);
  model.context = &context;
}

// Only for records made with new, such as one released from CreateCollisionModel's pointer.
void DeleteCollisionModel(CollisionModel* model) { delete model; }

int32_t CollisionContactCount(CollisionContext& context) {
  EnsureInitialised(context);
  return context.contacts;
}

void ResetCollisionCounters(CollisionContext& context) {
  // Dropping the flag makes the next call zero everything again. The pair block and its capacity
  // remain for reuse.
  context.initialised = false;
  EnsureInitialised(context);
}

int AddContactPair(CollisionContext& context, int32_t id1, int32_t id2) {
  EnsureInitialised(context);
  if (context.pairCount == context.pairCapacity) {
    // Capacities run 10, 20, 40, so 25 pairs end in room for 40. The limit keeps the block's byte
    // size within int32_t.
    const int32_t capacity =
        context.pairCapacity == 0
            ? 10
            : GrowCapacity(context.pairCapacity, std::numeric_limits<int32_t>::max() /
                                                     static_cast<int32_t>(sizeof(ContactPair)));
    if (capacity < 0) return kCollideContactListFull;
    auto* grown = static_cast<ContactPair*>(
        HoldBlock(&context, sizeof(ContactPair) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return kCollideContactListFull;
    // Copied before the old block goes; on first use there are no pairs and ReleaseBlock ignores
    // the null.
    for (int32_t i = 0; i < context.pairCount; ++i) grown[i] = context.pairs[i];
    ReleaseBlock(&context, context.pairs,
                 sizeof(ContactPair) * static_cast<size_t>(context.pairCapacity));
    context.pairs = grown;
    context.pairCapacity = capacity;
  }
  context.pairs[context.pairCount++] = ContactPair{id1, id2};
  return kCollideOk;
}

void CollisionIdle(CollisionContext& context) { EnsureInitialised(context); }

}  // namespace collision
