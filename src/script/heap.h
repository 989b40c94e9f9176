#pragma once
// The per-machine heap of script values: the slot table that every handle
// payload names, the records behind dynamic strings, arrays and tables with
// their id hashes, and the machine's memory statistics. A ScriptVM owns one
// ScriptHeap; nothing here is global, so machines are independent.
//
// Handles. A handle is (generation << 22) | slot index, generation 1..1023,
// so 0 is "none" and no valid handle is below 2^22: small payloads such as
// 1..99 are never records. A slot remembers the kind of value it serves and
// its generation; a handle whose slot is free, reused (generation moved on)
// or of another kind resolves to nothing. Freed slots wait in a FIFO behind
// at least kSlotReuseDelay others before reuse, so a stale handle survives
// only after a thousand reuses of its own slot.
//
// Reference counts live in the slot. Dynamic strings, arrays and tables are
// freed by the release that drops their last reference. Tasks, objects and
// user records belong to their owners (external records): the owner
// registers a record (HeapAddExternal) and tells the heap when the record is
// gone (HeapEndExternal); values that still name it then read it as ended
// (task id 0, object id -1, null when copied), and the slot lives until the
// last such value is released. FLOAT and QUAD values own a slot each that
// holds the number itself.
//
// Statistics. Every record and buffer is filed under its SEALLOCTYPE_
// category with its nominal 32-bit size (records of 12, 20, 24 and 16
// bytes, 5 bytes per value, 4 per bucket pointer): scripts read these
// counters, and they must not change with the pointer size of the build.
// The slot table itself is not counted.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/hash_table.h"
#include "script/value.h"

namespace script {

// Four counters per SEALLOCTYPE_ category, in nominal bytes and blocks.
struct ScriptMemStats {
  int32_t currentBytes[kAllocTypeCount];
  int32_t peakBytes[kAllocTypeCount];
  int32_t currentBlocks[kAllocTypeCount];
  int32_t peakBlocks[kAllocTypeCount];
  // Test hook for out-of-memory paths: 0 (the default) never fails; N > 0
  // lets N more allocations succeed and fails every later one; -1 fails all.
  int32_t failAfter;
};

// Adds to a category's current counters (wrapping) and raises its peaks.
inline void VmCount(ScriptMemStats& stats, int category, int32_t bytes, int32_t blocks) {
  // Wrapping through unsigned: a long session may pass 2^31 bytes.
  auto add = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  stats.currentBytes[category] = add(stats.currentBytes[category], bytes);
  stats.currentBlocks[category] = add(stats.currentBlocks[category], blocks);
  if (stats.currentBytes[category] > stats.peakBytes[category]) {
    stats.peakBytes[category] = stats.currentBytes[category];
  }
  if (stats.currentBlocks[category] > stats.peakBlocks[category]) {
    stats.peakBlocks[category] = stats.currentBlocks[category];
  }
}

// A counted block of `size` bytes (kMemClear zero-fills), filed under the
// category as `size` bytes; nullptr and no counter change when no memory.
void* VmAlloc(ScriptMemStats& stats, int category, size_t size, uint32_t flags);
// The same, but filed as `countedSize` bytes: for records whose size on this
// machine differs from the one scripts see.
void* VmAllocCounted(ScriptMemStats& stats, int category, uint32_t countedSize, size_t size,
                     uint32_t flags);
// Lowers the category's current counters by `countedSize` and one block,
// then frees the block (nullptr is fine). Peaks never go down.
void VmFree(ScriptMemStats& stats, int category, uint32_t countedSize, void* block);

// The counting of VmAllocCounted and VmFree without a block: for blocks
// that are no longer made but whose counting scripts have always seen (in
// the peaks, and through the failAfter hook). False when the allocation
// would have failed.
bool VmCharge(ScriptMemStats& stats, int category, uint32_t countedSize);
void VmDischarge(ScriptMemStats& stats, int category, uint32_t countedSize);
// `blocks` VmDischarges at once.
void VmDischargeBlocks(ScriptMemStats& stats, int category, uint32_t countedSize, uint32_t blocks);

// Nominal sizes used for the statistics.
inline constexpr uint32_t kDStringRecordSize = 12;
inline constexpr uint32_t kArrayRecordSize = 20;
inline constexpr uint32_t kTableRecordSize = 24;
inline constexpr uint32_t kTableEntrySize = 16;
inline constexpr uint32_t kBucketSize = 4;
inline constexpr uint32_t kValueSize = 5;

// Arrays never hold more elements than this (80 MB of values); larger
// requests fail as if memory had run out.
inline constexpr int32_t kMaxArrayElements = 1 << 24;
// Nor do dynamic strings hold more text: a script that doubles a string
// every pass stops growing it here, as when memory runs out (the left
// operand of a joining stays), instead of exhausting the machine first.
inline constexpr uint32_t kMaxDStringLength = (1u << 24) - 1;
inline constexpr uint32_t kTableInitialBuckets = 4;

// A dynamic string: immutable text owned by the record.
struct ScriptDString {
  int32_t id;       // key in the string hash
  uint32_t handle;  // the heap handle values hold
  uint32_t length;  // bytes before the NUL
  char* text;       // length + 1 bytes, SEALLOCTYPE_STRING
};

// An array. While size < 0 the -size elements are not allocated yet and
// all read as INTEGER 0 (lazy storage); capacity is then -size.
struct ScriptArray {
  int32_t id;
  uint32_t handle;
  int32_t size;
  int32_t capacity;
  ScriptValue* elements;  // capacity values, SEALLOCTYPE_ARRAYELEM; nullptr when none
};

struct TableEntry {
  TableEntry* next;  // next entry of the same bucket
  ScriptValue key;
  ScriptValue value;
  bool flat;  // lives in its table's flat segments, not in the heap's pool
};

// Segment s of a table's flat entries holds 8 << s of them.
inline constexpr uint32_t kFlatSegments = 24;
inline constexpr uint32_t kMaxFlatEntries = 8 * ((1u << kFlatSegments) - 1);
[[gnu::always_inline]] inline uint32_t FlatSegmentOf(uint32_t index) {
  return static_cast<uint32_t>(std::bit_width((index >> 3) + 1)) - 1;
}

// A chained hash table of script values (table.h).
//
// While a table holds only INTEGER keys added in counting order from its
// first key, its entries sit in `flat` (flat[i] has key flatBase + i, and
// only its value is written) and its bucket chains are not linked: lookups
// index the block directly. The
// chains follow from the insertion order and the bucket count the first
// entry met, so they are linked (TableLinkChains) only when something walks
// them or the table leaves that shape; from then on they are kept as
// entries come and go. The bucket array is allocated and grown at the same
// points either way.
struct ScriptTable {
  int32_t id;
  uint32_t handle;
  TableEntry** buckets;  // nullptr until the first insertion
  uint32_t bucketCount;  // a power of two, 4 when new
  int32_t keyCounter;    // last key TableNewKey handed out; 1 when new (the saved flag word)
  int32_t entryCount;
  mutable bool linked;    // the chains hold every entry; false when new
  uint32_t flatCount;     // flat entries taken, live or removed
  uint32_t flatBase;      // key of flat entry 0 while not linked
  uint32_t startBuckets;  // bucket count when flat entry 0 was added
  // Segments in use, nullptr after the last; not counted (each entry is).
  // Entries never move, so their addresses hold as the table grows.
  TableEntry* flat[kFlatSegments];
};

[[gnu::always_inline]] inline TableEntry* FlatEntry(const ScriptTable* t, uint32_t index) {
  const uint32_t s = FlatSegmentOf(index);
  return &t->flat[s][index + 8 - (8u << s)];
}

// One entry of the slot table. Public only so that the lookups below can be
// inlined; nothing outside heap.cpp writes a slot.
struct HeapSlot {
  union {
    void* record;
    double number;
    int64_t quad;
  } u;
  int32_t refCount;
  int32_t externalId;
  uint32_t link;        // next free slot, or next pending slot
  uint16_t generation;  // 1..1023
  uint8_t kind;         // the VARTYPE_ served; 0 when free
  uint8_t state;        // HeapSlotState
};

enum HeapSlotState : uint8_t {
  kSlotLive = 0,
  kSlotPending = 1,  // count reached 0, waiting to be freed
  kSlotEnded = 2,    // external record gone, slot kept for values
};

struct ScriptHeap {
  ScriptMemStats stats;
  StringPool pool;                 // set by the loader while a script is loaded
  foundation::HashTable* strings;  // ScriptDString* by id
  foundation::HashTable* arrays;   // ScriptArray* by id
  foundation::HashTable* tables;   // ScriptTable* by id

  // Slot table: fixed pages so that slots never move.
  HeapSlot** pages;
  uint32_t pageCount;
  uint32_t slotsUsed;  // slots ever handed out; all below are initialised
  uint32_t freeHead;   // FIFO of free slots, linked through the slots
  uint32_t freeTail;
  uint32_t freeCount;
  uint32_t liveSlots;
  // Records whose count reached zero wait here while an outer release is
  // still freeing, so that freeing nested values never recurses.
  uint32_t pendingHead;
  bool draining;
  // Table entries are carved from chunks and recycled through a free list;
  // the statistics still count every entry as a block of its own.
  TableEntry* freeEntries;
  struct EntryChunk* entryChunks;
  // Flat segments of freed tables by segment number, linked through their
  // first entry, kept for the next tables until the heap goes.
  TableEntry* spareSegments[kFlatSegments];
};

inline constexpr uint32_t kHandleIndexBits = 22;
inline constexpr uint32_t kMaxSlots = 1u << kHandleIndexBits;
inline constexpr uint32_t kSlotReuseDelay = 1024;
inline constexpr uint32_t kSlotPageBits = 12;

// A slot's generation, kind and state as one word, and the word of a live
// slot of `kind` that `handle` names. Slots handed out never have
// generation 0, so handle 0 and other handles without a generation match
// nothing.
[[gnu::always_inline]] inline uint32_t HeapSlotTag(const HeapSlot* slot) {
  static_assert(std::endian::native == std::endian::little);
  static_assert(offsetof(HeapSlot, kind) == offsetof(HeapSlot, generation) + 2 &&
                offsetof(HeapSlot, state) == offsetof(HeapSlot, generation) + 3);
  uint32_t tag;
  std::memcpy(&tag, &slot->generation, sizeof tag);
  return tag;
}
constexpr uint32_t HeapLiveTag(uint32_t handle, uint8_t kind) {
  return (handle >> kHandleIndexBits) | (uint32_t{kind} << 16);
}
// The tag of the same slot once its external record has ended.
constexpr uint32_t HeapEndedTag(uint32_t liveTag) { return liveTag | uint32_t{kSlotEnded} << 24; }

// The slot at a handle's index, nullptr for an index never handed out;
// `tag` gets the slot's tag and `live` the tag of a live slot of `kind`
// with the handle's generation.
[[gnu::always_inline]] inline HeapSlot* HeapSlotMatching(const ScriptHeap& heap, uint32_t handle,
                                                         uint8_t kind, uint32_t* tag,
                                                         uint32_t* live) {
  const uint32_t index = handle & (kMaxSlots - 1);
  if (index >= heap.slotsUsed) return nullptr;
  HeapSlot* slot = &heap.pages[index >> kSlotPageBits][index & ((1u << kSlotPageBits) - 1)];
  *tag = HeapSlotTag(slot);
  *live = HeapLiveTag(handle, kind);
  return slot;
}

// The slot a handle names when it serves `kind`; nullptr for 0, a stale or
// forged handle, another kind, or a slot whose record is on its way out.
// Forced inline: the interpreter's loop, compiled with options of its own,
// would otherwise call it for every table access.
[[gnu::always_inline]] inline HeapSlot* HeapResolve(const ScriptHeap& heap, uint32_t handle, uint8_t kind) {
  uint32_t tag, live;
  HeapSlot* slot = HeapSlotMatching(heap, handle, kind, &tag, &live);
  if (slot == nullptr || (tag != live && tag != HeapEndedTag(live))) return nullptr;
  return slot;
}

// Prepares an empty heap; false when its hashes cannot be made (the heap is
// then empty and HeapFree is still safe).
bool HeapInit(ScriptHeap& heap);
// Frees every dynamic string, array and table still alive, whatever their
// counts (cycles included), and the slot table; external records stay their
// owners'. The statistics keep their peaks.
void HeapFree(ScriptHeap& heap);

// The record a handle names, or nullptr when the handle is stale, forged,
// 0 or of another kind.
inline ScriptDString* HeapDString(const ScriptHeap& heap, uint32_t handle) {
  HeapSlot* slot = HeapResolve(heap, handle, VARTYPE_DSTRING);
  return slot != nullptr ? static_cast<ScriptDString*>(slot->u.record) : nullptr;
}
inline ScriptArray* HeapArray(const ScriptHeap& heap, uint32_t handle) {
  HeapSlot* slot = HeapResolve(heap, handle, VARTYPE_ARRAY);
  return slot != nullptr ? static_cast<ScriptArray*>(slot->u.record) : nullptr;
}
[[gnu::always_inline]] inline ScriptTable* HeapTable(const ScriptHeap& heap, uint32_t handle) {
  HeapSlot* slot = HeapResolve(heap, handle, VARTYPE_TABLE);
  return slot != nullptr ? static_cast<ScriptTable*>(slot->u.record) : nullptr;
}
// The number a FLOAT or QUAD handle holds; nullptr when the box is missing.
double* HeapFloat(const ScriptHeap& heap, uint32_t handle);
int64_t* HeapQuad(const ScriptHeap& heap, uint32_t handle);

// The reference count behind a handle of the given VARTYPE_, -1 when the
// handle resolves to nothing.
int32_t HeapRefCount(const ScriptHeap& heap, uint8_t type, uint32_t handle);
// Live slots (records, boxes and external registrations).
uint32_t HeapLiveSlots(const ScriptHeap& heap);

// New records with reference count 0, registered under `id` (a fresh one
// when id is 0); nullptr without memory or when the id is taken. A string's
// text ends at its first NUL byte, so its length is the C string's. The value
// setters below are the usual way to make them; these serve the saved-state
// reader, which creates records first (holding a reference of its own) and
// resolves references to them later.
ScriptDString* HeapNewDString(ScriptHeap& heap, int32_t id, const char* text, uint32_t length);
// A new string (fresh id, count 0) of `first` followed by `second`, counted
// as joining them in a scratch block of the joined length + 1 bytes and
// copying that into HeapNewDString would count: kNoScratch when the scratch
// block would have failed (nothing counted), else the scratch block stays
// counted until the caller's VmDischarge(SEALLOCTYPE_STRING, length + 1),
// and `made` is the string (kMade) or nullptr (kNoString).
enum class JoinResult { kNoScratch, kNoString, kMade };
JoinResult HeapJoinDString(ScriptHeap& heap, const char* first, uint32_t firstLength,
                           const char* second, uint32_t secondLength, ScriptDString** made);
// size < 0 makes lazy storage of -size elements; size >= 0 allocates
// `capacity` (at least size) zero-filled slots whose first `size` elements
// are INTEGER 0.
ScriptArray* HeapNewArray(ScriptHeap& heap, int32_t id, int32_t size, int32_t capacity);
ScriptTable* HeapNewTable(ScriptHeap& heap, int32_t id);

// Adds or drops one reference to the record behind a handle of the given
// type. Dropping the last reference frees a string, array or table (its
// contents released in turn, without recursion) and the slot of an ended
// external record. Unknown handles are ignored.
inline void HeapRetain(ScriptHeap& heap, uint8_t type, uint32_t handle) {
  HeapSlot* slot = HeapResolve(heap, handle, type);
  if (slot != nullptr && slot->refCount < 0x7FFFFFFF) ++slot->refCount;
}
// HeapRetain when the handle names a record that a copy may share (a live
// string, array, table, or an external record not yet ended); false and
// no change otherwise.
inline bool HeapRetainIfLive(ScriptHeap& heap, uint8_t type, uint32_t handle) {
  uint32_t tag, live;
  HeapSlot* slot = HeapSlotMatching(heap, handle, type, &tag, &live);
  if (slot == nullptr || tag != live) return false;
  if (slot->refCount < 0x7FFFFFFF) ++slot->refCount;
  return true;
}
// The last reference of a resolved slot goes (HeapDrop's slow path).
void HeapDropLast(ScriptHeap& heap, HeapSlot* slot, uint8_t type, uint32_t handle);
inline void HeapDrop(ScriptHeap& heap, uint8_t type, uint32_t handle) {
  HeapSlot* slot = HeapResolve(heap, handle, type);
  if (slot == nullptr) return;
  if (slot->refCount > 1) {
    --slot->refCount;
    return;
  }
  HeapDropLast(heap, slot, type, handle);
}
// Replaces the characters of a dynamic string in place (the text stops
// early at a NUL byte): every value holding the string sees the new text.
// Tables keyed by the string must then be fixed with TableRekeyStrings
// (table.h). False without memory, the string unchanged.
bool HeapReplaceDStringText(ScriptHeap& heap, ScriptDString* s, const char* text,
                            uint32_t length);


// External records (VARTYPE_TASK, VARTYPE_OBJECT, VARTYPE_USER): registers
// `record` under `id` (the task id, object id, or the user word) with
// count 0 and returns its handle, 0 when the slot table is full.
uint32_t HeapAddExternal(ScriptHeap& heap, uint8_t type, void* record, int32_t id);
// The owner has freed or ended the record: values naming it now read
// `endedId` (0 for tasks, -1 for objects) and no record.
void HeapEndExternal(ScriptHeap& heap, uint8_t type, uint32_t handle, int32_t endedId);
// The live record, nullptr once ended or for an unknown handle.
void* HeapExternalRecord(const ScriptHeap& heap, uint8_t type, uint32_t handle);
// The record's id; `noneId` for an unknown handle. Ended records give their
// ended id.
int32_t HeapExternalId(const ScriptHeap& heap, uint8_t type, uint32_t handle, int32_t noneId);

// A table entry with undefined contents, counted as one SEALLOCTYPE_TABLEENTRY
// block of kTableEntrySize bytes; nullptr when memory runs out. Entries go
// back with HeapFreeEntry, which only lowers the counters and recycles the
// entry: the memory behind entries is returned by HeapFree.
TableEntry* HeapNewEntry(ScriptHeap& heap);
void HeapFreeEntry(ScriptHeap& heap, TableEntry* entry);
// Flat segment s of a table (heap.h's ScriptTable), undefined contents;
// nullptr when memory runs out. Not counted: its entries are, one by one.
TableEntry* HeapTakeSegment(ScriptHeap& heap, uint32_t s);
void HeapPutSegment(ScriptHeap& heap, uint32_t s, TableEntry* segment);

// FLOAT and QUAD boxes: a new slot holding the number, 0 when full.
uint32_t HeapNewFloat(ScriptHeap& heap, double x);
uint32_t HeapNewQuad(ScriptHeap& heap, int64_t x);

}  // namespace script
