#pragma once
// Intrusive doubly linked lists with sentinels. Every listed record begins
// with a ListNode; the list head holds two sentinels, so insertion and
// removal never test for the ends. A node is the last real node when its
// successor's successor is null. A ListHead must not be copied or moved
// while it holds nodes: they point at its sentinels.

#include <cstdint>

namespace foundation {

struct ListNode {
  ListNode* next;
  ListNode* prev;
};

// Ordered lists keep a priority right after the links.
struct PriorityNode : ListNode {
  int16_t priority;
};

struct ListHead {
  ListNode first;  // first.next: the first node (or &last when empty)
  ListNode last;   // last.prev: the last node (or &first when empty)

  ListNode* head() const { return first.next; }
  ListNode* tailPred() const { return last.prev; }
  bool empty() const { return first.next == &last; }
  // True for the sentinel that ends a walk from head().
  static bool isEnd(const ListNode* node) { return node->next == nullptr; }
};

// Inline: readers that build trees of many records link each of them.
inline void ListInit(ListHead* list) {
  list->first = {&list->last, nullptr};
  list->last = {nullptr, &list->first};
}
// Inserts `node` before `before`.
inline void ListInsertBefore(ListNode* before, ListNode* node) {
  node->next = before;
  node->prev = before->prev;
  before->prev->next = node;
  before->prev = node;
}
void ListAddHead(ListHead* list, ListNode* node);
inline void ListAddTail(ListHead* list, ListNode* node) { ListInsertBefore(&list->last, node); }
// Unlinks the node from whatever list holds it.
void ListRemove(ListNode* node);
// Keeps the list in descending priority; a node of equal priority goes
// before those already there.
void InsertByPriority(ListHead* list, PriorityNode* node);
// Reorders a whole list into descending priority.
void SortByPriority(ListHead* list);

// `list` is a 32-bit count followed by that many 32-bit values; 1 when
// `value` is among them. A negative count holds nothing.
int IntListContains(const int32_t* list, int32_t value);

}  // namespace foundation
