/*
 * Checks the display list on small 8-bit bitmaps: first the dirty-rectangle arithmetic and the
 * node tree by themselves, then whole frames drawn to a screen bitmap. Lists and pixels are mostly
 * compared as text, so the order of the rectangles counts as well as their area. The fixtures
 * share one context, blitter and list state through a test, and a bitmap freed inside a test must
 * also leave made_, from which teardown frees the rest. A frame test paints a bitmap, marks the
 * change in its dirty list and calls flip(), which settles the overlaps before it draws.
 */
#include "gfx2d/display_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using testing_support::Fmt;

// Looks at the count before the array: a count that means the whole bitmap is no number of
// entries, so looping up to it would run past the array. An empty list gives an empty string.
std::string Rects(const Ebm& e) {
  if (e.dirtyCount >= kDefaultDirtyLimit) return "all";
  std::string s;
  for (int i = 0; i < e.dirtyCount; ++i) {
    const DirtyRect& r = e.dirtyRects[i];
    s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height) + ")";
  }
  return s;
}

// Writes the array directly, so order and overlaps stay exactly as given, without the clipping and
// splitting of AddDirtyRect. Nothing checks the size: the rectangles must fit the bitmap's array.
// An empty list sets the count to 0, which also ends a "whole bitmap" state.
void SetRects(Ebm& e, std::initializer_list<DirtyRect> rects) {
  int n = 0;
  for (const DirtyRect& r : rects) e.dirtyRects[n++] = r;
  e.dirtyCount = static_cast<int16_t>(n);
}

class DisplayListTest : public testing_support::RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    // With this entry in place, EbmFree also frees the bitmap's node; the tests that free bitmaps
    // rely on it.
    ops_.freeDisplayNode = FreeEbmDisplayNode;
    ctx_.device = &ops_;
    BlitterInit(b_, ctx_);
    // Description flags of 0 leave sorting and point lists off, so the orders expected below come
    // from the operations themselves.
    DisplayListInit(list_, ctx_, b_, 0, 0);
  }
  void TearDown() override {
    RasterTest::TearDown();  // frees the bitmaps and with them their nodes
    DisplayListFreeScratch(list_);
  }
  Ebm* tracked(int w, int h) { return Make(Fmt::k8, w, h, 0, kEbmDirtyRects); }

  // The inherited ctx_ keeps a pointer to this table, and the base teardown frees bitmaps through
  // it, so it must live until TearDown has run.
  EbmDeviceOps ops_{};
  Blitter b_;
  DisplayList list_;
};

// What is left must cover the old area minus the removed part exactly. Taking 5x5 at (10,10) from
// the full 100x100 leaves 1000 + 900 + 7650 + 425 = 9975 pixels, which is 10000 - 25. Taking 4x4
// from a listed 10x10 leaves 30 + 30 + 12 + 12 = 84, which is 100 - 16.
TEST_F(DisplayListTest, SubtractionTable) {
  Ebm* e = tracked(100, 100);
  ASSERT_NE(CreateDisplayNode(list_, e, nullptr, 0, 0, 100, 100, 0, 0), nullptr);
  struct Case {
    std::initializer_list<DirtyRect> before;  // empty with all = true: the full list
    bool all;
    DirtyRect removed;
    const char* after;
  };
  const Case cases[] = {
      {{}, false, {10, 10, 5, 5}, ""},  // empty stays empty
      {{}, true, {10, 10, 5, 5}, "(0,0,10,100)(10,0,90,10)(15,10,85,90)(10,15,5,85)"},
      {{}, true, {0, 0, 100, 100}, ""},
      {{}, true, {200, 0, 5, 5}, "all"},                         // nothing of the area removed
      {{{0, 0, 10, 10}}, false, {20, 20, 5, 5}, "(0,0,10,10)"},  // apart: kept
      {{{2, 2, 3, 3}}, false, {0, 0, 10, 10}, ""},               // inside: dropped
      {{{0, 0, 10, 10}}, false, {5, 0, 10, 10}, "(0,0,5,10)"},   // right half
      {{{0, 0, 10, 10}}, false, {3, 3, 4, 4}, "(0,0,3,10)(7,0,3,10)(3,0,4,3)(3,7,4,3)"},
      {{{0, 0, 10, 10}}, false, {10, 0, 5, 10}, "(0,0,10,10)"},  // touching edge
  };
  // One bitmap serves all cases; each sets the count anew, so nothing carries over from the case
  // before.
  for (const Case& c : cases) {
    if (c.all) {
      e->dirtyCount = kDirtyAll;
    } else {
      SetRects(*e, c.before);
    }
    SubtractDirtyRect(list_, e, c.removed.x, c.removed.y, c.removed.width, c.removed.height, false);
    EXPECT_EQ(Rects(*e), c.after) << "removing (" << c.removed.x << "," << c.removed.y << ","
                                  << c.removed.width << "," << c.removed.height << ")";
  }
}

TEST_F(DisplayListTest, MergeJoinsOnlyExactNeighbours) {
  Ebm* e = tracked(100, 100);
  struct Case {
    std::initializer_list<DirtyRect> before;
    const char* after;
  };
  // Two rectangles join only if the result covers the same pixels. (0,0,10,5) ends at x = 10,
  // where (10,0,10,5) starts with the same y and height, so they give width 20. With heights 5 and
  // 6, one joined rectangle would either lose ten pixels of row 5 or add ten that never changed.
  const Case cases[] = {
      {{{0, 0, 10, 5}, {10, 0, 10, 5}}, "(0,0,20,5)"},
      {{{10, 0, 10, 5}, {0, 0, 10, 5}}, "(0,0,20,5)"},
      {{{0, 0, 10, 5}, {0, 5, 10, 5}}, "(0,0,10,10)"},
      {{{0, 0, 10, 5}, {0, 6, 10, 5}}, "(0,0,10,5)(0,6,10,5)"},
      // One column apart: kept apart, so no column is lost or invented.
      {{{11, 0, 10, 5}, {0, 0, 10, 5}}, "(11,0,10,5)(0,0,10,5)"},
      {{{0, 0, 10, 5}, {11, 0, 10, 5}}, "(0,0,10,5)(11,0,10,5)"},
      // Four quarters become one in repeated passes.
      {{{0, 0, 5, 5}, {5, 0, 5, 5}, {0, 5, 5, 5}, {5, 5, 5, 5}}, "(0,0,10,10)"},
      {{{0, 0, 10, 5}, {10, 0, 10, 6}}, "(0,0,10,5)(10,0,10,6)"},  // heights differ
  };
  for (const Case& c : cases) {
    SetRects(*e, c.before);
    MergeDirtyRects(list_, e);
    EXPECT_EQ(Rects(*e), c.after);
  }
}

TEST_F(DisplayListTest, InvertSortAndOverflow) {
  Ebm* e = tracked(20, 10);
  e->dirtyCount = kDirtyAll;
  InvertDirtyRects(list_, e);
  EXPECT_EQ(Rects(*e), "") << "the complement of everything is nothing";
  InvertDirtyRects(list_, e);
  EXPECT_EQ(Rects(*e), "(0,0,20,10)") << "and of nothing the whole bitmap";
  // Rows 0 to 4 are listed, so the complement is rows 5 to 9: y = 5, height 5.
  SetRects(*e, {{0, 0, 20, 5}});
  InvertDirtyRects(list_, e);
  EXPECT_EQ(Rects(*e), "(0,5,20,5)");

  // (2,3,1,1) and (2,3,2,2) tie on y and x; they differ in size only to show that ties keep their
  // order.
  SetRects(*e, {{5, 3, 1, 1}, {2, 3, 1, 1}, {9, 0, 1, 1}, {2, 3, 2, 2}});
  SortDirtyRects(list_, e);
  EXPECT_EQ(Rects(*e), "(9,0,1,1)(2,3,1,1)(2,3,2,2)(5,3,1,1)") << "by y, then x, stable";

  // Adding pieces one by one: a list that no longer fits becomes the whole
  // bitmap instead of dropping pieces.
  Ebm* big = tracked(400, 10);
  // One-pixel pieces four columns apart neither overlap nor touch, so each takes an entry of its
  // own.
  for (int i = 0; i < 99; ++i) AddDirtyRect(list_, big, 4 * i, 0, 1, 1);
  EXPECT_EQ(big->dirtyCount, 99);
  AddDirtyRect(list_, big, 4 * 99, 0, 1, 1);
  EXPECT_EQ(Rects(*big), "all") << "the 100th piece overflows into a full redraw";
  SetRects(*big, {});
  // 60 blocks of 3x3 fit the list. Removing row 1 leaves rows 0 and 2 of each, 120 pieces, more
  // than the 99 that still fit.
  for (int i = 0; i < 60; ++i) AddDirtyRect(list_, big, 4 * i, 0, 3, 3);
  SubtractDirtyRect(list_, big, 0, 1, 400, 1, false);  // splits every rectangle in two
  EXPECT_EQ(Rects(*big), "all") << "pieces beyond the limit force a full redraw";
}

TEST_F(DisplayListTest, AddKeepsThePiecesDisjoint) {
  Ebm* e = tracked(20, 20);
  AddDirtyRect(list_, e, 0, 0, 10, 10);
  AddDirtyRect(list_, e, 5, 5, 10, 10);
  AddDirtyRect(list_, e, -5, -5, 2, 2);  // off the bitmap: nothing
  // The sum of areas equals the covered area only when no pixel is listed twice; overlapping
  // entries would give 200.
  EXPECT_EQ(RectArea(e->dirtyRects, e->dirtyCount), 175) << "100 + 100 - 25 overlap";
}

TEST_F(DisplayListTest, RecreatingANodeKeepsTheListIntact) {
  Ebm* parentBitmap = tracked(10, 10);
  DisplayNode* root = CreateDisplayNode(list_, parentBitmap, nullptr, 0, 0, 10, 10, -128, 5);
  Ebm* a = tracked(4, 4);
  Ebm* c = tracked(4, 4);
  ASSERT_NE(CreateDisplayNode(list_, c, root, 0, 0, 4, 4, 5, 0), nullptr);
  // Priority 1 puts the node behind c's 5. The second call raises it to 9, so it has to leave its
  // old place and go in at the front.
  DisplayNode* first = CreateDisplayNode(list_, a, root, 0, 0, 4, 4, 1, 0);
  DisplayNode* again = CreateDisplayNode(list_, a, root, 2, 2, 4, 4, 9, 0);
  EXPECT_EQ(first, again) << "the record is reused";
  std::vector<DisplayNode*> order;
  for (foundation::ListNode* n = root->children->head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    order.push_back(static_cast<DisplayNode*>(n));
    // Stops the walk at four entries, so a looping list fails the test instead of hanging it.
    ASSERT_LT(order.size(), 4u) << "a node listed twice makes the list loop";
  }
  EXPECT_EQ(order, (std::vector<DisplayNode*>{again, c->node})) << "priority 9 first, once";
  EXPECT_EQ(again->x, 2);
  // Freeing the bitmaps through EbmFree unlinks them; the last one frees
  // the parent's child list.
  EbmFree(ctx_, a);
  EbmFree(ctx_, c);
  // Both bitmaps are already freed; left in made_, they would be freed again at teardown.
  made_.erase(std::remove(made_.begin(), made_.end(), a), made_.end());
  made_.erase(std::remove(made_.begin(), made_.end(), c), made_.end());
  EXPECT_EQ(root->children, nullptr);
}

TEST_F(DisplayListTest, FreeingAParentOrphansItsChildren) {
  Ebm* top = tracked(8, 8);
  DisplayNode* root = CreateDisplayNode(list_, top, nullptr, 0, 0, 8, 8, -128, 5);
  Ebm* child = tracked(2, 2);
  DisplayNode* node = CreateDisplayNode(list_, child, root, 0, 0, 2, 2, 0, 0);
  FreeDisplayNode(root);
  EXPECT_EQ(top->node, nullptr);
  EXPECT_EQ(node->parent, nullptr);
  EbmFree(ctx_, child);  // must not touch the freed list
  made_.erase(std::remove(made_.begin(), made_.end(), child), made_.end());
}

TEST_F(DisplayListTest, ANodeCannotHangBelowItself) {
  Ebm* top = tracked(8, 8);
  DisplayNode* root = CreateDisplayNode(list_, top, nullptr, 0, 0, 8, 8, -128, 5);
  Ebm* child = tracked(2, 2);
  DisplayNode* node = CreateDisplayNode(list_, child, root, 0, 0, 2, 2, 0, 0);
  ASSERT_NE(node, nullptr);
  // First the parent lies below the node, then it is the node itself. Either would close a ring in
  // the tree, and a walk down the children would have no end.
  EXPECT_EQ(CreateDisplayNode(list_, top, node, 0, 0, 8, 8, 0, 0), nullptr);
  EXPECT_EQ(CreateDisplayNode(list_, child, node, 0, 0, 2, 2, 0, 0), nullptr);
  EXPECT_EQ(node->parent, root) << "a refused request leaves the tree as it was";
}

TEST_F(DisplayListTest, PointerTestsUseTheNodeRectangle) {
  Ebm* e = tracked(10, 10);
  DisplayNode* node = CreateDisplayNode(list_, e, nullptr, 5, 5, 10, 10, 0, 0);
  ASSERT_NE(node, nullptr);
  // The node spans 5 to 15 on both axes and both edges are outside, so 6 to 14 hits.
  EXPECT_EQ(PointerInNode(*node, 6, 6), 1);
  EXPECT_EQ(PointerInNode(*node, 5, 6), 0) << "the left edge is outside";
  EXPECT_EQ(PointerInNode(*node, 14, 14), 1);
  EXPECT_EQ(PointerInNode(*node, 15, 14), 0);
  // Moved by 10, the 4x4 rectangle starts at (15,5), so x hits from 16 to 18 and y from 6 to 8.
  // (6,6) misses although it lies in the node's own rectangle.
  EXPECT_EQ(PointerInNodeRect(*node, 10, 0, 4, 4, 16, 6), 1);
  EXPECT_EQ(PointerInNodeRect(*node, 10, 0, 4, 4, 6, 6), 0);
}

TEST_F(DisplayListTest, LightBitmapsGetNoNode) {
  // Lives on the stack and not in made_, so teardown does not touch it.
  Ebm light{};
  light.flags = kEbmChunky | kEbmLight;
  light.width = light.height = 4;
  EXPECT_EQ(CreateDisplayNode(list_, &light, nullptr, 0, 0, 4, 4, 0, 0), nullptr);
}

// A single-buffered two-node scene drawn into an 8-bit screen bitmap.
class RedrawTest : public DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    screenBitmap_ = tracked(8, 5);
    root_ = CreateDisplayNode(list_, screenBitmap_, nullptr, 0, 0, 8, 5, -128, 5);
    low_ = tracked(5, 4);
    Paint(*low_, Fmt::k8, "aaaaa|aaaaa|aaaaa|aaaaa");
    high_ = tracked(3, 3);
    Paint(*high_, Fmt::k8, "bbb|b.b|bbb");
  }
  // Draws one frame. Collecting must come first: it takes hidden parts out of the lists and adds
  // what see-through nodes need, and drawing then uses up those lists and empties them.
  void flip() {
    CollectDirtyRects(list_, root_);
    RedrawDisplayTree(list_, root_, screenBitmap_, 0, 0);
  }
  Ebm* screenBitmap_ = nullptr;
  DisplayNode* root_ = nullptr;
  Ebm* low_ = nullptr;
  Ebm* high_ = nullptr;
};

TEST_F(RedrawTest, TwoOpaqueNodes) {
  ASSERT_NE(CreateDisplayNode(list_, low_, root_, 0, 0, 5, 4, 0, 0), nullptr);
  ASSERT_NE(CreateDisplayNode(list_, high_, root_, 4, 1, 3, 3, 1, 0), nullptr);
  low_->dirtyCount = kDirtyAll;
  high_->dirtyCount = kDirtyAll;
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8),
            "aaaaa...|"
            "aaaabbb.|"
            "aaaab.b.|"
            "aaaabbb.|"
            "........");
  EXPECT_EQ(low_->dirtyCount, 0);
  EXPECT_EQ(high_->dirtyCount, 0);

  // The lower bitmap changes everywhere; the higher node hides its part.
  Paint(*low_, Fmt::k8, "ccccc|ccccc|ccccc|ccccc");
  // All 20 pixels are marked, but the higher node covers (4,1,1,3), so 17 are drawn. Without that
  // subtraction, c would overwrite the b's in column 4, as the higher bitmap has nothing to
  // redraw.
  AddDirtyRect(list_, low_, 0, 0, 5, 4);
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8),
            "ccccc...|"
            "ccccbbb.|"
            "ccccb.b.|"
            "ccccbbb.|"
            "........");
  // Only the changed part of the higher bitmap is drawn again.
  Paint(*high_, Fmt::k8, "ddd|ddd|ddd");
  // The rectangle is in the bitmap's own coordinates: column 2 lands on screen column 4 + 2 = 6.
  // The rest of the bitmap is painted d too but not marked, so the screen keeps its old pixels
  // there.
  AddDirtyRect(list_, high_, 2, 0, 1, 3);
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8),
            "ccccc...|"
            "ccccbbd.|"
            "ccccb.d.|"
            "ccccbbd.|"
            "........");
}

TEST_F(RedrawTest, SeeThroughNodeShowsWhatLiesUnder) {
  ASSERT_NE(CreateDisplayNode(list_, low_, root_, 0, 0, 5, 4, 0, 0), nullptr);
  ASSERT_NE(CreateDisplayNode(list_, high_, root_, 1, 1, 3, 3, 1, kNodeSeeThrough), nullptr);
  // Only the lower bitmap is marked. The upper one lies wholly inside it, so the overlap puts its
  // full 3x3 on its own list.
  low_->dirtyCount = kDirtyAll;
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8),
            "aaaaa...|"
            "abbba...|"
            "ababa...|"
            "abbba...|"
            "........")
      << "the see-through node is redrawn over the lower one, its 0 pixels transparent";
}

TEST_F(RedrawTest, ChildrenSitInsideTheirParent) {
  DisplayNode* lowNode = CreateDisplayNode(list_, low_, root_, 1, 0, 5, 4, 0, 0);
  ASSERT_NE(lowNode, nullptr);
  // The child sticks out of its parent on the right: that part is not shown.
  ASSERT_NE(CreateDisplayNode(list_, high_, lowNode, 3, 1, 3, 3, 0, 0), nullptr);
  low_->dirtyCount = kDirtyAll;
  high_->dirtyCount = kDirtyAll;
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8),
            ".aaaaa..|"
            ".aaabb..|"
            ".aaab...|"
            ".aaabb..|"
            "........");
}

TEST_F(RedrawTest, SpriteLayerErasesLastFrame) {
  Ebm* sprite = tracked(8, 5);
  ASSERT_NE(CreateDisplayNode(list_, sprite, root_, 0, 0, 8, 5, 2, kNodeSprite), nullptr);
  Paint(*sprite, Fmt::k8, "........|.ee.....|.ee.....|........|........");
  AddDirtyRect(list_, sprite, 1, 1, 2, 2);
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8), "........|.ee.....|.ee.....|........|........");
  EXPECT_EQ(Art(*sprite, Fmt::k8), "........|........|........|........|........")
      << "the layer is cleared after drawing";
  // Next frame the sprite moves one pixel right.
  Paint(*sprite, Fmt::k8, "........|..ee....|..ee....|........|........");
  // Only the new place is marked; the old one, (1,1,2,2), is known from the last frame. Column 1
  // must go back to empty, while column 2 belongs to both places and must still end as e.
  AddDirtyRect(list_, sprite, 2, 1, 2, 2);
  flip();
  EXPECT_EQ(Art(*screenBitmap_, Fmt::k8), "........|..ee....|..ee....|........|........");
}

}  // namespace
}  // namespace gfx2d
