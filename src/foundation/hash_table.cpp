/*
 * Keeps the same nodes in two structures: bucket chains, whose links fix the iteration order, and
 * a probing index that answers lookups when there was memory for it. HashSet and HashRemove change
 * the chains first and the index after, because RebuildIndex refills the index from the chains.
 * HashResize relinks nodes without moving them in memory, so the node pointers in the index
 * outlive it. The 17-bucket table further down has sentinels instead of null ends and shares the
 * search for a free id.
 */
#include "foundation/hash_table.h"

#include <cstdio>

#include "foundation/memory.h"

namespace foundation {
namespace {

HashStatistics stats_ = {0, 0, {0, 0}};

// The mask equals a remainder only because bucketCount is a power of two; the cast gives negative
// keys a bucket too: -12 is 0xFFFFFFF4, so bucket 0 of 4.
uint32_t BucketOf(const HashTable* table, int32_t key) {
  return static_cast<uint32_t>(key) & (table->bucketCount - 1);
}

// The id after `id` in the range 1..kHashMaxId.
int32_t NextId(int32_t id) { return (id >= kHashMaxId || id < 0) ? 1 : id + 1; }

// The first id after `counter` that `taken` does not claim, walking the id
// range once round; the counter moves to it. 0 when every id is taken.
template <class Taken>
int32_t NextFreeId(int32_t& counter, Taken taken) {
  // The start itself is tried last: from 1 the walk goes 2, 3, up to kHashMaxId, then 1. When
  // nothing is free the counter keeps its value.
  const int32_t start = counter;
  int32_t id = start;
  do {
    id = NextId(id);
    if (!taken(id)) {
      counter = id;
      return id;
    }
  } while (id != start);
  return 0;
}

HashNode** AllocBuckets(uint32_t count) {
  auto* buckets = static_cast<HashNode**>(MemAlloc(count * sizeof(HashNode*), kMemClear));
  if (buckets == nullptr) OutOfMemoryExit();
  return buckets;
}

void AddLast(HashTable* table, HashNode* node) {
  const uint32_t b = BucketOf(table, node->key);
  node->next = nullptr;
  node->prev = table->lasts[b];
  (node->prev != nullptr ? node->prev->next : table->buckets[b]) = node;
  table->lasts[b] = node;
}

void AddFirst(HashTable* table, HashNode* node) {
  const uint32_t b = BucketOf(table, node->key);
  node->prev = nullptr;
  node->next = table->buckets[b];
  (node->next != nullptr ? node->next->prev : table->lasts[b]) = node;
  table->buckets[b] = node;
}

void Unchain(HashTable* table, HashNode* node) {
  const uint32_t b = BucketOf(table, node->key);
  (node->prev != nullptr ? node->prev->next : table->buckets[b]) = node->next;
  (node->next != nullptr ? node->next->prev : table->lasts[b]) = node->prev;
}

int32_t ScanFrom(const HashTable* table, uint32_t bucket) {
  if (table->buckets == nullptr) return 0;
  for (; bucket < table->bucketCount; ++bucket) {
    if (table->buckets[bucket] != nullptr) return table->buckets[bucket]->key;
  }
  return 0;
}

// The index's home slot of a key: ids come mostly in runs, which the
// multiplication spreads over the whole index.
uint32_t Home(int32_t key, uint32_t mask) {
  return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(key)} * 0x9E3779B97F4A7C15ull) >> 32) &
         mask;
}

// Ends only because some slot is empty, which HashSet ensures by rebuilding before the index is
// more than half full. Key 0 would match an empty slot, so callers turn it away first.
HashSlot* IndexFind(const HashTable* table, int32_t key) {
  for (uint32_t s = Home(key, table->indexMask);; s = (s + 1) & table->indexMask) {
    HashSlot& slot = table->index[s];
    if (slot.key == key) return &slot;
    if (slot.key == 0) return nullptr;
  }
}

void IndexPut(HashTable* table, HashNode* node) {
  uint32_t s = Home(node->key, table->indexMask);
  while (table->index[s].key != 0) s = (s + 1) & table->indexMask;
  table->index[s] = {node->key, node->value, node};
}

// Makes the index anew from the chains, with room for twice the entries.
// Without memory the table goes on without one, and tries again only once
// it has grown past the size that failed.
void RebuildIndex(HashTable* table) {
  uint32_t slots = 16;
  while (slots < 2 * uint64_t{table->entryCount} && slots < (1u << 31)) slots *= 2;
  MemFree(table->index);
  table->index = nullptr;
  // Set even when the allocation below fails, since HashSet compares against it: 9 entries ask for
  // 32 slots, and after a failure the next try comes with entry 17, as 34 exceeds 32.
  table->indexMask = slots - 1;
  if (slots < 2 * uint64_t{table->entryCount}) return;
  auto* index = static_cast<HashSlot*>(MemAlloc(size_t{slots} * sizeof(HashSlot), kMemClear));
  if (index == nullptr) return;
  table->index = index;
  for (uint32_t b = 0; b < table->bucketCount; ++b)
    for (HashNode* node = table->buckets[b]; node != nullptr; node = node->next) IndexPut(table, node);
}

// Empties the key's slot; the slots after it in its run move back where
// their probe would now stop short of them.
void IndexErase(HashTable* table, HashSlot* slot) {
  const uint32_t mask = table->indexMask;
  auto hole = static_cast<uint32_t>(slot - table->index);
  for (uint32_t s = (hole + 1) & mask; table->index[s].key != 0; s = (s + 1) & mask) {
    // With the hole at 5, a key in slot 6 whose home is 5 moves into it, and slot 6 is the new
    // hole; a key in slot 7 with home 7 stays. Across the end, with the hole at 14, a key in slot
    // 0 with home 15 stays, while one with home 14 moves.
    const uint32_t home = Home(table->index[s].key, mask);
    // Whether `home` lies cyclically in (hole, s]: then the slot stays.
    const bool stays = hole < s ? (home > hole && home <= s) : (home > hole || home <= s);
    if (stays) continue;
    table->index[hole] = table->index[s];
    hole = s;
  }
  table->index[hole] = {0, nullptr, nullptr};
}

}  // namespace

HashTable* HashCreate() {
  auto* table = static_cast<HashTable*>(MemAlloc(sizeof(HashTable), kMemClear));
  if (table == nullptr) return nullptr;
  table->buckets = nullptr;
  table->lasts = nullptr;
  table->bucketCount = 4;
  table->idCounter = 1;
  table->entryCount = 0;
  table->index = nullptr;
  // With mask 0 the first insertion already passes HashSet's size test (2 > 1), which builds a
  // 16-slot index.
  table->indexMask = 0;
  if (++stats_.liveTables > stats_.peakTables) stats_.peakTables = stats_.liveTables;
  return table;
}

void HashFree(HashTable* table) {
  if (table == nullptr) return;
  if (table->buckets != nullptr) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      for (HashNode* node = table->buckets[b]; node != nullptr;) {
        HashNode* next = node->next;
        MemFree(node);
        node = next;
      }
    }
    MemFree(table->buckets);
    MemFree(table->lasts);
  }
  MemFree(table->index);
  MemFree(table);
  --stats_.liveTables;
}

int HashSet(HashTable* table, int32_t key, void* value) {
  if (key == 0) return -1;
  if (table->buckets == nullptr) {
    table->buckets = AllocBuckets(table->bucketCount);
    table->lasts = AllocBuckets(table->bucketCount);
  }
  if (HashNode* node = HashFindNode(table, key)) {
    // A replaced value keeps its node's place in the chain, so the iteration order stays; the
    // index slot holds its own copy, which must follow.
    node->value = value;
    if (HashSlot* slot = table->index != nullptr ? IndexFind(table, key) : nullptr)
      slot->value = value;
    return 0;
  }
  auto* node = static_cast<HashNode*>(MemAlloc(sizeof(HashNode), 0));
  if (node == nullptr) OutOfMemoryExit();
  node->key = key;
  node->value = value;
  AddLast(table, node);

  ++table->entryCount;
  // With 4 buckets the limit is 31, so the 32nd entry doubles them. The new node is already
  // chained and is moved along with the others.
  if (table->entryCount > 8 * table->bucketCount - 1) HashResize(table, table->bucketCount * 2);
  // More than half full: 16 slots serve 8 entries, and the ninth leads to 32. The rebuild finds
  // the new node in its chain, so IndexPut is for the other case alone.
  if (2 * uint64_t{table->entryCount} > uint64_t{table->indexMask} + 1) {
    RebuildIndex(table);
  } else if (table->index != nullptr) {
    IndexPut(table, node);
  }
  return 1;
}

HashNode* HashFindNode(const HashTable* table, int32_t key) {
  if (key == 0 || table->buckets == nullptr) return nullptr;
  if (table->index != nullptr) {
    const HashSlot* slot = IndexFind(table, key);
    return slot != nullptr ? slot->node : nullptr;
  }
  for (HashNode* node = table->buckets[BucketOf(table, key)]; node != nullptr; node = node->next) {
    if (node->key == key) return node;
  }
  return nullptr;
}

void* HashGet(const HashTable* table, int32_t key) {
  if (key != 0 && table->index != nullptr) {
    const HashSlot* slot = IndexFind(table, key);
    return slot != nullptr ? slot->value : nullptr;
  }
  HashNode* node = HashFindNode(table, key);
  return node != nullptr ? node->value : nullptr;
}

int HashContains(const HashTable* table, int32_t key) {
  return HashFindNode(table, key) != nullptr ? 1 : 0;
}

void* HashRemove(HashTable* table, int32_t key) {
  HashNode* node = HashFindNode(table, key);
  if (node == nullptr) return nullptr;
  Unchain(table, node);
  if (HashSlot* slot = table->index != nullptr ? IndexFind(table, key) : nullptr)
    IndexErase(table, slot);
  void* value = node->value;
  MemFree(node);
  --table->entryCount;
  return value;
}

int32_t HashAddUnique(HashTable* table, void* value) {
  const int32_t id =
      NextFreeId(table->idCounter, [table](int32_t key) { return HashContains(table, key); });
  if (id != 0) HashSet(table, id, value);
  return id;
}

int32_t HashNextKey(const HashTable* table, int32_t key) {
  if (table->buckets == nullptr) return 0;
  if (key == 0) return ScanFrom(table, 0);
  HashNode* node = HashFindNode(table, key);
  // The position is the key alone, so a caller that removes while iterating must fetch the next
  // key before removing the current one.
  if (node == nullptr) return ScanFrom(table, 0);
  if (node->next != nullptr) return node->next->key;
  return ScanFrom(table, BucketOf(table, key) + 1);
}

uint32_t HashCount(const HashTable* table) { return table->entryCount; }

int32_t HashNextId(const HashTable* table) { return table->idCounter; }

void HashSetNextId(HashTable* table, int32_t value) {
  // Only 0x7FFFFFFF is above the range: the remainder is 2, so the counter becomes 3 and the next
  // id tried is 4. Zero and negative values are stored as they are, and NextId follows them with
  // 1.
  if (value > kHashMaxId) value = value % 0x7FFFFFFD + 1;
  table->idCounter = value;
}

void HashResize(HashTable* table, uint32_t newCount) {
  if (newCount == 0 || (newCount & (newCount - 1)) != 0) return;
  HashNode** old = table->buckets;
  const uint32_t oldCount = table->bucketCount;
  // Must change before the nodes are relinked, because AddFirst picks the chain through it.
  table->bucketCount = newCount;
  table->buckets = AllocBuckets(newCount);
  MemFree(table->lasts);
  table->lasts = AllocBuckets(newCount);
  if (old == nullptr) return;
  // Each node goes to the head of its new chain, so chains come out
  // reversed; iteration order depends on it.
  for (uint32_t b = 0; b < oldCount; ++b) {
    for (HashNode* node = old[b]; node != nullptr;) {
      // Read first, as AddFirst overwrites the link. A chain 4, 8, 12 of 4 buckets splits over 8
      // buckets into 8 in bucket 0 and 12, 4 in bucket 4.
      HashNode* next = node->next;
      AddFirst(table, node);
      node = next;
    }
  }
  MemFree(old);
}

HashStatistics GetHashStatistics() { return stats_; }
void ResetHashStatistics() { stats_ = {0, 0, {0, 0}}; }

// --- Hash17 -------------------------------------------------------------

namespace {

Hash17Table::Bucket& Bucket17(Hash17Table* table, int32_t key) {
  return table->buckets[static_cast<uint32_t>(key) % 17];
}

}  // namespace

void Hash17Init(Hash17Table* table) {
  for (auto& bucket : table->buckets) {
    // The sentinels point at each other inside the table, so a table must stay at its address
    // after this; a byte copy would still point into the original.
    bucket.first = {&bucket.last, nullptr, 0, nullptr};
    bucket.last = {nullptr, &bucket.first, 0, nullptr};
  }
  table->idCounter = 1;
}

// Does not look for the key first: adding a key twice gives two nodes, of which Hash17FindNode
// returns the older.
int Hash17Add(Hash17Table* table, int32_t key, void* value) {
  auto* node = static_cast<Hash17Node*>(MemAlloc(sizeof(Hash17Node), 0));
  if (node == nullptr) {
    std::printf("Out of memory.\nFurther information can be found in the manual!\n");
    return 0;
  }
  auto& bucket = Bucket17(table, key);
  node->key = key;
  node->value = value;
  node->prev = bucket.last.prev;
  node->next = &bucket.last;
  bucket.last.prev->next = node;
  bucket.last.prev = node;
  return 1;
}

Hash17Node* Hash17FindNode(Hash17Table* table, int32_t key) {
  auto& bucket = Bucket17(table, key);
  for (Hash17Node* node = bucket.first.next; node != &bucket.last; node = node->next) {
    if (node->key == key) return node;
  }
  return nullptr;
}

void* Hash17Get(Hash17Table* table, int32_t key) {
  Hash17Node* node = Hash17FindNode(table, key);
  return node != nullptr ? node->value : nullptr;
}

void* Hash17Remove(Hash17Table* table, int32_t key) {
  Hash17Node* node = Hash17FindNode(table, key);
  if (node == nullptr) return nullptr;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  void* value = node->value;
  node->key = 0;
  MemFree(node);
  return value;
}

int32_t Hash17AddUnique(Hash17Table* table, void* value) {
  const int32_t id = NextFreeId(
      table->idCounter, [table](int32_t key) { return Hash17FindNode(table, key) != nullptr; });
  // 0 stands for no free id as well as no memory; in the second case the counter has already moved
  // on.
  return id != 0 && Hash17Add(table, id, value) ? id : 0;
}

void Hash17Clear(Hash17Table* table) {
  for (auto& bucket : table->buckets) {
    for (Hash17Node* node = bucket.first.next; node != &bucket.last;) {
      Hash17Node* next = node->next;
      MemFree(node);
      node = next;
    }
    // Leaves the buckets as Hash17Init does, ready for new nodes; idCounter goes on from where it
    // was.
    bucket.first.next = &bucket.last;
    bucket.last.prev = &bucket.first;
  }
}

}  // namespace foundation
