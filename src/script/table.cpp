#include "script/table.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory.h"
#include "script/value_ops.h"

namespace script {
namespace {

constexpr int32_t kMaxTableKey = 0x7FFFFFFE;

bool IsTextKey(const ScriptValue* key) {
  return key->type == VARTYPE_STRING || key->type == VARTYPE_DSTRING;
}

TableEntry** AllocBuckets(ScriptHeap& heap, uint32_t count) {
  return static_cast<TableEntry**>(VmAllocCounted(heap.stats, SEALLOCTYPE_TABLEHASH,
                                                  count * kBucketSize, count * sizeof(TableEntry*),
                                                  foundation::kMemClear));
}

void FreeBuckets(ScriptHeap& heap, TableEntry** buckets, uint32_t count) {
  if (buckets != nullptr) VmFree(heap.stats, SEALLOCTYPE_TABLEHASH, count * kBucketSize, buckets);
}

// Flat entries stay where they are; the others go back to the heap's pool.
void FreeEntry(ScriptHeap& heap, TableEntry* entry) {
  ReleaseValue(heap, &entry->key);
  ReleaseValue(heap, &entry->value);
  if (entry->flat) {
    VmDischarge(heap.stats, SEALLOCTYPE_TABLEENTRY, kTableEntrySize);
  } else {
    HeapFreeEntry(heap, entry);
  }
}

constexpr uint32_t kMaxBuckets = 0x40000000u;

bool Full(int64_t entries, uint32_t bucketCount) {
  return entries > 4 * static_cast<int64_t>(bucketCount) - 1 && bucketCount < kMaxBuckets;
}

// What TableRehash does from `count` to twice as many buckets, in place:
// an entry of old bucket b goes to b or b + count, and bucket b is emptied
// before any entry reaches it.
void RelinkDoubled(TableEntry** buckets, uint32_t count) {
  for (uint32_t b = 0; b < count; ++b) {
    TableEntry* e = buckets[b];
    buckets[b] = nullptr;
    while (e != nullptr) {
      TableEntry* next = e->next;
      const uint32_t nb = e->key.payload() & (2 * count - 1);
      e->next = buckets[nb];
      buckets[nb] = e;
      e = next;
    }
  }
}

uint32_t TextBucket(const ScriptHeap& heap, const ScriptValue* key, uint32_t mask) {
  if (!IsTextKey(key)) return 0;
  const char* text = GetValueString(heap, key);
  if (text == nullptr) return 0;
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = h * 2 + *p;
  }
  return h & mask;
}

bool TextKeysEqual(const ScriptHeap& heap, const ScriptValue* a, const ScriptValue* b) {
  if (!IsTextKey(a) || !IsTextKey(b)) return false;
  const char* x = GetValueString(heap, a);
  const char* y = GetValueString(heap, b);
  return x != nullptr && y != nullptr && std::strcmp(x, y) == 0;
}

// Integer keys, by far the most common, never leave these two.
inline uint32_t BucketOf(const ScriptHeap& heap, const ScriptValue* key, uint32_t bucketCount) {
  if (key->type == VARTYPE_INTEGER) return key->payload() & (bucketCount - 1);
  return TextBucket(heap, key, bucketCount - 1);
}

inline bool KeysEqual(const ScriptHeap& heap, const ScriptValue* a, const ScriptValue* b) {
  if (a->type == VARTYPE_INTEGER && b->type == VARTYPE_INTEGER) {
    return a->payload() == b->payload();
  }
  if (a->type == VARTYPE_INTEGER || b->type == VARTYPE_INTEGER) return false;
  return TextKeysEqual(heap, a, b);
}

// The link that points at the entry of `key` (nullptr when absent) in a
// table with buckets.
inline TableEntry** FindLink(const ScriptHeap& heap, const ScriptTable* t,
                             const ScriptValue* key) {
  TableEntry** link = &t->buckets[BucketOf(heap, key, t->bucketCount)];
  if (key->type == VARTYPE_INTEGER) {
    const uint32_t k = key->payload();
    for (; *link != nullptr; link = &(*link)->next) {
      const ScriptValue& candidate = (*link)->key;
      if (candidate.type == VARTYPE_INTEGER && candidate.payload() == k) return link;
    }
    return nullptr;
  }
  for (; *link != nullptr; link = &(*link)->next) {
    if (TextKeysEqual(heap, &(*link)->key, key)) return link;
  }
  return nullptr;
}

// The entry of `key` and the link that points at it.
TableEntry* FindWithLink(const ScriptHeap& heap, const ScriptTable* t, const ScriptValue* key,
                         TableEntry*** linkOut) {
  if (!t->linked) {
    if (key->type != VARTYPE_INTEGER || linkOut != nullptr) {
      if (key->type != VARTYPE_INTEGER) return nullptr;
      TableLinkChains(t);
    } else {
      const uint32_t i = key->payload() - t->flatBase;
      return i < t->flatCount ? FlatEntry(t, i) : nullptr;
    }
  }
  if (t->buckets == nullptr) return nullptr;
  TableEntry** link = FindLink(heap, t, key);
  if (link == nullptr) return nullptr;
  if (linkOut != nullptr) *linkOut = link;
  return *link;
}

// CopyValue into a slot that holds nothing, without the call for integers
// and pool strings.
inline void CopyIntoEmpty(ScriptHeap& heap, const ScriptValue* source, ScriptValue* target) {
  if (source->type == VARTYPE_INTEGER || source->type == VARTYPE_STRING) {
    target->setRaw(source->type, source->payload());
  } else {
    target->setRaw(VARTYPE_UNDEFINED, 0);
    CopyValue(heap, source, target);
  }
}

TableEntry* FirstFrom(const ScriptTable* t, uint32_t bucket) {
  if (t->buckets == nullptr) return nullptr;
  for (; bucket < t->bucketCount; ++bucket) {
    if (t->buckets[bucket] != nullptr) return t->buckets[bucket];
  }
  return nullptr;
}

}  // namespace

void TableLinkChains(const ScriptTable* t) {
  if (t->linked) return;
  t->linked = true;
  // Replays the additions: each entry to the end of its chain, and the
  // buckets doubled where the entry count made them double. Every doubling
  // since the first entry succeeded (a failed one links at once), so the
  // replay ends at the table's bucket count. The bucket array is that
  // large already and empty; the smaller counts use its front.
  // The flat entries get their keys, links and flags here: until now
  // only their values were written.
  uint32_t count = t->startBuckets;
  for (uint32_t i = 0; i < t->flatCount; ++i) {
    TableEntry* e = FlatEntry(t, i);
    e->next = nullptr;
    e->flat = true;
    e->key.setRaw(VARTYPE_INTEGER, t->flatBase + i);
    TableEntry** link = &t->buckets[e->key.payload() & (count - 1)];
    while (*link != nullptr) link = &(*link)->next;
    *link = e;
    if (Full(static_cast<int64_t>(i) + 1, count) && count < t->bucketCount) {
      RelinkDoubled(t->buckets, count);
      count *= 2;
    }
  }
}

void TableRekeyStrings(ScriptHeap& heap, std::span<const uint32_t> changed) {
  if (changed.empty()) return;
  auto isChanged = [&](const ScriptValue& key) {
    return key.type == VARTYPE_DSTRING &&
           std::find(changed.begin(), changed.end(), key.payload()) != changed.end();
  };
  for (int32_t id = foundation::HashNextKey(heap.tables, 0); id != 0;
       id = foundation::HashNextKey(heap.tables, id)) {
    auto* t = static_cast<ScriptTable*>(foundation::HashGet(heap.tables, id));
    // A table not linked holds no text key.
    if (!t->linked || t->buckets == nullptr) continue;
    // Unlink first, then append each to its new chain, so that no entry
    // is met twice.
    TableEntry* moved = nullptr;
    TableEntry** movedEnd = &moved;
    for (uint32_t b = 0; b < t->bucketCount; ++b) {
      for (TableEntry** link = &t->buckets[b]; *link != nullptr;) {
        TableEntry* e = *link;
        if (!isChanged(e->key)) {
          link = &e->next;
          continue;
        }
        *link = e->next;
        e->next = nullptr;
        *movedEnd = e;
        movedEnd = &e->next;
      }
    }
    while (moved != nullptr) {
      TableEntry* e = moved;
      moved = e->next;
      e->next = nullptr;
      TableEntry** link = &t->buckets[BucketOf(heap, &e->key, t->bucketCount)];
      while (*link != nullptr) link = &(*link)->next;
      *link = e;
    }
  }
}

uint32_t TableKeyBucket(const ScriptHeap& heap, const ScriptValue* key, uint32_t bucketCount) {
  return BucketOf(heap, key, bucketCount);
}

bool TableKeysEqual(const ScriptHeap& heap, const ScriptValue* a, const ScriptValue* b) {
  return KeysEqual(heap, a, b);
}

void NewTable(ScriptHeap& heap, ScriptValue* value) {
  const ScriptTable* t = HeapNewTable(heap, 0);
  AdoptNewRecord(heap, value, VARTYPE_TABLE, t != nullptr ? t->handle : 0);
}

namespace {

// The link that holds the entry of `key`, or the null link at the end of
// its chain, in a table with buckets.
inline TableEntry** MatchOrEnd(const ScriptHeap& heap, const ScriptTable* t,
                               const ScriptValue* key) {
  if (key->type == VARTYPE_INTEGER) {
    const uint32_t k = key->payload();
    TableEntry** link = &t->buckets[k & (t->bucketCount - 1)];
    for (; *link != nullptr; link = &(*link)->next) {
      const ScriptValue& candidate = (*link)->key;
      if (candidate.type == VARTYPE_INTEGER && candidate.payload() == k) break;
    }
    return link;
  }
  TableEntry** link = &t->buckets[BucketOf(heap, key, t->bucketCount)];
  while (*link != nullptr && !KeysEqual(heap, &(*link)->key, key)) link = &(*link)->next;
  return link;
}

// A new entry at `link`, the end of its chain: 1, or -1 without memory.
[[gnu::always_inline]] inline int Append(ScriptHeap& heap, ScriptTable* table, TableEntry** link, const ScriptValue* key,
           const ScriptValue* value) {
  TableEntry* entry = HeapNewEntry(heap);
  if (entry == nullptr) return -1;
  entry->next = nullptr;
  entry->flat = false;
  CopyIntoEmpty(heap, key, &entry->key);
  CopyIntoEmpty(heap, value, &entry->value);
  *link = entry;
  ++table->entryCount;
  return 1;
}

void GrowIfFull(ScriptHeap& heap, ScriptTable* t) {
  if (Full(t->entryCount, t->bucketCount)) TableRehash(heap, t, t->bucketCount * 2);
}

// A new INTEGER key, the next in counting order, added to a table not
// linked (and not full), with the growth check: 1, or -1 without memory
// (unchanged). The allocations and counters are those of a chained
// addition.
int AddFlat(ScriptHeap& heap, ScriptTable* t, const ScriptValue* key, const ScriptValue* value) {
  if (t->buckets == nullptr) {
    t->buckets = AllocBuckets(heap, t->bucketCount);
    if (t->buckets == nullptr) return -1;
  }
  const uint32_t index = t->flatCount;
  const uint32_t s = FlatSegmentOf(index);
  if (t->flat[s] == nullptr) {
    t->flat[s] = HeapTakeSegment(heap, s);
    if (t->flat[s] == nullptr) return -1;
  }
  if (!VmCharge(heap.stats, SEALLOCTYPE_TABLEENTRY, kTableEntrySize)) return -1;
  if (index == 0) {
    t->flatBase = key->payload();
    t->startBuckets = t->bucketCount;
  }
  TableEntry* e = &t->flat[s][index + 8 - (8u << s)];
  t->flatCount = index + 1;
  CopyIntoEmpty(heap, value, &e->value);
  ++t->entryCount;
  if (Full(t->entryCount, t->bucketCount)) {
    TableEntry** buckets = AllocBuckets(heap, t->bucketCount * 2);
    if (buckets == nullptr) {
      // The table keeps its buckets, which the replay of the additions
      // would not know: the chains are linked now and kept from here.
      TableLinkChains(t);
      return 1;
    }
    FreeBuckets(heap, t->buckets, t->bucketCount);
    t->buckets = buckets;
    t->bucketCount *= 2;
  }
  return 1;
}

}  // namespace

int TableInsert(ScriptHeap& heap, ScriptTable* table, const ScriptValue* key,
                const ScriptValue* value) {
  TableLinkChains(table);
  if (table->buckets == nullptr) {
    table->buckets = AllocBuckets(heap, table->bucketCount);
    if (table->buckets == nullptr) return -1;
  }
  TableEntry** link = MatchOrEnd(heap, table, key);
  if (*link != nullptr) {
    CopyValue(heap, value, &(*link)->value);
    return 0;
  }
  return Append(heap, table, link, key, value);
}

int TableAdd(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key,
             const ScriptValue* value) {
  if (table == nullptr || table->type != VARTYPE_TABLE) return 0;
  if (TableAddQuick(heap, table, key, value)) return 1;
  HeapSlot* slot = HeapResolve(heap, table->payload(), VARTYPE_TABLE);
  if (slot == nullptr) return 0;
  auto* t = static_cast<ScriptTable*>(slot->u.record);
  if (!t->linked && key->type == VARTYPE_INTEGER) {
    const uint32_t i = key->payload() - t->flatBase;
    const bool held = slot->refCount > 0 && slot->refCount < 0x7FFFFFFF;
    if ((i == t->flatCount || t->flatCount == 0) && t->flatCount < kMaxFlatEntries) {
      if (held) return AddFlat(heap, t, key, value) > 0 ? 1 : 0;
      const uint32_t handle = t->handle;
      HeapRetain(heap, VARTYPE_TABLE, handle);
      const int added = AddFlat(heap, t, key, value);
      HeapDrop(heap, VARTYPE_TABLE, handle);
      return added > 0 ? 1 : 0;
    }
    if (i < t->flatCount) {
      ScriptValue& old = FlatEntry(t, i)->value;
      if (held && !HoldsHeapSlot(old.type) &&
          (value->type == VARTYPE_INTEGER || value->type == VARTYPE_STRING)) {
        old.setRaw(value->type, value->payload());
        return 1;
      }
      // The old value may hold the last reference to this table.
      const uint32_t handle = t->handle;
      HeapRetain(heap, VARTYPE_TABLE, handle);
      CopyValue(heap, value, &FlatEntry(t, i)->value);
      HeapDrop(heap, VARTYPE_TABLE, handle);
      return 1;
    }
  }
  TableLinkChains(t);
  // A new key releases nothing, so a table that references hold needs no
  // pin for it.
  if (t->buckets != nullptr && slot->refCount > 0 && slot->refCount < 0x7FFFFFFF) {
    TableEntry** link = MatchOrEnd(heap, t, key);
    if (*link == nullptr) {
      const int appended = Append(heap, t, link, key, value);
      if (appended > 0) GrowIfFull(heap, t);
      return appended > 0 ? 1 : 0;
    }
    // Nor does an integer or pool string replacing a value that owns
    // nothing.
    ScriptValue& old = (*link)->value;
    if (!HoldsHeapSlot(old.type) &&
        (value->type == VARTYPE_INTEGER || value->type == VARTYPE_STRING)) {
      old.setRaw(value->type, value->payload());
      GrowIfFull(heap, t);
      return 1;
    }
  }
  // Replacing a value releases the old one, which may hold the last
  // reference to this very table when `table` itself lives inside it: the
  // table is pinned until the growth check is done. A table without
  // references is freed by the pin's release, as every caller expects.
  const uint32_t handle = t->handle;
  HeapRetain(heap, VARTYPE_TABLE, handle);
  const int inserted = TableInsert(heap, t, key, value);
  if (inserted >= 0) GrowIfFull(heap, t);
  HeapDrop(heap, VARTYPE_TABLE, handle);
  return inserted >= 0 ? 1 : 0;
}

void TableRehash(ScriptHeap& heap, ScriptTable* table, uint32_t bucketCount) {
  if (bucketCount == 0 || (bucketCount & (bucketCount - 1)) != 0) return;
  if (table->flatCount > 0) TableLinkChains(table);
  TableEntry** buckets = AllocBuckets(heap, bucketCount);
  if (buckets == nullptr) return;
  if (table->buckets != nullptr) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      for (TableEntry* e = table->buckets[b]; e != nullptr;) {
        TableEntry* next = e->next;
        const uint32_t nb = BucketOf(heap, &e->key, bucketCount);
        e->next = buckets[nb];
        buckets[nb] = e;
        e = next;
      }
    }
    FreeBuckets(heap, table->buckets, table->bucketCount);
  }
  table->buckets = buckets;
  table->bucketCount = bucketCount;
}

TableEntry* TableFindInt(const ScriptHeap& heap, const ScriptTable* table, int32_t key) {
  const ScriptValue k = MakeInt(key);
  return FindWithLink(heap, table, &k, nullptr);
}

int32_t TableNewKey(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* value) {
  ScriptTable* t = ValueTable(heap, table);
  if (t == nullptr) return 0;
  const int32_t start = t->keyCounter;
  int32_t key = start;
  for (int32_t tries = 0; tries < kMaxTableKey; ++tries) {
    key = (key >= kMaxTableKey || key < 1) ? 1 : key + 1;
    if (TableFindInt(heap, t, key) == nullptr) {
      t->keyCounter = key;
      const ScriptValue k = MakeInt(key);
      return TableAdd(heap, table, &k, value) != 0 ? key : 0;
    }
    if (key == start) break;
  }
  return 0;
}

TableEntry* TableFindEntry(const ScriptHeap& heap, const ScriptValue* table,
                           const ScriptValue* key) {
  const ScriptTable* t = ValueTable(heap, table);
  if (t == nullptr || key == nullptr) return nullptr;
  return FindWithLink(heap, t, key, nullptr);
}

ScriptValue* TableFind(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key) {
  TableEntry* e = TableFindEntry(heap, table, key);
  return e != nullptr ? &e->value : nullptr;
}

bool TableExists(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key) {
  return TableFindEntry(heap, table, key) != nullptr;
}

int TableRemove(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key) {
  ScriptTable* t = ValueTable(heap, table);
  if (t == nullptr || key == nullptr) return 0;
  TableEntry** link = nullptr;
  TableEntry* e = FindWithLink(heap, t, key, &link);
  if (e == nullptr) return 0;
  // Unlinked before its values go: releasing them may free other records.
  *link = e->next;
  --t->entryCount;
  FreeEntry(heap, e);
  return 1;
}

ScriptValue* TableNext(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key) {
  const ScriptTable* t = ValueTable(heap, table);
  if (t == nullptr || t->buckets == nullptr) return nullptr;
  TableLinkChains(t);
  TableEntry* next = nullptr;
  const TableEntry* current = key != nullptr ? FindWithLink(heap, t, key, nullptr) : nullptr;
  if (current == nullptr) {
    next = FirstFrom(t, 0);
  } else if (current->next != nullptr) {
    next = current->next;
  } else {
    next = FirstFrom(t, BucketOf(heap, &current->key, t->bucketCount) + 1);
  }
  return next != nullptr ? &next->key : nullptr;
}

int32_t TableSize(const ScriptHeap& heap, const ScriptValue* table) {
  const ScriptTable* t = ValueTable(heap, table);
  return t != nullptr ? t->entryCount : 0;
}

namespace {

// Detaches every entry and bucket, returning the table to its state when
// new before anything is freed, then frees them; `release` releases their
// keys and values.
void FreeContents(ScriptHeap& heap, ScriptTable* table, bool release) {
  TableEntry** buckets = table->buckets;
  const uint32_t count = table->bucketCount;
  const uint32_t flatCount = table->flatCount;
  const bool linked = table->linked;
  TableEntry* flat[kFlatSegments];
  std::copy(std::begin(table->flat), std::end(table->flat), flat);
  std::fill(std::begin(table->flat), std::end(table->flat), nullptr);
  table->buckets = nullptr;
  table->bucketCount = kTableInitialBuckets;
  table->keyCounter = 1;
  table->entryCount = 0;
  table->linked = false;
  table->flatCount = 0;
  if (!linked) {
    // Keys are integers; only values may hold records.
    for (uint32_t s = 0; release && s < kFlatSegments && flat[s] != nullptr; ++s) {
      const uint32_t start = 8 * ((1u << s) - 1);
      const uint32_t n = std::min(flatCount - std::min(flatCount, start), 8u << s);
      for (uint32_t i = 0; i < n; ++i) {
        if (HoldsHeapSlot(flat[s][i].value.type)) ReleaseValue(heap, &flat[s][i].value);
      }
    }
    VmDischargeBlocks(heap.stats, SEALLOCTYPE_TABLEENTRY, kTableEntrySize, flatCount);
  } else if (buckets != nullptr) {
    for (uint32_t b = 0; b < count; ++b) {
      for (TableEntry* e = buckets[b]; e != nullptr;) {
        TableEntry* next = e->next;
        if (release) {
          FreeEntry(heap, e);
        } else if (e->flat) {
          VmDischarge(heap.stats, SEALLOCTYPE_TABLEENTRY, kTableEntrySize);
        } else {
          HeapFreeEntry(heap, e);
        }
        e = next;
      }
    }
  }
  for (uint32_t s = 0; s < kFlatSegments && flat[s] != nullptr; ++s) {
    HeapPutSegment(heap, s, flat[s]);
  }
  FreeBuckets(heap, buckets, count);
}

}  // namespace

void FreeTableRecord(ScriptHeap& heap, ScriptTable* table) { FreeContents(heap, table, true); }

void FreeTableEntriesUnreleased(ScriptHeap& heap, ScriptTable* table) {
  FreeContents(heap, table, false);
}

void FreeTable(ScriptHeap& heap, const ScriptValue* table) {
  ScriptTable* t = ValueTable(heap, table);
  if (t != nullptr) FreeTableRecord(heap, t);
}

}  // namespace script
