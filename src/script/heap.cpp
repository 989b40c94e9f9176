/*
 * Stores what script values refer to by handle: strings, arrays, tables, floats, quads and
 * external records. A handle joins a slot index with the slot's generation, so it goes stale once
 * the slot is freed. Strings, arrays and tables are also entered in hashes by id, and when their
 * last reference goes they are queued and freed in a loop rather than by recursion. Allocations
 * are counted by category in the heap's stats, whose test hook can make them fail. HeapInit must
 * succeed before any other use, and HeapFree tears everything down without releasing values one by
 * one.
 */
#include "script/heap.h"

#include <cstring>

#include "foundation/memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, other compilers through the macro tested
// below.
#define Q7_POISON_ENTRIES 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define Q7_POISON_ENTRIES 1
#endif
#ifdef Q7_POISON_ENTRIES
#include <sanitizer/asan_interface.h>
#endif
#include "script/table.h"
#include "script/value_ops.h"

namespace script {

// A block of table entries; chunks stay until the heap goes.
struct EntryChunk {
  // Links the chunks so that HeapFree can find them; single entries are not given back to the
  // allocator.
  EntryChunk* next;
  TableEntry entries[128];
};

namespace {

constexpr uint8_t kFree = 0;  // VARTYPE_UNDEFINED never owns a slot
constexpr uint8_t kLive = kSlotLive;
// Set by QueueForFree and kept until Drain frees the slot.
constexpr uint8_t kPending = kSlotPending;
// The external record is gone, but values still refer to the slot.
constexpr uint8_t kEnded = kSlotEnded;
constexpr uint32_t kPageBits = kSlotPageBits;
constexpr uint32_t kPageSize = 1u << kPageBits;
constexpr uint32_t kMaxPages = kMaxSlots / kPageSize;
// The largest generation that fits in the handle bits above the index.
constexpr uint32_t kMaxGeneration = (1u << (32 - kHandleIndexBits)) - 1;
// Ends the free and pending lists and is AllocSlot's failure result; index 0 cannot serve, being a
// valid slot.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kScriptTag = foundation::MemCategory(1);

void AddCounters(ScriptMemStats& stats, int category, int32_t bytes, int32_t blocks) {
  VmCount(stats, category, bytes, blocks);
}

bool ValidCategory(int category) { return category >= 0 && category < kAllocTypeCount; }

// The failAfter test hook: false when this allocation is to fail.
bool AllocationAllowed(ScriptMemStats& stats) {
  if (stats.failAfter < 0) return false;
  // A positive count n lets n more allocations succeed. With 2, the first call leaves 1, the
  // second reaches 0 and turns it into -1 but still succeeds, and the third and later ones fail. 0
  // leaves the hook off.
  if (stats.failAfter > 0 && --stats.failAfter == 0) stats.failAfter = -1;
  return true;
}

// Free entries are poisoned under AddressSanitizer, so that a use after
// release is still reported although the memory stays allocated.
void RecycleEntry(ScriptHeap& heap, TableEntry* entry) {
  entry->next = heap.freeEntries;
  heap.freeEntries = entry;
#ifdef Q7_POISON_ENTRIES
  // Comes last, because the link written above lies inside the poisoned region.
  ASAN_POISON_MEMORY_REGION(entry, sizeof(TableEntry));
#endif
}

// The free list must not be empty; HeapNewEntry adds a chunk first when it is.
TableEntry* TakeEntry(ScriptHeap& heap) {
  TableEntry* entry = heap.freeEntries;
#ifdef Q7_POISON_ENTRIES
  // Must precede the read of the entry's link below.
  ASAN_UNPOISON_MEMORY_REGION(entry, sizeof(TableEntry));
#endif
  heap.freeEntries = entry->next;
  return entry;
}

// Each segment number doubles the size: segment 0 has 8 entries, segment 1 has 16, segment 3 has
// 64.
size_t SegmentBytes(uint32_t s) { return (size_t{8} << s) * sizeof(TableEntry); }

// Spare segments are poisoned under AddressSanitizer, as free entries are.
TableEntry* TakeSpare(ScriptHeap& heap, uint32_t s) {
  TableEntry* segment = heap.spareSegments[s];
  if (segment == nullptr) return nullptr;
#ifdef Q7_POISON_ENTRIES
  ASAN_UNPOISON_MEMORY_REGION(segment, SegmentBytes(s));
#endif
  // Spares of one size are chained through the next field of their first entry.
  heap.spareSegments[s] = segment->next;
  return segment;
}

// Adds 128 entries to the free list at once. On failure the list and the chunk chain stay as they
// were.
bool AddEntryChunk(ScriptHeap& heap) {
  auto* chunk = static_cast<EntryChunk*>(foundation::MemAlloc(sizeof(EntryChunk), kScriptTag));
  if (chunk == nullptr) return false;
  chunk->next = heap.entryChunks;
  heap.entryChunks = chunk;
  // Pushed backwards so that entries are handed out in address order.
  constexpr size_t kCount = sizeof(chunk->entries) / sizeof(chunk->entries[0]);
  for (size_t i = kCount; i-- > 0;) RecycleEntry(heap, &chunk->entries[i]);
  return true;
}

// The high bits of the index choose the page and the low bits the slot in it, without a range
// check. Pages do not move when the table grows, so slot pointers stay valid across AllocSlot.
HeapSlot* SlotAt(const ScriptHeap& heap, uint32_t index) {
  return &heap.pages[index >> kPageBits][index & (kPageSize - 1)];
}

// Generations start at 1, so even slot 0 gives a nonzero handle and 0 is free to mean failure or
// no record.
uint32_t MakeHandle(uint32_t index, uint32_t generation) {
  return (generation << kHandleIndexBits) | index;
}

HeapSlot* Resolve(const ScriptHeap& heap, uint32_t handle, uint8_t kind) {
  return HeapResolve(heap, handle, kind);
}

// A fresh slot serving `kind` with count `refCount`, or kNoSlot when the
// table is full or a page cannot be allocated.
uint32_t AllocSlot(ScriptHeap& heap, uint8_t kind, int32_t refCount) {
  uint32_t index;
  // Freed slots rest until more than kSlotReuseDelay of them are waiting, so that a stale handle
  // does not soon meet a new record and generations advance slowly. Once the table is full,
  // whatever is free is taken at once.
  if (heap.freeCount > kSlotReuseDelay || (heap.slotsUsed == kMaxSlots && heap.freeCount > 0)) {
    index = heap.freeHead;
    heap.freeHead = SlotAt(heap, index)->link;
    // An emptied list must lose its tail too, or FreeSlot would append to a slot now in use.
    if (--heap.freeCount == 0) heap.freeTail = kNoSlot;
  } else if (heap.slotsUsed < kMaxSlots) {
    index = heap.slotsUsed;
    const uint32_t page = index >> kPageBits;
    if (page >= heap.pageCount) {
      if (heap.pages == nullptr) {
        // The page directory is allocated once at full size, so it need not grow or move later.
        heap.pages = static_cast<HeapSlot**>(
            foundation::MemAlloc(kMaxPages * sizeof(HeapSlot*), foundation::kMemClear));
        if (heap.pages == nullptr) return kNoSlot;
      }
      heap.pages[page] = static_cast<HeapSlot*>(
          foundation::MemAlloc(kPageSize * sizeof(HeapSlot), foundation::kMemClear));
      // Neither pageCount nor slotsUsed has changed yet, so a later call tries the same page
      // again.
      if (heap.pages[page] == nullptr) return kNoSlot;
      heap.pageCount = page + 1;
    }
    SlotAt(heap, index)->generation = 1;
    ++heap.slotsUsed;
  } else {
    return kNoSlot;
  }
  HeapSlot* slot = SlotAt(heap, index);
  // Resets everything but the generation, which must keep the value FreeSlot gave it.
  slot->u.quad = 0;
  slot->refCount = refCount;
  slot->externalId = 0;
  slot->link = kNoSlot;
  slot->kind = kind;
  slot->state = kLive;
  ++heap.liveSlots;
  return index;
}

void FreeSlot(ScriptHeap& heap, uint32_t index) {
  HeapSlot* slot = SlotAt(heap, index);
  slot->kind = kFree;
  slot->state = kLive;
  slot->u.quad = 0;
  // Outdates the handles made for the former use. After kMaxGeneration it returns to 1, skipping 0
  // to keep handles nonzero.
  slot->generation =
      static_cast<uint16_t>(slot->generation >= kMaxGeneration ? 1 : slot->generation + 1);
  slot->link = kNoSlot;
  // Appends at the tail while AllocSlot takes from the head, so the slot that has been free
  // longest is reused first.
  if (heap.freeTail == kNoSlot) {
    heap.freeHead = index;
  } else {
    SlotAt(heap, heap.freeTail)->link = index;
  }
  heap.freeTail = index;
  ++heap.freeCount;
  --heap.liveSlots;
}

// The mask drops the generation and works because kMaxSlots is a power of two.
uint32_t IndexOf(uint32_t handle) { return handle & (kMaxSlots - 1); }

// Removes the record from its id hash when the hash still maps the id to it.
void Unregister(foundation::HashTable* hash, int32_t id, const void* record) {
  // An id of 0 means not registered. Comparing the record keeps an entry that by now belongs to
  // another record under the same id.
  if (hash != nullptr && id != 0 && foundation::HashGet(hash, id) == record) {
    foundation::HashRemove(hash, id);
  }
}

void FreeDStringStorage(ScriptHeap& heap, ScriptDString* s) {
  Unregister(heap.strings, s->id, s);
  // The counted size is worked out from the length, so text and length must change together, as
  // they do in HeapReplaceDStringText.
  VmFree(heap.stats, SEALLOCTYPE_STRING, s->length + 1, s->text);
  VmFree(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, s);
}

// Frees an array; with `releaseElements` its elements are released first
// (they may hold the last reference to other records).
void FreeArrayStorage(ScriptHeap& heap, ScriptArray* a, bool releaseElements) {
  Unregister(heap.arrays, a->id, a);
  // Arrays with a negative size and those with capacity 0 have no element block.
  if (a->elements != nullptr) {
    if (releaseElements) {
      for (int32_t i = 0; i < a->size; ++i) ReleaseValue(heap, &a->elements[i]);
    }
    VmFree(heap.stats, SEALLOCTYPE_ARRAYELEM, static_cast<uint32_t>(a->capacity) * kValueSize,
           a->elements);
  }
  VmFree(heap.stats, SEALLOCTYPE_ARRAY, kArrayRecordSize, a);
}

void FreeTableStorage(ScriptHeap& heap, ScriptTable* t, bool releaseEntries) {
  Unregister(heap.tables, t->id, t);
  if (releaseEntries) {
    FreeTableRecord(heap, t);
  } else {
    FreeTableEntriesUnreleased(heap, t);
  }
  VmFree(heap.stats, SEALLOCTYPE_TABLE, kTableRecordSize, t);
}

// Frees every pending record. Releases made while freeing only queue
// further records, so the depth of nesting never reaches the C stack.
void Drain(ScriptHeap& heap) {
  // A release made while freeing comes back here through HeapDropLast; it has queued its record by
  // then, and the outer loop picks it up.
  if (heap.draining) return;
  heap.draining = true;
  // For {{"x"}} the outer array's release queues the inner array, the next pass frees that and
  // queues the string, and a third pass frees the string.
  while (heap.pendingHead != kNoSlot) {
    const uint32_t index = heap.pendingHead;
    HeapSlot* slot = SlotAt(heap, index);
    heap.pendingHead = slot->link;
    // Record and kind are read out first because FreeSlot clears them, and the pending link was
    // taken above because FreeSlot reuses that field for the free list.
    void* record = slot->u.record;
    const uint8_t kind = slot->kind;
    FreeSlot(heap, index);
    switch (kind) {
      case VARTYPE_DSTRING:
        FreeDStringStorage(heap, static_cast<ScriptDString*>(record));
        break;
      case VARTYPE_ARRAY:
        FreeArrayStorage(heap, static_cast<ScriptArray*>(record), true);
        break;
      case VARTYPE_TABLE:
        FreeTableStorage(heap, static_cast<ScriptTable*>(record), true);
        break;
      default:
        break;
    }
  }
  heap.draining = false;
}

void QueueForFree(ScriptHeap& heap, uint32_t index) {
  HeapSlot* slot = SlotAt(heap, index);
  slot->state = kPending;
  // The pending list shares the link field with the free list, so a slot can be in just one of
  // them.
  slot->link = heap.pendingHead;
  heap.pendingHead = index;
}

bool OwnsRecord(uint8_t kind) {
  return kind == VARTYPE_DSTRING || kind == VARTYPE_ARRAY || kind == VARTYPE_TABLE;
}
// Kinds whose record belongs to the caller: the heap stores the pointer but does not free what it
// points to.
bool IsExternal(uint8_t kind) {
  return kind == VARTYPE_TASK || kind == VARTYPE_OBJECT || kind == VARTYPE_USER;
}

// Registers a new record in `hash` under `id` (fresh when 0) and gives it a
// slot; false (nothing registered) when either fails.
bool Register(ScriptHeap& heap, foundation::HashTable* hash, uint8_t kind, void* record,
              int32_t& id, uint32_t& handle) {
  if (hash == nullptr) return false;
  // The slot is taken before the hash is touched, since FreeSlot can undo it if the id is refused.
  // Its count starts at 0, as no value refers to the record yet.
  const uint32_t index = AllocSlot(heap, kind, 0);
  if (index == kNoSlot) return false;
  if (id == 0) {
    id = foundation::HashAddUnique(hash, record);
  } else if (id < 0 || foundation::HashContains(hash, id)) {
    id = 0;
  } else {
    foundation::HashSet(hash, id, record);
  }
  if (id == 0) {
    FreeSlot(heap, index);
    return false;
  }
  HeapSlot* slot = SlotAt(heap, index);
  slot->u.record = record;
  handle = MakeHandle(index, slot->generation);
  return true;
}

}  // namespace

// The counters take countedSize while the allocator gets size, so the statistics can use a fixed
// record size that differs from the real one. The matching VmFree must pass the same countedSize.
void* VmAllocCounted(ScriptMemStats& stats, int category, uint32_t countedSize, size_t size,
                     uint32_t flags) {
  if (!ValidCategory(category)) return nullptr;
  // Asked after the category check, so a call with a bad category does not use up the failAfter
  // count.
  if (!AllocationAllowed(stats)) return nullptr;
  void* block = foundation::MemAlloc(size, (flags & 0x00FFFFFFu) | kScriptTag);
  if (block == nullptr) return nullptr;
  AddCounters(stats, category, static_cast<int32_t>(countedSize), 1);
  return block;
}

void* VmAlloc(ScriptMemStats& stats, int category, size_t size, uint32_t flags) {
  return VmAllocCounted(stats, category, static_cast<uint32_t>(size), size, flags);
}

// Counts a block without allocating one. It obeys the failAfter hook as a real allocation does, so
// callers must handle false.
bool VmCharge(ScriptMemStats& stats, int category, uint32_t countedSize) {
  if (!ValidCategory(category) || !AllocationAllowed(stats)) return false;
  AddCounters(stats, category, static_cast<int32_t>(countedSize), 1);
  return true;
}

void VmDischarge(ScriptMemStats& stats, int category, uint32_t countedSize) {
  if (ValidCategory(category)) AddCounters(stats, category, -static_cast<int32_t>(countedSize), -1);
}

// The size is per block: 3 blocks of 40 bytes lower the category by 120 bytes and 3 blocks.
void VmDischargeBlocks(ScriptMemStats& stats, int category, uint32_t countedSize, uint32_t blocks) {
  if (ValidCategory(category) && blocks > 0) {
    AddCounters(stats, category, -static_cast<int32_t>(countedSize * blocks),
                -static_cast<int32_t>(blocks));
  }
}

void VmFree(ScriptMemStats& stats, int category, uint32_t countedSize, void* block) {
  if (!ValidCategory(category)) return;
  AddCounters(stats, category, -static_cast<int32_t>(countedSize), -1);
  foundation::MemFree(block);
}

bool HeapInit(ScriptHeap& heap) {
  // Overwrites the heap without freeing anything, so a heap in use must go through HeapFree first.
  heap = ScriptHeap{};
  heap.freeHead = heap.freeTail = kNoSlot;
  heap.pendingHead = kNoSlot;
  heap.strings = foundation::HashCreate();
  heap.arrays = foundation::HashCreate();
  heap.tables = foundation::HashCreate();
  if (heap.strings == nullptr || heap.arrays == nullptr || heap.tables == nullptr) {
    HeapFree(heap);
    return false;
  }
  return true;
}

void HeapFree(ScriptHeap& heap) {
  // Every record goes, so nothing is released: contents are freed in place.
  for (uint32_t index = 0; index < heap.slotsUsed; ++index) {
    HeapSlot* slot = SlotAt(heap, index);
    if (slot->kind == kFree) continue;
    switch (slot->kind) {
      case VARTYPE_DSTRING:
        FreeDStringStorage(heap, static_cast<ScriptDString*>(slot->u.record));
        break;
      case VARTYPE_ARRAY:
        // The elements are not released: records they refer to have slots of their own, which this
        // same loop frees, perhaps earlier.
        FreeArrayStorage(heap, static_cast<ScriptArray*>(slot->u.record), false);
        break;
      case VARTYPE_TABLE:
        FreeTableStorage(heap, static_cast<ScriptTable*>(slot->u.record), false);
        break;
      default:
        break;
    }
    slot->kind = kFree;
  }
  for (EntryChunk* chunk = heap.entryChunks; chunk != nullptr;) {
    EntryChunk* next = chunk->next;
#ifdef Q7_POISON_ENTRIES
    // Free entries inside the chunk are still poisoned, so the whole block is opened before it
    // goes back to the allocator.
    ASAN_UNPOISON_MEMORY_REGION(chunk, sizeof(EntryChunk));
#endif
    foundation::MemFree(chunk);
    chunk = next;
  }
  // Done after the tables, so that segments they hand back through HeapPutSegment are included.
  for (uint32_t s = 0; s < kFlatSegments; ++s) {
    while (TableEntry* segment = TakeSpare(heap, s)) foundation::MemFree(segment);
  }
  for (uint32_t page = 0; page < heap.pageCount; ++page) foundation::MemFree(heap.pages[page]);
  foundation::MemFree(heap.pages);
  // The hashes go after the records, because freeing a record looks up its id in them.
  foundation::HashFree(heap.strings);
  foundation::HashFree(heap.arrays);
  foundation::HashFree(heap.tables);
  // The counters outlive the heap, so a caller can still check that they balance.
  const ScriptMemStats stats = heap.stats;
  heap = ScriptHeap{};
  heap.stats = stats;
  heap.freeHead = heap.freeTail = kNoSlot;
  heap.pendingHead = kNoSlot;
}

// The number lives in the slot itself, so the pointer holds until the slot is freed.
double* HeapFloat(const ScriptHeap& heap, uint32_t handle) {
  HeapSlot* slot = Resolve(heap, handle, VARTYPE_FLOAT);
  return slot != nullptr ? &slot->u.number : nullptr;
}

int64_t* HeapQuad(const ScriptHeap& heap, uint32_t handle) {
  HeapSlot* slot = Resolve(heap, handle, VARTYPE_QUAD);
  return slot != nullptr ? &slot->u.quad : nullptr;
}

int32_t HeapRefCount(const ScriptHeap& heap, uint8_t type, uint32_t handle) {
  HeapSlot* slot = Resolve(heap, handle, type);
  return slot != nullptr ? slot->refCount : -1;
}

uint32_t HeapLiveSlots(const ScriptHeap& heap) { return heap.liveSlots; }

ScriptDString* HeapNewDString(ScriptHeap& heap, int32_t id, const char* text, uint32_t length) {
  // The length is always that of the C string: joinings take it from here.
  const void* nul = length > 0 ? std::memchr(text, 0, length) : nullptr;
  // Cuts the text at its first NUL: "ab", a NUL and "cd" with length 5 are stored as "ab" with
  // length 2. The limit is checked after the cut.
  if (nul != nullptr) length = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
  if (length > kMaxDStringLength) return nullptr;
  auto* s = static_cast<ScriptDString*>(
      VmAllocCounted(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, sizeof(ScriptDString), 0));
  if (s == nullptr) return nullptr;
  s->text = static_cast<char*>(VmAlloc(heap.stats, SEALLOCTYPE_STRING, length + 1, 0));
  if (s->text == nullptr) {
    VmFree(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, s);
    return nullptr;
  }
  if (length > 0) std::memcpy(s->text, text, length);
  s->text[length] = '\0';
  s->length = length;
  if (!Register(heap, heap.strings, VARTYPE_DSTRING, s, id, s->handle)) {
    VmFree(heap.stats, SEALLOCTYPE_STRING, length + 1, s->text);
    VmFree(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, s);
    return nullptr;
  }
  s->id = id;
  return s;
}

// Both lengths are taken as given, without the search for a NUL that HeapNewDString makes.
// kNoScratch leaves nothing counted; kMade and kNoString both leave the scratch block's charge in
// the counters.
JoinResult HeapJoinDString(ScriptHeap& heap, const char* first, uint32_t firstLength,
                           const char* second, uint32_t secondLength, ScriptDString** made) {
  *made = nullptr;
  // Added in 64 bits so that two large lengths cannot wrap round below the limit.
  const uint64_t total = uint64_t{firstLength} + secondLength;
  if (total > kMaxDStringLength) return JoinResult::kNoScratch;
  const auto length = static_cast<uint32_t>(total);
  // The block counted as the scratch block becomes the text; the text's own
  // allocation is then only counted. Counters cannot tell the two apart:
  // same category, same size.
  auto* text = static_cast<char*>(VmAlloc(heap.stats, SEALLOCTYPE_STRING, length + 1, 0));
  if (text == nullptr) return JoinResult::kNoScratch;
  if (firstLength > 0) std::memcpy(text, first, firstLength);
  if (secondLength > 0) std::memcpy(text + firstLength, second, secondLength);
  text[length] = '\0';
  auto* s = static_cast<ScriptDString*>(
      VmAllocCounted(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, sizeof(ScriptDString), 0));
  if (s == nullptr) {
    // MemFree rather than VmFree, so the memory goes but the scratch charge stays counted.
    foundation::MemFree(text);
    return JoinResult::kNoString;
  }
  // For a joined length of 5 the counters now show two blocks of 6 bytes, while a single block
  // exists.
  if (!VmCharge(heap.stats, SEALLOCTYPE_STRING, length + 1)) {
    VmFree(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, s);
    foundation::MemFree(text);
    return JoinResult::kNoString;
  }
  s->text = text;
  s->length = length;
  int32_t id = 0;
  if (!Register(heap, heap.strings, VARTYPE_DSTRING, s, id, s->handle)) {
    VmDischarge(heap.stats, SEALLOCTYPE_STRING, length + 1);
    VmFree(heap.stats, SEALLOCTYPE_STR2, kDStringRecordSize, s);
    foundation::MemFree(text);
    return JoinResult::kNoString;
  }
  s->id = id;
  *made = s;
  return JoinResult::kMade;
}

ScriptArray* HeapNewArray(ScriptHeap& heap, int32_t id, int32_t size, int32_t capacity) {
  // The lower bound also makes the negation of a negative size below free of overflow.
  if (size < -kMaxArrayElements || size > kMaxArrayElements) return nullptr;
  // An unusable capacity falls back to the size: size 4 with capacity 2 gets 4.
  if (size >= 0 && (capacity < size || capacity > kMaxArrayElements)) capacity = size;
  auto* a = static_cast<ScriptArray*>(VmAllocCounted(
      heap.stats, SEALLOCTYPE_ARRAY, kArrayRecordSize, sizeof(ScriptArray), foundation::kMemClear));
  if (a == nullptr) return nullptr;
  if (size < 0) {
    // A negative size marks an array whose elements are not allocated yet: -3 is stored with
    // capacity 3 and no element block.
    a->size = size;
    a->capacity = -size;
  } else {
    if (capacity > 0) {
      a->elements = static_cast<ScriptValue*>(VmAlloc(heap.stats, SEALLOCTYPE_ARRAYELEM,
                                                      static_cast<size_t>(capacity) * kValueSize,
                                                      foundation::kMemClear));
      if (a->elements == nullptr) {
        VmFree(heap.stats, SEALLOCTYPE_ARRAY, kArrayRecordSize, a);
        return nullptr;
      }
      // Places beyond the size stay zeroed memory and are not made INTEGER values.
      for (int32_t i = 0; i < size; ++i) a->elements[i] = MakeInt(0);
    }
    a->size = size;
    a->capacity = capacity;
  }
  if (!Register(heap, heap.arrays, VARTYPE_ARRAY, a, id, a->handle)) {
    // With id 0 Unregister leaves the hash alone, where this array has no entry.
    a->id = 0;
    FreeArrayStorage(heap, a, false);
    return nullptr;
  }
  a->id = id;
  return a;
}

ScriptTable* HeapNewTable(ScriptHeap& heap, int32_t id) {
  auto* t = static_cast<ScriptTable*>(VmAllocCounted(
      heap.stats, SEALLOCTYPE_TABLE, kTableRecordSize, sizeof(ScriptTable), foundation::kMemClear));
  if (t == nullptr) return nullptr;
  t->bucketCount = kTableInitialBuckets;
  t->keyCounter = 1;
  if (!Register(heap, heap.tables, VARTYPE_TABLE, t, id, t->handle)) {
    VmFree(heap.stats, SEALLOCTYPE_TABLE, kTableRecordSize, t);
    return nullptr;
  }
  t->id = id;
  return t;
}

void HeapDropLast(ScriptHeap& heap, HeapSlot* slot, uint8_t type, uint32_t handle) {
  // A new record's count is 0 until a value refers to it; such a record is freed at once, without
  // the count going negative.
  if (slot->refCount > 0) --slot->refCount;
  if (slot->refCount > 0) return;
  if (OwnsRecord(type)) {
    QueueForFree(heap, IndexOf(handle));
    Drain(heap);
  } else if (type == VARTYPE_FLOAT || type == VARTYPE_QUAD ||
             (IsExternal(type) && slot->state == kEnded)) {
    FreeSlot(heap, IndexOf(handle));
  }
}

bool HeapReplaceDStringText(ScriptHeap& heap, ScriptDString* s, const char* text,
                            uint32_t length) {
  const void* nul = length > 0 ? std::memchr(text, 0, length) : nullptr;
  if (nul != nullptr) length = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
  if (length > kMaxDStringLength) return false;
  // Copied before the old text is freed, so the new text may lie inside the old one, and a failure
  // leaves the string as it was. Handle and id stay, so values sharing the string see the new
  // text.
  auto* copy = static_cast<char*>(VmAlloc(heap.stats, SEALLOCTYPE_STRING, length + 1, 0));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  VmFree(heap.stats, SEALLOCTYPE_STRING, s->length + 1, s->text);
  s->text = copy;
  s->length = length;
  return true;
}

// The slot starts without references and lasts until HeapEndExternal, however often its count
// returns to 0. A result of 0 means failure.
uint32_t HeapAddExternal(ScriptHeap& heap, uint8_t type, void* record, int32_t id) {
  if (!IsExternal(type)) return 0;
  const uint32_t index = AllocSlot(heap, type, 0);
  if (index == kNoSlot) return 0;
  HeapSlot* slot = SlotAt(heap, index);
  slot->u.record = record;
  slot->externalId = id;
  return MakeHandle(index, slot->generation);
}

void HeapEndExternal(ScriptHeap& heap, uint8_t type, uint32_t handle, int32_t endedId) {
  if (!IsExternal(type)) return;
  HeapSlot* slot = Resolve(heap, handle, type);
  // Ending twice has no effect, and the first endedId stays.
  if (slot == nullptr || slot->state == kEnded) return;
  slot->u.record = nullptr;
  slot->externalId = endedId;
  slot->state = kEnded;
  // With references left, the slot remains to answer with endedId, and HeapDropLast frees it when
  // the last one goes.
  if (slot->refCount == 0) FreeSlot(heap, IndexOf(handle));
}

void* HeapExternalRecord(const ScriptHeap& heap, uint8_t type, uint32_t handle) {
  if (!IsExternal(type)) return nullptr;
  HeapSlot* slot = Resolve(heap, handle, type);
  return slot != nullptr ? slot->u.record : nullptr;
}

// noneId answers for a wrong type or a handle that no longer resolves; an ended record still gives
// the id it was ended with.
int32_t HeapExternalId(const ScriptHeap& heap, uint8_t type, uint32_t handle, int32_t noneId) {
  if (!IsExternal(type)) return noneId;
  HeapSlot* slot = Resolve(heap, handle, type);
  return slot != nullptr ? slot->externalId : noneId;
}

TableEntry* HeapNewEntry(ScriptHeap& heap) {
  // Asked for every entry, although memory is needed just once in 128, so failAfter counts entries
  // as if each were allocated by itself.
  if (!AllocationAllowed(heap.stats)) return nullptr;
  if (heap.freeEntries == nullptr && !AddEntryChunk(heap)) return nullptr;
  AddCounters(heap.stats, SEALLOCTYPE_TABLEENTRY, static_cast<int32_t>(kTableEntrySize), 1);
  return TakeEntry(heap);
}

void HeapFreeEntry(ScriptHeap& heap, TableEntry* entry) {
  AddCounters(heap.stats, SEALLOCTYPE_TABLEENTRY, -static_cast<int32_t>(kTableEntrySize), -1);
  RecycleEntry(heap, entry);
}

// The contents are not cleared, and a reused segment still holds its old link, so the caller must
// set up the entries.
TableEntry* HeapTakeSegment(ScriptHeap& heap, uint32_t s) {
  if (TableEntry* segment = TakeSpare(heap, s)) return segment;
  return static_cast<TableEntry*>(foundation::MemAlloc(SegmentBytes(s), kScriptTag));
}

void HeapPutSegment(ScriptHeap& heap, uint32_t s, TableEntry* segment) {
  // Linked before poisoning, since the link lies inside the segment.
  segment->next = heap.spareSegments[s];
  heap.spareSegments[s] = segment;
#ifdef Q7_POISON_ENTRIES
  ASAN_POISON_MEMORY_REGION(segment, SegmentBytes(s));
#endif
}

uint32_t HeapNewFloat(ScriptHeap& heap, double x) {
  // The count starts at 1, unlike that of strings, arrays and tables: whoever receives the handle
  // already owns the reference.
  const uint32_t index = AllocSlot(heap, VARTYPE_FLOAT, 1);
  if (index == kNoSlot) return 0;
  HeapSlot* slot = SlotAt(heap, index);
  slot->u.number = x;
  return MakeHandle(index, slot->generation);
}

uint32_t HeapNewQuad(ScriptHeap& heap, int64_t x) {
  const uint32_t index = AllocSlot(heap, VARTYPE_QUAD, 1);
  if (index == kNoSlot) return 0;
  HeapSlot* slot = SlotAt(heap, index);
  slot->u.quad = x;
  return MakeHandle(index, slot->generation);
}

}  // namespace script
