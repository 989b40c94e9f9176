#pragma once
// Script tables: chained hash tables from INTEGER or text keys to values.
// Keys hash as k AND (buckets - 1) for an INTEGER and, for a STRING or
// DSTRING, h = h * 2 + byte over the text's bytes; any other key goes to
// bucket 0 and equals nothing. A pool string and a dynamic string with the
// same text are the same key; INTEGER 5 and the text "5" are not.
//
// Iteration order (TableNext, and therefore what scripts and saved games
// see) is bucket by bucket from bucket 0, each chain from its head. New
// entries go to the end of their chain; a rehash walks the old buckets in
// order and puts each entry at the head of its new chain. A table doubles
// its buckets when an addition brings its entries to 4 per bucket, and
// never shrinks.
//
// Entry pointers handed out (TableFindEntry, TableFind, TableNext) stay
// valid until the table is next changed.

#include <cstdint>
#include <span>

#include "script/heap.h"
#include "script/value.h"
#include "script/value_ops.h"

namespace script {

// Releases the value's content and makes it a new empty table; the value
// is a TABLE without record when memory runs out.
void NewTable(ScriptHeap& heap, ScriptValue* value);

// The table a TABLE value names, nullptr for any other value.
inline ScriptTable* ValueTable(const ScriptHeap& heap, const ScriptValue* value) {
  if (value == nullptr || value->type != VARTYPE_TABLE) return nullptr;
  return HeapTable(heap, value->payload());
}

// Stores copies of key and value: 1 for a new entry (appended to its
// chain), 0 when an equal key's value was replaced (the stored key stays),
// -1 without memory (table unchanged). Never rehashes.
int TableInsert(ScriptHeap& heap, ScriptTable* table, const ScriptValue* key,
                const ScriptValue* value);
// TableInsert on a TABLE value, then a rehash to twice the buckets when the
// entries reach 4 per bucket: 1, or 0 for a value that is not a table or
// when memory ran out.
int TableAdd(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key,
             const ScriptValue* value);
// The commonest additions, done inline: an INTEGER or pool-string value
// stored under an INTEGER key of a table that references hold and whose
// keys are still flat (heap.h), replacing a value that owns nothing or
// taking the next counting key within the flat segments there are. True
// when done (TableAdd would have returned 1); false, with nothing
// changed, for everything else.
[[gnu::always_inline]] inline bool TableAddQuick(ScriptHeap& heap, const ScriptValue* table,
                                                 const ScriptValue* key, const ScriptValue* value) {
  if (table->type != VARTYPE_TABLE || key->type != VARTYPE_INTEGER ||
      (value->type != VARTYPE_INTEGER && value->type != VARTYPE_STRING)) {
    return false;
  }
  HeapSlot* slot = HeapResolve(heap, table->payload(), VARTYPE_TABLE);
  if (slot == nullptr || slot->refCount <= 0 || slot->refCount >= 0x7FFFFFFF) return false;
  auto* t = static_cast<ScriptTable*>(slot->u.record);
  if (t->linked) return false;
  const uint32_t i = key->payload() - t->flatBase;
  if (i < t->flatCount) {
    ScriptValue& old = FlatEntry(t, i)->value;
    if (HoldsHeapSlot(old.type)) return false;
    old.setRaw(value->type, value->payload());
    return true;
  }
  // No allocation (and so no test hook) and no doubling due.
  if (i != t->flatCount || i == 0 || heap.stats.failAfter != 0 ||
      static_cast<int64_t>(t->entryCount) + 1 > 4 * static_cast<int64_t>(t->bucketCount) - 1) {
    return false;
  }
  const uint32_t s = FlatSegmentOf(i);
  if (t->flat[s] == nullptr) return false;
  VmCount(heap.stats, SEALLOCTYPE_TABLEENTRY, static_cast<int32_t>(kTableEntrySize), 1);
  t->flatCount = i + 1;
  ++t->entryCount;
  t->flat[s][i + 8 - (8u << s)].value.setRaw(value->type, value->payload());
  return true;
}

// Moves every entry into `bucketCount` new buckets (a power of two >= 1);
// nothing changes when the bucket array cannot be allocated.
void TableRehash(ScriptHeap& heap, ScriptTable* table, uint32_t bucketCount);
// Stores `value` under the next INTEGER key after the table's key counter
// that no entry uses (counting 1..0x7FFFFFFE and round); returns the key,
// or 0 when no key is free or memory ran out.
int32_t TableNewKey(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* value);

// The entry of `key`, nullptr when absent. Only its value is meant: a flat
// entry's key, link and flag are written when the chains are linked.
TableEntry* TableFindEntry(const ScriptHeap& heap, const ScriptValue* table,
                           const ScriptValue* key);
ScriptValue* TableFind(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key);
// The entry of an INTEGER key, nullptr when absent (its value only, as
// above).
TableEntry* TableFindInt(const ScriptHeap& heap, const ScriptTable* table, int32_t key);
// The value under an INTEGER key in a table, nullptr when absent.
[[gnu::always_inline]] inline ScriptValue* TableFindIntValue(const ScriptTable* table, uint32_t key) {
  if (!table->linked) {
    const uint32_t i = key - table->flatBase;
    return i < table->flatCount ? &FlatEntry(table, i)->value : nullptr;
  }
  if (table->buckets == nullptr) return nullptr;
  for (TableEntry* e = table->buckets[key & (table->bucketCount - 1)]; e != nullptr; e = e->next) {
    if (e->key.type == VARTYPE_INTEGER && e->key.payload() == key) return &e->value;
  }
  return nullptr;
}
bool TableExists(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key);
// 1 when an entry was removed (its key and value released), else 0.
int TableRemove(ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key);
// The key of the entry after `key` in iteration order; the first entry's
// key for nullptr or a key not in the table; nullptr at the end.
ScriptValue* TableNext(const ScriptHeap& heap, const ScriptValue* table, const ScriptValue* key);
// Entries of a TABLE value, 0 for any other value.
int32_t TableSize(const ScriptHeap& heap, const ScriptValue* table);
// Releases every key and value and returns the table to its state when new
// (no buckets, 4 buckets counted, key counter 1); the record stays.
void FreeTable(ScriptHeap& heap, const ScriptValue* table);
void FreeTableRecord(ScriptHeap& heap, ScriptTable* table);
// Frees the entries and buckets of a table the heap is freeing whole:
// counters lowered, values left as they are (their records go too).
void FreeTableEntriesUnreleased(ScriptHeap& heap, ScriptTable* table);

// Links the bucket chains of a table whose entries are still only in its
// flat block (heap.h); whoever walks `buckets` calls it first. Changes
// nothing a script can see, and needs no memory.
void TableLinkChains(const ScriptTable* table);

// The hash of a key for a table of `bucketCount` buckets.
// After dynamic strings changed their text in place (the `changed`
// handles), moves every entry keyed by one of them to the chain its new
// text hashes to, in every table of the heap. An entry whose key now
// equals another entry's keeps its value: both stay, the one met first in
// iteration order answering lookups.
void TableRekeyStrings(ScriptHeap& heap, std::span<const uint32_t> changed);

uint32_t TableKeyBucket(const ScriptHeap& heap, const ScriptValue* key, uint32_t bucketCount);
// Key equality as tables see it.
bool TableKeysEqual(const ScriptHeap& heap, const ScriptValue* a, const ScriptValue* b);

}  // namespace script
