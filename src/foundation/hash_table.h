#pragma once
// A chained hash table from non-zero 32-bit keys to pointers, the registry
// of records by id across the engines. Its iteration order (bucket by
// bucket, each chain from its head, chains reversed by every resize) is
// visible to scripts and saved games, so it is reproduced exactly.
//
// The chains grow to eight nodes a bucket on average before the buckets
// double, each node a block of its own: a lookup in a table of thousands
// of records would walk several scattered nodes, and the engines look up
// thousands of records a frame. Lookups therefore go through an index
// beside the chains (open addressing, at most half full), which reads one
// slot or a few next to each other; the chains keep the order. Each chain
// also knows its last node and each node its previous one, so that adding
// (at the end of a chain) and removing touch only the nodes beside.

#include <cstdint>

namespace foundation {

struct HashNode {
  HashNode* next;
  HashNode* prev;  // null for the first of its chain
  int32_t key;     // never 0
  void* value;     // not owned
};

// A slot of the lookup index: key 0 is an empty slot.
struct HashSlot {
  int32_t key;
  void* value;
  HashNode* node;
};

struct HashTable {
  HashNode** buckets;    // nullptr until the first insertion
  HashNode** lasts;      // the last node of each chain, beside the buckets
  uint32_t bucketCount;  // a power of two, 4 at creation
  int32_t idCounter;     // the last id handed out by HashAddUnique
  uint32_t entryCount;
  // Every node by its key, or nullptr: lookups then walk the chains (the
  // index is only a shortcut, and a table whose index could not grow for
  // want of memory still works).
  HashSlot* index;
  uint32_t indexMask;  // the slot count - 1, a power of two - 1
};

inline constexpr int32_t kHashMaxId = 0x7FFFFFFE;

// A new empty table, or nullptr without memory.
HashTable* HashCreate();
// Frees the nodes, the buckets and the table; values are the caller's.
void HashFree(HashTable* table);

// 1 when a node was added, 0 when the key existed and its value was
// replaced, -1 when the key is 0 (reserved for iteration), table unchanged.
// Running out of memory ends the program with the out-of-memory exit.
int HashSet(HashTable* table, int32_t key, void* value);
void* HashGet(const HashTable* table, int32_t key);
int HashContains(const HashTable* table, int32_t key);
// The key's node (values change through HashSet only: the index keeps a
// copy of each).
HashNode* HashFindNode(const HashTable* table, int32_t key);
// Removes the key's node and returns its value; nullptr when absent.
void* HashRemove(HashTable* table, int32_t key);
// Stores the value under a fresh id (1..0x7FFFFFFE, wrapping) and returns
// it; 0 when every id is in use. A fresh table hands out 2 first.
int32_t HashAddUnique(HashTable* table, void* value);
// The key after `key` in iteration order; 0 gives the first key, and a key
// not in the table restarts from the first. 0 at the end.
int32_t HashNextKey(const HashTable* table, int32_t key);
uint32_t HashCount(const HashTable* table);
int32_t HashNextId(const HashTable* table);
// Values above the id range wrap into it, as the id counter always does.
void HashSetNextId(HashTable* table, int32_t value);
// Rebuckets every node into `newCount` buckets (a power of two).
void HashResize(HashTable* table, uint32_t newCount);

// Live tables and their peak, and two further words that are reset with
// them and that nothing raises.
struct HashStatistics {
  int32_t liveTables;
  int32_t peakTables;
  int32_t further[2];
};
HashStatistics GetHashStatistics();
void ResetHashStatistics();

// A fixed 17-bucket table of intrusive nodes; offered beside the growing
// table for small registries.
struct Hash17Node {
  Hash17Node* next;
  Hash17Node* prev;
  int32_t key;
  void* value;
};
struct Hash17Table {
  struct Bucket {
    Hash17Node first;  // sentinel before the first node
    Hash17Node last;   // sentinel after the last node
  } buckets[17];
  int32_t idCounter;
};

void Hash17Init(Hash17Table* table);
// Appends a node; on no memory prints the out-of-memory text and returns 0.
int Hash17Add(Hash17Table* table, int32_t key, void* value);
Hash17Node* Hash17FindNode(Hash17Table* table, int32_t key);
void* Hash17Get(Hash17Table* table, int32_t key);
// Unlinks and frees the key's node; returns its value or nullptr.
void* Hash17Remove(Hash17Table* table, int32_t key);
int32_t Hash17AddUnique(Hash17Table* table, void* value);
// Frees every node.
void Hash17Clear(Hash17Table* table);

}  // namespace foundation
