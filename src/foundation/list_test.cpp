/*
 * Checks the intrusive list by linking stack-allocated records and reading their ids back in walk
 * order. The local Ids helper turns a list into a vector, so one comparison covers both membership
 * and order. The last test checks the counted integer array, which is separate from the lists.
 */
#include "foundation/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation {
namespace {

struct Item : PriorityNode {
  int id;
};

std::vector<int> Ids(const ListHead& list) {
  std::vector<int> ids;
  // The end test precedes the cast, because the closing sentinel is a bare ListNode and not an
  // Item.
  for (ListNode* n = list.head(); !ListHead::isEnd(n); n = n->next) {
    ids.push_back(static_cast<Item*>(n)->id);
  }
  return ids;
}

TEST(ListTest, AddRemoveAndEmptiness) {
  ListHead list;
  ListInit(&list);
  EXPECT_TRUE(list.empty());
  Item a{}, b{}, c{};
  a.id = 1, b.id = 2, c.id = 3;
  ListAddTail(&list, &a);
  ListAddTail(&list, &b);
  ListAddHead(&list, &c);
  EXPECT_EQ(Ids(list), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(list.tailPred(), &b);
  EXPECT_TRUE(ListHead::isEnd(b.next)) << "the last node's successor ends the walk";
  ListRemove(&a);
  ListRemove(&c);
  EXPECT_EQ(Ids(list), (std::vector<int>{2}));
  ListRemove(&b);
  EXPECT_TRUE(list.empty());
}

TEST(ListTest, InsertByPriorityPutsEqualsBeforeEarlierOnes) {
  ListHead list;
  ListInit(&list);
  Item items[3];
  const int16_t priorities[] = {5, 9, 5};
  for (int i = 0; i < 3; ++i) {
    items[i].priority = priorities[i];
    items[i].id = i;
    InsertByPriority(&list, &items[i]);
  }
  // Id 1 leads with priority 9; id 2 ties with id 0 at 5 and goes in front.
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 0}));
}

TEST(ListTest, SortByPriorityOrdersDescending) {
  ListHead list;
  ListInit(&list);
  Item items[6];
  const int16_t priorities[] = {1, 7, -3, 7, 4, 10};
  for (int i = 0; i < 6; ++i) {
    items[i].priority = priorities[i];
    items[i].id = i;
    ListAddTail(&list, &items[i]);
  }
  SortByPriority(&list);
  // Priorities run 10, 7, 7, 4, 1, -3; of the two sevens, the later id 3 comes before id 1.
  EXPECT_EQ(Ids(list), (std::vector<int>{5, 3, 1, 4, 0, 2}));
}

TEST(ListTest, IntListContains) {
  const int32_t list[] = {3, 10, -4, 99};
  EXPECT_EQ(IntListContains(list, -4), 1);
  EXPECT_EQ(IntListContains(list, 11), 0);
  const int32_t negative[] = {-1, 5};
  EXPECT_EQ(IntListContains(negative, 5), 0) << "a negative count holds nothing";
}

}  // namespace
}  // namespace foundation
