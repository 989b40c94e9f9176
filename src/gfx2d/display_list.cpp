/*
 * Keeps a tree of display nodes, each tied to one bitmap, and redraws only the parts of those
 * bitmaps that are marked dirty. Dirty rectangles are stored in the coordinates of their own
 * bitmap; when a list cannot hold them, its count is set to a value that means everything, so
 * changes are never lost. CollectDirtyRects first settles how nodes cover each other, then
 * RedrawDisplayTree walks from back to front, draws through the callbacks in each node and empties
 * the lists. The rectangle functions share two scratch arrays in the DisplayList, so one must not
 * run while another still uses its array.
 */
#include "gfx2d/display_list.h"

#include <algorithm>
#include <utility>

#include "foundation/memory.h"

namespace gfx2d {

using foundation::ListHead;
using foundation::ListNode;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// Marks a removed rectangle when it stands in both width and height. Merging can then drop entries
// without moving the others while its loops still hold their indices.
constexpr int16_t kDeleted = -2;

bool Live(const DirtyRect& r) { return !(r.width == kDeleted && r.height == kDeleted); }
void Delete(DirtyRect& r) { r.width = r.height = kDeleted; }

// The values are narrowed to 16 bits without a check, so callers must pass coordinates and sizes
// within that range.
DirtyRect Rect(int x, int y, int width, int height) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
          static_cast<int16_t>(height)};
}

// A rectangle in plain ints, for the arithmetic.
struct Box {
  int x0, y0, x1, y1;  // right and bottom exclusive
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
// The sums are done in int: x = 32000 with width 1000 gives 33000 instead of wrapping as a 16-bit
// value would.
Box BoxOf(const DirtyRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
Box BoxOf(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
// Boxes that do not meet give a result with swapped edges, so test empty() before using its size.
Box Intersect(const Box& a, const Box& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A dirty count at or above this number means everything, so no real list may grow to it.
int32_t Limit(const DisplayList& list) {
  return list.ebm != nullptr && list.ebm->dirtyLimit > 0 ? list.ebm->dirtyLimit
                                                         : kDefaultDirtyLimit;
}

// Null and light bitmaps take no part in dirty tracking; callers test this before they read node
// or dirtyCount.
bool Light(const Ebm* e) { return e == nullptr || (e->flags & kEbmLight) != 0; }

// Real rectangles a bitmap's array holds: below the limit and within the array.
int Capacity(const DisplayList& list, const Ebm& e) {
  if (e.dirtyRects == nullptr) return 0;
  const int32_t entries = e.dirtyRectsSize / static_cast<int32_t>(sizeof(DirtyRect));
  // One below the limit, because a count equal to it would read as everything. With a limit of 10,
  // an array of 20 entries holds 9 rectangles and an array of 8 holds 8.
  return std::max(0, std::min(Limit(list) - 1, entries));
}

// Provides both arrays or neither, which is why looking at the first one is enough. They are
// allocated anew when the limit has changed, and their old contents are then gone.
bool EnsureScratch(DisplayList& list) {
  const int32_t count = Limit(list) + 1;
  if (list.scratch[0] != nullptr && list.scratchCount == count) return true;
  DisplayListFreeScratch(list);
  for (DirtyRect*& s : list.scratch) {
    s = static_cast<DirtyRect*>(MemAlloc(sizeof(DirtyRect) * count, foundation::kMemClear));
  }
  if (list.scratch[0] == nullptr || list.scratch[1] == nullptr) {
    DisplayListFreeScratch(list);
    return false;
  }
  list.scratchCount = count;
  return true;
}

// Relies on kDirtyAll being no smaller than the limit, since DirtyAll compares the count with it.
void SetAll(Ebm& e) { e.dirtyCount = kDirtyAll; }

// Makes `rects` the bitmap's list; one that does not fit means everything.
void Store(const DisplayList& list, Ebm& e, const DirtyRect* rects, int count, bool overflow) {
  // Falling back to everything redraws too much but loses nothing. A bitmap without an array has
  // capacity 0, so it can only be clean or wholly dirty.
  if (overflow || count > Capacity(list, e)) {
    SetAll(e);
    return;
  }
  std::copy(rects, rects + count, e.dirtyRects);
  e.dirtyCount = static_cast<int16_t>(count);
}

// Appends r minus s; false when `out` has no room left.
bool AppendMinus(const DirtyRect& r, const Box& s, DirtyRect* out, int& n, int capacity) {
  // Up to four pieces that do not overlap: side strips of full height, then what is left above and
  // below. Taking x 3..6, y 2..5 out of a 10 by 10 square gives 3x10, 4x10, 3x2 and 3x5, together
  // 91 = 100 - 9.
  const Box a = BoxOf(r);
  const Box overlap = Intersect(a, s);
  const auto push = [&](int x0, int y0, int x1, int y1) {
    // An empty piece counts as success, so the chain below goes on. A full array ends the chain
    // and leaves some pieces in out, which the caller has to discard.
    if (x0 >= x1 || y0 >= y1) return true;
    if (n >= capacity) return false;
    out[n++] = Rect(x0, y0, x1 - x0, y1 - y0);
    return true;
  };
  if (overlap.empty()) return push(a.x0, a.y0, a.x1, a.y1);
  return push(a.x0, a.y0, overlap.x0, a.y1) &&              // left strip
         push(overlap.x1, a.y0, a.x1, a.y1) &&              // right strip
         push(overlap.x0, a.y0, overlap.x1, overlap.y0) &&  // top
         push(overlap.x0, overlap.y1, overlap.x1, a.y1);    // bottom
}

// The part of the bitmap the list means when it means everything.
Box ShownArea(const Ebm& e) {
  // For a bitmap with a node, everything means the window that the node shows, not the whole
  // bitmap.
  if (e.node != nullptr) {
    const DisplayNode& n = *e.node;
    return BoxOf(n.sourceX, n.sourceY, n.width, n.height);
  }
  return BoxOf(0, 0, e.width, e.height);
}

// Compacts the live rectangles to the front; returns their count.
int Compact(Ebm& e) {
  // Works in place, as n never passes i. The count must be a real one: with the value for
  // everything the loop would run past the array.
  int n = 0;
  for (int i = 0; i < e.dirtyCount; ++i) {
    if (Live(e.dirtyRects[i])) e.dirtyRects[n++] = e.dirtyRects[i];
  }
  e.dirtyCount = static_cast<int16_t>(n);
  return n;
}

void CopyDraw(DisplayList& list, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x,
              int y, int width, int height) {
  CopyRects(*list.blitter, source, destination, sourceX, sourceY, x, y, width, height);
}

void SeeThroughDraw(DisplayList& list, Ebm* source, Ebm* destination, int sourceX, int sourceY,
                    int x, int y, int width, int height) {
  // BlitKeyed wants the destination first and the size before the target position; the last 0 is
  // the key.
  BlitKeyed(*list.blitter, destination, source, sourceX, sourceY, width, height, x, y, 0);
}

void ClearDraw(DisplayList& list, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x,
               int y, int width, int height) {
  // An installed hook replaces the fill completely. Without one the area is filled with 0 and the
  // source is not looked at.
  if (list.clearRect != nullptr) {
    list.clearRect(list, source, destination, sourceX, sourceY, x, y, width, height);
    return;
  }
  FillRect(*list.blitter, destination, x, y, width, height, 0);
}

// Visits the children from tail to head, which is from back to front. The neighbour is read before
// fn runs, so fn may unlink the node it is given. The walk ends at the list head, whose prev is
// null.
template <class Fn>
void ForEachChildBackwards(DisplayNode* parent, Fn fn) {
  if (parent == nullptr || parent->children == nullptr) return;
  ListNode* n = parent->children->tailPred();
  while (n->prev != nullptr) {
    ListNode* previous = n->prev;
    fn(static_cast<DisplayNode*>(n));
    n = previous;
  }
}

template <class Fn>
void ForEachChild(DisplayNode* parent, Fn fn) {
  if (parent == nullptr || parent->children == nullptr) return;
  for (ListNode* n = parent->children->head(); !ListHead::isEnd(n);) {
    // Read before the call because FreeDisplayNode clears the links of each child it visits.
    ListNode* following = n->next;
    fn(static_cast<DisplayNode*>(n));
    n = following;
  }
}

// Pointers and counts are reset as well, because CreateDisplayNode goes on using the record after
// this call.
void FreeNodeBuffers(DisplayNode* node) {
  MemFree(node->oldPoints);
  MemFree(node->points);
  MemFree(node->oldRects);
  node->oldPoints = node->points = nullptr;
  node->oldRects = nullptr;
  node->oldRectsSize = 0;
  node->pointCount = node->oldPointCount = 0;
}

void Unlink(DisplayNode* node) {
  DisplayNode* parent = node->parent;
  if (parent == nullptr) return;
  foundation::ListRemove(node);
  node->next = node->prev = nullptr;
  // The list head is allocated for the first child and freed with the last one, so a node without
  // children has a null children pointer.
  if (parent->children != nullptr && parent->children->empty()) {
    MemFree(parent->children);
    parent->children = nullptr;
  }
  node->parent = nullptr;
}

}  // namespace

void DisplayListInit(DisplayList& list, EbmContext& ctx, Blitter& blitter,
                     uint32_t descriptionFlags, int pointLimit) {
  // Frees what the list already holds, so its scratch pointers must be null or valid before the
  // first call. The context and blitter are kept by pointer and have to outlive the list.
  DisplayListFreeScratch(list);
  list.ebm = &ctx;
  list.blitter = &blitter;
  list.sortRects = (descriptionFlags & 0x4) != 0;
  list.pointLists = (descriptionFlags & 0x8) != 0;
  list.pointLimit = std::max(0, pointLimit);
}

void DisplayListFreeScratch(DisplayList& list) {
  for (DirtyRect*& s : list.scratch) {
    MemFree(s);
    s = nullptr;
  }
  list.scratchCount = 0;
}

// --- Nodes --------------------------------------------------------------------

DisplayNode* CreateDisplayNode(DisplayList& list, Ebm* ebm, DisplayNode* parent, int x, int y,
                               int width, int height, int priority, uint16_t flags) {
  // A bitmap has at most one node, so a second call for the same bitmap reuses it and keeps its
  // children, but replaces its place, geometry and buffers. A failed allocation later on frees the
  // node, even a reused one, and returns null.
  if (Light(ebm)) return nullptr;
  DisplayNode* node = ebm->node;
  // A node under itself would make every walk of the tree endless.
  for (const DisplayNode* p = parent; node != nullptr && p != nullptr; p = p->parent) {
    // The walk starts at parent itself, so a bitmap's own node is refused as its parent too.
    if (p == node) return nullptr;
  }
  if (node != nullptr) {
    // The record stays (with its children); it leaves its old place first,
    // so it is never in a list twice.
    Unlink(node);
    FreeNodeBuffers(node);
  } else {
    // The cleared memory leaves all pointers null, which lets FreeDisplayNode take apart a node
    // that is only half built.
    node = static_cast<DisplayNode*>(MemAlloc(sizeof(DisplayNode), foundation::kMemClear));
    if (node == nullptr) return nullptr;
    node->ebm = ebm;
    ebm->node = node;
  }
  node->priority = static_cast<int16_t>(priority);
  if (parent != nullptr) {
    node->name = ebm->name != nullptr ? ebm->name : "NoName";
    if (parent->children == nullptr) {
      parent->children = static_cast<ListHead*>(MemAlloc(sizeof(ListHead), foundation::kMemClear));
      if (parent->children == nullptr) {
        FreeDisplayNode(node);
        return nullptr;
      }
      foundation::ListInit(parent->children);
    }
    node->parent = parent;
    foundation::InsertByPriority(parent->children, node);
  }
  node->ebm = ebm;
  // Has to be set before SetNodeDrawCallback, which looks for the sprite flag in node->flags.
  node->flags =
      static_cast<uint16_t>(flags | ((ebm->flags & kEbmExternalPixels) ? kNodeOwnPixels : 0));
  node->x = static_cast<int16_t>(x);
  node->y = static_cast<int16_t>(y);
  node->width = static_cast<int16_t>(width);
  node->height = static_cast<int16_t>(height);
  node->sourceX = node->sourceY = 0;
  node->oldRectCount = 0;
  if (parent != nullptr) {
    SetNodeDrawCallback(node, flags);
  } else {
    node->draw = CopyDraw;
  }
  // More entries than a stored list can have at this limit. DrawDirtyRects still checks the size,
  // because the limit can change after the node is made.
  const int32_t rects = Limit(list) + 1;
  if (flags & kNodeSprite) {
    node->oldRects =
        static_cast<DirtyRect*>(MemAlloc(sizeof(DirtyRect) * rects, foundation::kMemClear));
    if (node->oldRects == nullptr) {
      FreeDisplayNode(node);
      return nullptr;
    }
    node->oldRectsSize = static_cast<int32_t>(sizeof(DirtyRect) * rects);
  }
  if (list.pointLists) {
    const size_t bytes = sizeof(NodePoint) * (static_cast<size_t>(list.pointLimit) + 1);
    node->points = static_cast<NodePoint*>(MemAlloc(bytes, foundation::kMemClear));
    // Sprites need a second point buffer: the two are swapped after each draw, so the last frame's
    // points can be erased.
    if ((flags & kNodeSprite) && node->points != nullptr) {
      node->oldPoints = static_cast<NodePoint*>(MemAlloc(bytes, foundation::kMemClear));
    }
    if (node->points == nullptr || ((flags & kNodeSprite) && node->oldPoints == nullptr)) {
      FreeDisplayNode(node);
      return nullptr;
    }
  }
  return node;
}

// Frees one node, not its subtree: the children stay allocated and become roots with no parent or
// siblings. The bitmap's link is cleared only if it still leads here.
void FreeDisplayNode(DisplayNode* node) {
  if (node == nullptr) return;
  FreeNodeBuffers(node);
  Unlink(node);
  if (node->ebm != nullptr && node->ebm->node == node) node->ebm->node = nullptr;
  ForEachChild(node, [](DisplayNode* child) {
    child->parent = nullptr;
    child->next = child->prev = nullptr;
  });
  MemFree(node->children);
  MemFree(node);
}

void FreeEbmDisplayNode(EbmContext&, Ebm* ebm) {
  if (!Light(ebm)) FreeDisplayNode(ebm->node);
}

void SetNodeDrawCallback(DisplayNode* node, uint16_t kind) {
  if (node == nullptr) return;
  // The erase callbacks depend on the flags stored in the node, the draw callback on kind. If kind
  // has both bits, kNodeOwnPixels wins over kNodeSeeThrough.
  if (node->flags & kNodeSprite) {
    node->eraseOld = node->clearDrawn = node->clearPoint = ClearDraw;
  }
  if (kind & kNodeOwnPixels) {
    node->draw = ClearDraw;
  } else if (kind & kNodeSeeThrough) {
    node->draw = SeeThroughDraw;
  } else {
    node->draw = CopyDraw;
  }
}

void MoveNode(DisplayNode* node, int x, int y) {
  if (node == nullptr) return;
  // All of the node has to be drawn again at its new place. Only its own bitmap is marked; the
  // parent's list is not touched here.
  if (!Light(node->ebm)) SetAll(*node->ebm);
  node->x = static_cast<int16_t>(x);
  node->y = static_cast<int16_t>(y);
}

void ResizeNode(DisplayNode* node, int width, int height) {
  if (node == nullptr) return;
  if (!Light(node->ebm)) SetAll(*node->ebm);
  node->width = static_cast<int16_t>(width);
  node->height = static_cast<int16_t>(height);
}

// The point is in the same coordinates as node.x and node.y, that is relative to the parent, and
// the edge itself counts as outside.
int PointerInNode(const DisplayNode& node, int px, int py) {
  return PointerInRect(px, py, node.x, node.y, node.width, node.height);
}

int PointerInNodeRect(const DisplayNode& node, int dx, int dy, int width, int height, int px,
                      int py) {
  return PointerInRect(px, py, node.x + dx, node.y + dy, width, height);
}

// --- Dirty-rectangle algebra ---------------------------------------------------

bool DirtyAll(const DisplayList& list, const Ebm& e) { return e.dirtyCount >= Limit(list); }

// Takes an area in e's bitmap coordinates off its dirty list. With propagate, the children under
// that area lose it as well; this comes before the test for a clean list, because children can be
// dirty when e is not.
void SubtractDirtyRect(DisplayList& list, Ebm* e, int x, int y, int width, int height,
                       bool propagate) {
  if (Light(e) || width <= 0 || height <= 0) return;
  const Box removed = BoxOf(x, y, width, height);
  if (propagate && e->node != nullptr) {
    const DisplayNode* node = e->node;
    ForEachChild(e->node, [&](DisplayNode* child) {
      // Converts from the bitmap to the child: the node's source offset and the child's position
      // are subtracted. With sourceX = 5 and child x = 8, the range 10..30 becomes -3..17 and is
      // cut to start at 0; the child's own source offset is added for the call.
      const Box inChild =
          Intersect({removed.x0 - node->sourceX - child->x, removed.y0 - node->sourceY - child->y,
                     removed.x1 - node->sourceX - child->x, removed.y1 - node->sourceY - child->y},
                    BoxOf(0, 0, child->width, child->height));
      if (!inChild.empty()) {
        SubtractDirtyRect(list, child->ebm, inChild.x0 + child->sourceX,
                          inChild.y0 + child->sourceY, inChild.x1 - inChild.x0,
                          inChild.y1 - inChild.y0, true);
      }
    });
  }
  if (e->dirtyCount <= 0) return;
  // Without scratch memory the list stays as it is, which only means that more is drawn than
  // needed.
  if (!EnsureScratch(list)) return;
  DirtyRect* out = list.scratch[0];
  const int capacity = list.scratchCount;
  int n = 0;
  // Everything has no rectangles to cut, so the shown area is split around the hole and the list
  // becomes a real one. If the hole covers the whole area, no piece is left and the bitmap is
  // clean.
  if (DirtyAll(list, *e)) {
    const Box area = ShownArea(*e);
    const Box s = Intersect(removed, area);
    if (s.empty() || e->dirtyRects == nullptr) return;
    // Left, above, right, below.
    const Box pieces[4] = {{area.x0, area.y0, s.x0, area.y1},
                           {s.x0, area.y0, area.x1, s.y0},
                           {s.x1, s.y0, area.x1, area.y1},
                           {s.x0, s.y1, s.x1, area.y1}};
    for (const Box& p : pieces) {
      if (!p.empty()) out[n++] = Rect(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
    }
    Store(list, *e, out, n, false);
    return;
  }
  bool overflow = false;
  // The pieces go to scratch while the list is being read, since one rectangle can turn into four
  // and overwrite entries not yet visited.
  for (int i = 0; i < e->dirtyCount && !overflow; ++i) {
    if (Live(e->dirtyRects[i]))
      overflow = !AppendMinus(e->dirtyRects[i], removed, out, n, capacity);
  }
  Store(list, *e, out, n, overflow);
}

// Adds the part that lies inside the bitmap and keeps the rectangles free of overlap. With 0,0
// 10x10 in the list, adding 5,5 10x10 leaves 5x10 and 5x5 of the old one plus the new one, in
// total 175 pixels, each drawn once.
void AddDirtyRect(DisplayList& list, Ebm* e, int x, int y, int width, int height) {
  if (Light(e)) return;
  const Box r = Intersect(BoxOf(x, y, width, height), BoxOf(0, 0, e->width, e->height));
  if (r.empty() || DirtyAll(list, *e)) return;
  if (e->dirtyCount <= 0) e->dirtyCount = 0;
  // The list minus the new rectangle, then the rectangle itself: the
  // pieces stay disjoint and nothing is lost when they do not fit.
  if (!EnsureScratch(list)) {
    SetAll(*e);
    return;
  }
  DirtyRect* out = list.scratch[0];
  const int capacity = list.scratchCount;
  int n = 0;
  bool overflow = false;
  for (int i = 0; i < e->dirtyCount && !overflow; ++i) {
    if (Live(e->dirtyRects[i])) overflow = !AppendMinus(e->dirtyRects[i], r, out, n, capacity);
  }
  if (!overflow && n < capacity) {
    out[n++] = Rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  } else {
    overflow = true;
  }
  Store(list, *e, out, n, overflow);
}

void InvertDirtyRects(DisplayList& list, Ebm* e) {
  if (Light(e)) return;
  // The opposite of everything is nothing, and no rectangles are needed to say so.
  if (DirtyAll(list, *e)) {
    e->dirtyCount = 0;
    return;
  }
  // The opposite of a clean list is one full rectangle; with no room to store it, the mark for
  // everything takes its place.
  if (e->dirtyCount <= 0 && Capacity(list, *e) < 1) {
    SetAll(*e);
    return;
  }
  if (!EnsureScratch(list)) {
    SetAll(*e);
    return;
  }
  // The old list is kept in the second array because SubtractDirtyRect, called below, writes to
  // the first one.
  DirtyRect* old = list.scratch[1];
  int oldCount = 0;
  for (int i = 0; i < e->dirtyCount; ++i) {
    if (Live(e->dirtyRects[i])) old[oldCount++] = e->dirtyRects[i];
  }
  e->dirtyRects[0] = Rect(0, 0, e->width, e->height);
  e->dirtyCount = 1;
  // Stops once nothing is left, or once the list has overflowed to everything: a further
  // subtraction would then start again from the full area and bring back parts already removed.
  for (int i = 0; i < oldCount && e->dirtyCount > 0 && !DirtyAll(list, *e); ++i) {
    SubtractDirtyRect(list, e, old[i].x, old[i].y, old[i].width, old[i].height, false);
  }
}

// Joins rectangles that share a full side: 0,0 4x2 and 4,0 3x2 become 0,0 7x2. The later entry
// absorbs the earlier one, and passes repeat until one of them joins nothing, as a joined
// rectangle may fit a further neighbour.
void MergeDirtyRects(DisplayList& list, Ebm* e) {
  if (Light(e) || e->dirtyCount <= 1 || DirtyAll(list, *e) || e->dirtyRects == nullptr) return;
  DirtyRect* r = e->dirtyRects;
  const int count = e->dirtyCount;
  bool merged = true;
  while (merged) {
    merged = false;
    for (int k = 1; k < count; ++k) {
      if (!Live(r[k])) continue;
      for (int n = k - 1; n >= 0; --n) {
        if (!Live(r[n])) continue;
        // Gives up on earlier entries once one ends above this rectangle. In a list not sorted by
        // y this can only miss a join; the area covered stays the same.
        if (r[n].y + r[n].height < r[k].y) break;
        // The sum is checked first because the joined width is stored in 16 bits; the vertical
        // case checks its height likewise.
        if (r[n].y == r[k].y && r[n].height == r[k].height &&
            r[n].width + r[k].width <= INT16_MAX) {
          if (r[n].x + r[n].width == r[k].x) {  // n on the left
            r[k].x = r[n].x;
          } else if (r[k].x + r[k].width != r[n].x) {  // n on the right, or apart
            continue;
          }
          r[k].width = static_cast<int16_t>(r[k].width + r[n].width);
          Delete(r[n]);
          merged = true;
        } else if (r[n].x == r[k].x && r[n].width == r[k].width && r[n].y + r[n].height == r[k].y &&
                   r[n].height + r[k].height <= INT16_MAX) {  // n above
          r[k].y = r[n].y;
          r[k].height = static_cast<int16_t>(r[k].height + r[n].height);
          Delete(r[n]);
          merged = true;
        }
      }
    }
  }
  Compact(*e);
}

void SortDirtyRects(DisplayList& list, Ebm* e) {
  if (Light(e) || e->dirtyCount <= 1 || DirtyAll(list, *e) || e->dirtyRects == nullptr) return;
  // Removed entries still carry their old x and y and would be sorted in among the others, so they
  // go first.
  const int n = Compact(*e);
  DirtyRect* r = e->dirtyRects;
  for (int i = 1; i < n; ++i) {  // insertion sort: stable, allocates nothing
    const DirtyRect v = r[i];
    int j = i;
    while (j > 0 && (r[j - 1].y > v.y || (r[j - 1].y == v.y && r[j - 1].x > v.x))) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = v;
  }
}

// Expects a compacted list, as a removed entry would count as -2 x -2 = 4. Overlapping rectangles
// are counted twice, and a null array gives 0.
int64_t RectArea(const DirtyRect* rects, int count) {
  int64_t sum = 0;
  for (int i = 0; rects != nullptr && i < count; ++i) {
    sum += int64_t{rects[i].width} * rects[i].height;
  }
  return sum;
}

// --- Redrawing -------------------------------------------------------------------

void ApplyNodeOverlap(DisplayList& list, DisplayNode* node, DisplayNode* other, int otherX,
                      int otherY, bool propagate) {
  // node lies over other, and otherX, otherY give other's position in the coordinates of node->x:
  // 0, 0 for the parent, its own x and y for a sibling. An opaque node takes the covered area off
  // other's list, while a see-through one has that area marked in its own list.
  if (node == nullptr || other == nullptr) return;
  const Box overlap = Intersect(BoxOf(node->x, node->y, node->width, node->height),
                                BoxOf(otherX, otherY, other->width, other->height));
  if (overlap.empty()) return;
  const int w = overlap.x1 - overlap.x0, h = overlap.y1 - overlap.y0;
  if (node->flags & kNodeSeeThrough) {
    // From shared coordinates to bitmap coordinates: with the overlap at 25, node x = 20 and
    // sourceX = 4, the rectangle starts at 9.
    AddDirtyRect(list, node->ebm, overlap.x0 - node->x + node->sourceX,
                 overlap.y0 - node->y + node->sourceY, w, h);
  } else {
    SubtractDirtyRect(list, other->ebm, overlap.x0 - otherX + other->sourceX,
                      overlap.y0 - otherY + other->sourceY, w, h, propagate);
  }
}

void CollectDirtyRects(DisplayList& list, DisplayNode* parent) {
  ForEachChildBackwards(parent, [&](DisplayNode* p) {
    // Not propagated: the parent's children include p itself, so passing the area down would wipe
    // p's own dirty list.
    ApplyNodeOverlap(list, p, parent, 0, 0, false);
    // Siblings nearer the head lie above p. Here the area is passed down, because whatever covers
    // p covers its children too.
    for (ListNode* q = parent->children->head(); q != p; q = q->next) {
      auto* above = static_cast<DisplayNode*>(q);
      ApplyNodeOverlap(list, above, p, p->x, p->y, true);
    }
    CollectDirtyRects(list, p);
  });
}

// x and y are the parent's position on the destination. The parent itself is not drawn, only what
// is below it, so the caller draws the root separately if it should appear.
void RedrawDisplayTree(DisplayList& list, DisplayNode* parent, Ebm* destination, int x, int y) {
  ForEachChildBackwards(parent, [&](DisplayNode* p) {
    // What sticks out of the parent is not shown.
    const int insideW = parent->width - p->x, insideH = parent->height - p->y;
    if (insideW < p->width) {
      // A child that starts past the parent's right edge gives a negative width inside, and 0 then
      // removes all of it. With parent width 100, child x = 80 and width 30, the columns from 20
      // on are removed.
      const int from = std::max(0, insideW);
      SubtractDirtyRect(list, p->ebm, p->sourceX + from, p->sourceY, p->width - from, p->height,
                        false);
    }
    if (insideH < p->height) {
      const int from = std::max(0, insideH);
      SubtractDirtyRect(list, p->ebm, p->sourceX, p->sourceY + from, p->width, p->height - from,
                        false);
    }
    // Descendants are drawn before p. CollectDirtyRects has already taken the areas of opaque
    // children out of p's list, so drawing p afterwards does not paint over them.
    RedrawDisplayTree(list, p, destination, x + p->x, y + p->y);
    DrawDirtyRects(list, p->ebm, destination, x + p->x, y + p->y);
  });
}

namespace {

// The whole shown part of the node at (x, y), negative positions raised to 0.
void DrawWhole(DisplayList& list, DisplayNode& node, NodeCopyFn fn, Ebm* destination, int x,
               int y) {
  int sx = node.sourceX, sy = node.sourceY, w = node.width, h = node.height;
  // Cutting the left side moves the source by the same amount: x = -3 with width 10 becomes x = 0,
  // width 7 and a source three columns further on.
  if (x < 0) {
    sx -= x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    sy -= y;
    h += y;
    y = 0;
  }
  w = std::min(w, destination->width - x);
  h = std::min(h, destination->height - y);
  if (w > 0 && h > 0 && fn != nullptr) fn(list, node.ebm, destination, sx, sy, x, y, w, h);
}

void DrawPoint(DisplayList& list, DisplayNode& node, NodeCopyFn fn, Ebm* destination,
               const NodePoint& p, int x, int y) {
  const int dx = x - node.sourceX + p.x, dy = y - node.sourceY + p.y;
  // Between 8-bit bitmaps the colour stored with the point is written directly, without reading
  // the source bitmap. This bypasses the clipping of the blitter, so the bounds are tested here.
  if (GetBlitType(node.ebm, destination) == kBlit8 && fn == node.draw) {
    if (dx < 0 || dy < 0 || dx >= destination->width || dy >= destination->height) return;
    Ebm* d = destination;
    if (EbmLock(*list.ebm, d, nullptr) == 2) return;
    if (d->pixels != nullptr) RowAddress(*d, dy)[dx] = static_cast<uint8_t>(p.colour);
    EbmUnlock(*list.ebm, d, nullptr);
    return;
  }
  if (fn != nullptr) fn(list, node.ebm, destination, p.x, p.y, dx, dy, 1, 1);
}

}  // namespace

void DrawDirtyRects(DisplayList& list, Ebm* e, Ebm* destination, int x, int y) {
  // A clean node returns at once, so a sprite keeps the record of its last footprint until it is
  // next drawn with something dirty.
  if (Light(e) || e->dirtyCount <= 0 || e->node == nullptr || destination == nullptr) return;
  DisplayNode& node = *e->node;
  const bool sprite = (node.flags & kNodeSprite) != 0;
  if (DirtyAll(list, *e) || e->dirtyRects == nullptr) {
    DrawWhole(list, node, node.draw, destination, x, y);
    if (sprite) {
      if (node.clearDrawn != nullptr) {
        // A sprite's own bitmap is cleared after it has been shown, so the next frame starts from
        // an empty picture.
        node.clearDrawn(list, e, e, node.sourceX, node.sourceY, node.sourceX, node.sourceY,
                        node.width, node.height);
      }
      // -1 records that the whole shown area was drawn, which no list of rectangles describes.
      // That area includes the points, so none are kept.
      node.oldRectCount = -1;
      node.oldPointCount = 0;
    }
  } else {
    if (sprite) {
      // Erase last frame's footprint from the destination, except where
      // this frame draws anyway.
      if (list.pointLists && node.oldPoints != nullptr) {
        for (int i = 0; i < node.oldPointCount; ++i) {
          DrawPoint(list, node, CopyDraw, destination, node.oldPoints[i], x, y);
        }
      }
      if (node.oldRectCount == -1) {
        DrawWhole(list, node, node.draw, destination, x, y);
      } else if (node.oldRects != nullptr && EnsureScratch(list)) {
        for (int i = 0; i < node.oldRectCount; ++i) {
          DirtyRect* pieces = list.scratch[0];
          DirtyRect* next = list.scratch[1];
          int n = 1;
          // Each old rectangle is cut by every current one in turn, with the two arrays swapping
          // roles as input and output. An old 10x10 at 0,0 and a new 6x10 at the same place leave
          // only 4x10 at x = 6 to erase.
          pieces[0] = node.oldRects[i];
          bool overflow = false;
          for (int k = 0; k < e->dirtyCount && !overflow && n > 0; ++k) {
            if (!Live(e->dirtyRects[k])) continue;
            int m = 0;
            for (int j = 0; j < n && !overflow; ++j) {
              overflow =
                  !AppendMinus(pieces[j], BoxOf(e->dirtyRects[k]), next, m, list.scratchCount);
            }
            std::swap(pieces, next);
            n = m;
          }
          // With too many pieces the whole old rectangle is erased, which is still correct because
          // this frame's rectangles are drawn afterwards.
          if (overflow) {
            pieces[0] = node.oldRects[i];
            n = 1;
          }
          // pieces lies in the list's scratch memory, so an erase callback must not call functions
          // such as AddDirtyRect that write there.
          for (int j = 0; j < n && node.eraseOld != nullptr; ++j) {
            const DirtyRect& r = pieces[j];
            node.eraseOld(list, e, destination, r.x, r.y, x - node.sourceX + r.x,
                          y - node.sourceY + r.y, r.width, r.height);
          }
        }
      }
    }
    MergeDirtyRects(list, e);
    if (list.sortRects) SortDirtyRects(list, e);
    // Merging returns early for a list of one entry and then does not compact it, so the count is
    // settled here.
    const int count = Compact(*e);
    if (list.pointLists && node.points != nullptr) {
      for (int i = 0; i < node.pointCount; ++i) {
        DrawPoint(list, node, node.draw, destination, node.points[i], x, y);
      }
    }
    for (int i = 0; i < count; ++i) {
      const DirtyRect r = e->dirtyRects[i];
      if (node.draw != nullptr) {
        node.draw(list, e, destination, r.x, r.y, x - node.sourceX + r.x, y - node.sourceY + r.y,
                  r.width, r.height);
      }
    }
    if (sprite) {
      if (list.pointLists && node.points != nullptr && node.oldPoints != nullptr) {
        for (int i = 0; i < node.pointCount && node.clearPoint != nullptr; ++i) {
          const NodePoint& p = node.points[i];
          node.clearPoint(list, e, e, p.x, p.y, p.x, p.y, 1, 1);
        }
        // This frame's points become the ones to erase next time, and the old buffer is reused for
        // new points. Clearing them above has to come first, while they are still in node.points.
        std::swap(node.points, node.oldPoints);
        node.oldPointCount = node.pointCount;
        node.pointCount = 0;
      }
      // Bounded by the size of the old-rectangle buffer, which was fixed when the node was
      // created.
      const int kept =
          node.oldRects != nullptr
              ? std::min<int>(count, node.oldRectsSize / static_cast<int>(sizeof(DirtyRect)))
              : 0;
      for (int i = 0; i < count; ++i) {
        const DirtyRect& r = e->dirtyRects[i];
        if (node.clearDrawn != nullptr)
          node.clearDrawn(list, e, e, r.x, r.y, r.x, r.y, r.width, r.height);
        if (i < kept) node.oldRects[i] = r;
      }
      node.oldRectCount = static_cast<int16_t>(kept);
    }
  }
  // Called before the count is reset, so the callback can still see which rectangles were drawn.
  if (list.drawn != nullptr) list.drawn(list.drawnUser, e);
  e->dirtyCount = 0;
}

}  // namespace gfx2d
