#pragma once
// The display list: a tree of DisplayNodes hung on the screen bitmaps, each
// showing a part of a bitmap at a position inside its parent. A single-
// buffered screen is redrawn from it each frame, only where the bitmaps'
// dirty lists say something changed.
//
// Dirty lists live in the bitmaps (dirtyCount, dirtyRects; bitmap
// coordinates): count 0 is nothing, a count at or above the limit (kDirtyAll
// is written to force it) is the whole bitmap, otherwise the listed
// rectangles. Rectangles of width and height -2 are deleted and dropped at
// the next compaction. A list that would outgrow its array becomes the
// whole bitmap, so nothing that changed is ever left undrawn. Light bitmaps
// and bitmaps without a dirty array take part only as "nothing" or "all".
//
// Ownership: a node belongs to its bitmap (ebm->node) and is freed with it
// (FreeEbmDisplayNode, the EbmDeviceOps::freeDisplayNode entry) or by
// FreeDisplayNode. Nodes and child list headers are counted allocations.
//
// Main thread only.

#include <cstdint>

#include "foundation/list.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"

namespace gfx2d {

struct DisplayList;

// Copies (or clears) a rectangle: width x height from (sourceX, sourceY) of
// the source to (x, y) of the destination.
using NodeCopyFn = void (*)(DisplayList& list, Ebm* source, Ebm* destination, int sourceX,
                            int sourceY, int x, int y, int width, int height);

// Node flag bits.
inline constexpr uint16_t kNodeSeeThrough = 0x2;  // redrawn wherever it overlaps what lies under it
inline constexpr uint16_t kNodeOwnPixels = 0x8;   // the bitmap supplies its own pixels
inline constexpr uint16_t kNodeSprite = 0x20;     // drawn anew every frame, erased the next
inline constexpr uint16_t kNodeRootFlags = 0x5;
inline constexpr int16_t kRootPriority = -128;

struct NodePoint {
  int16_t x, y, colour;
};

struct DisplayNode : foundation::PriorityNode {  // links and priority (higher first)
  const char* name;                              // not owned
  foundation::ListHead* children;                // made on the first child; null when none
  DisplayNode* parent;                           // null for a root
  Ebm* ebm;                                      // whose `node` points back here
  uint16_t flags;
  NodeCopyFn draw;
  int16_t sourceX, sourceY;  // origin of the shown part inside the bitmap
  int16_t x, y;              // position inside the parent
  int16_t width, height;     // size of the shown part
  // Sprite layers: last frame's rectangles (limit + 1 entries).
  DirtyRect* oldRects;
  int32_t oldRectsSize;
  NodeCopyFn eraseOld, clearDrawn;
  int16_t oldRectCount;  // -1 after a full redraw
  // Point lists: (pointLimit + 1) entries each.
  NodePoint* points;
  int32_t pointCount;
  NodePoint* oldPoints;
  int32_t oldPointCount;
  NodeCopyFn clearPoint;
};

// The display list's shared state: limits and switches from the program
// description, the scratch arrays lists are rebuilt in, and the hooks.
struct DisplayList {
  EbmContext* ebm = nullptr;
  Blitter* blitter = nullptr;
  int32_t pointLimit = 0;
  bool sortRects = false;   // description flag 0x4
  bool pointLists = false;  // description flag 0x8
  // Clears a rectangle of the destination (the device's own for device
  // bitmaps); null: zero-filled through the front end.
  NodeCopyFn clearRect = nullptr;
  // Called after each bitmap is drawn (the frame statistics line).
  void (*drawn)(void* user, const Ebm* ebm) = nullptr;
  void* drawnUser = nullptr;
  // Two arrays of limit + 1 rectangles, made on first use.
  DirtyRect* scratch[2] = {};
  int32_t scratchCount = 0;  // entries of each
};

// Sets up the list state; the limit is the bitmap context's dirtyLimit.
void DisplayListInit(DisplayList& list, EbmContext& ctx, Blitter& blitter,
                     uint32_t descriptionFlags, int pointLimit);
// Frees the scratch arrays (made again on next use).
void DisplayListFreeScratch(DisplayList& list);

// Gives the bitmap a node at (x, y) of the parent's space (null: a root),
// showing width x height from the bitmap's (0, 0). A bitmap that has a node
// keeps the record (and its children); it is taken out of its old parent's
// list before it joins the new one. Null for a light bitmap, for a parent
// that is the node itself or lies below it, or when memory runs out (then
// the bitmap has no node).
DisplayNode* CreateDisplayNode(DisplayList& list, Ebm* ebm, DisplayNode* parent, int x, int y,
                               int width, int height, int priority, uint16_t flags);
// Unlinks and frees the node; its children lose their parent.
void FreeDisplayNode(DisplayNode* node);
// EbmDeviceOps::freeDisplayNode.
void FreeEbmDisplayNode(EbmContext& ctx, Ebm* ebm);
// draw: clear for kNodeOwnPixels, transparent copy (pixels above 0) for
// kNodeSeeThrough, else the plain copy; sprite layers also get the clears.
void SetNodeDrawCallback(DisplayNode* node, uint16_t kind);
// Store the new values and force a full redraw of the node's bitmap.
void MoveNode(DisplayNode* node, int x, int y);
void ResizeNode(DisplayNode* node, int width, int height);

// 1 when the cursor (px, py) lies strictly inside the node's rectangle, or
// inside width x height at the node's position moved by (dx, dy).
int PointerInNode(const DisplayNode& node, int px, int py);
int PointerInNodeRect(const DisplayNode& node, int dx, int dy, int width, int height, int px,
                      int py);

// --- Dirty-rectangle algebra (bitmap coordinates) -------------------------

// Whether the list means the whole bitmap.
bool DirtyAll(const DisplayList& list, const Ebm& ebm);
// Removes the rectangle; with `propagate` also from the children's bitmaps
// where they show it.
void SubtractDirtyRect(DisplayList& list, Ebm* ebm, int x, int y, int width, int height,
                       bool propagate);
// Adds the rectangle (clipped to the bitmap).
void AddDirtyRect(DisplayList& list, Ebm* ebm, int x, int y, int width, int height);
// Replaces the list by its complement in the bitmap.
void InvertDirtyRects(DisplayList& list, Ebm* ebm);
// Joins exactly adjacent rectangles of the same row band or column band.
void MergeDirtyRects(DisplayList& list, Ebm* ebm);
// Orders the rectangles by y, then x (stable).
void SortDirtyRects(DisplayList& list, Ebm* ebm);
// Sum of width x height.
int64_t RectArea(const DirtyRect* rects, int count);

// --- Redrawing ------------------------------------------------------------

// The overlap of `node` with the rectangle `other` shows in the same parent
// space (position otherX, otherY): a see-through node adds it to its own
// list, an opaque one removes it from `otherNode`'s.
void ApplyNodeOverlap(DisplayList& list, DisplayNode* node, DisplayNode* otherNode, int otherX,
                      int otherY, bool propagate);
// Works out what each node of the parent's child list must redraw.
void CollectDirtyRects(DisplayList& list, DisplayNode* parent);
// Draws the dirty parts of the parent's children (lowest priority first,
// each after its own children) onto `destination` at (x, y).
void RedrawDisplayTree(DisplayList& list, DisplayNode* parent, Ebm* destination, int x, int y);
// Draws one bitmap's dirty parts at (x, y) of the destination and empties
// its list.
void DrawDirtyRects(DisplayList& list, Ebm* ebm, Ebm* destination, int x, int y);

}  // namespace gfx2d
