/*
 * Keeps linked lists between sentinels, with insertion by descending priority and a sort built on
 * it, and searches counted integer arrays.
 */
#include "foundation/list.h"

namespace foundation {

void ListAddHead(ListHead* list, ListNode* node) { ListInsertBefore(list->first.next, node); }

void ListRemove(ListNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

void InsertByPriority(ListHead* list, PriorityNode* node) {
  ListNode* at = list->first.next;
  while (!ListHead::isEnd(at) && node->priority < static_cast<PriorityNode*>(at)->priority) {
    at = at->next;
  }
  ListInsertBefore(at, node);
}

// An insertion sort: the nodes before `node` are already in order, so only one above its
// predecessor moves. It lands before equals: 5a, 3, 5b becomes 5b, 5a, 3.
void SortByPriority(ListHead* list) {
  ListNode* node = list->first.next;
  while (!ListHead::isEnd(node)) {
    ListNode* next = node->next;
    ListNode* prev = node->prev;
    if (prev != &list->first &&
        static_cast<PriorityNode*>(node)->priority > static_cast<PriorityNode*>(prev)->priority) {
      ListRemove(node);
      InsertByPriority(list, static_cast<PriorityNode*>(node));
    }
    node = next;
  }
}

int IntListContains(const int32_t* list, int32_t value) {
  const int32_t count = list[0];
  for (int32_t i = 0; i < count; ++i) {
    if (list[1 + i] == value) return 1;
  }
  return 0;
}

}  // namespace foundation
