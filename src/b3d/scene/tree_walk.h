#pragma once
// Walks over object trees without recursion: a script can nest children
// as deep as it likes (a chain of a hundred thousand is a few calls), and
// a walk that recursed once per level would run off the stack.
//
// The walks follow the parent and sibling links, so they need no memory
// of their own. The visitor must not move or free objects of the tree
// being walked, except where a walk says otherwise.

#include <vector>

#include "b3d/records.h"
#include "foundation/list.h"

namespace b3d {

// How many top-level objects ahead of it a walk over a scene asks for.
inline constexpr size_t kInstAhead = 8;

// Asks for the lines at `offsets` of the top-level object the scene's
// hints have at place `at`, and of its first child. Forced inline: GCC
// takes a function of nothing but prefetches for one without effect and
// drops its calls.
template <size_t... Offsets>
[[gnu::always_inline]] inline void FetchInstHint(const B3DScene& scene, size_t at) {
  if (at >= scene.walkHints.size()) return;
  const InstWalkHint& h = scene.walkHints[at];
  (__builtin_prefetch(reinterpret_cast<const char*>(h.top) + Offsets), ...);
  if (h.child != nullptr)
    (__builtin_prefetch(reinterpret_cast<const char*>(h.child) + Offsets), ...);
}

// Null also for a record whose child list was never set up.
inline B3DInst* TreeFirstChild(const B3DInst* object) {
  const foundation::ListNode* n = object->children.head();
  return n == nullptr || foundation::ListHead::isEnd(n) ? nullptr
                                        : reinterpret_cast<B3DInst*>(const_cast<foundation::ListNode*>(n));
}

// The object after `object` in a depth-first walk of `root`'s tree that
// does not enter `object`'s own children; null at the end of the tree.
inline B3DInst* TreeNextSkipping(const B3DInst* root, const B3DInst* object) {
  for (const B3DInst* o = object; o != nullptr && o != root; o = o->parent) {
    const foundation::ListNode* next = o->link.next;
    if (next != nullptr && !foundation::ListHead::isEnd(next))
      return reinterpret_cast<B3DInst*>(const_cast<foundation::ListNode*>(next));
  }
  return nullptr;
}

// Depth first, parents before their children, in child-list order. The
// visitor returns true to go on into the object's children and false to
// pass over them.
template <class Visit>
void WalkTree(B3DInst* root, Visit&& visit) {
  for (B3DInst* o = root; o != nullptr;) {
    B3DInst* child = visit(o) ? TreeFirstChild(o) : nullptr;
    o = child != nullptr ? child : TreeNextSkipping(root, o);
  }
}

// Every object of the tree, parents first.
template <class Visit>
void ForEachInTree(B3DInst* root, Visit&& visit) {
  WalkTree(root, [&visit](B3DInst* o) {
    visit(o);
    return true;
  });
}

// Every object of the tree, children before their parent (each parent
// after the last of its children), in child-list order.
template <class Visit>
void ForEachInTreeChildrenFirst(B3DInst* root, Visit&& visit) {
  if (root == nullptr) return;
  B3DInst* o = root;
  for (B3DInst* c; (c = TreeFirstChild(o)) != nullptr;) o = c;
  for (;;) {
    // `o` has no unvisited children: its siblings' trees come next, then
    // its parent.
    B3DInst* next = nullptr;
    if (o != root) {
      const foundation::ListNode* n = o->link.next;
      if (n != nullptr && !foundation::ListHead::isEnd(n)) {
        next = reinterpret_cast<B3DInst*>(const_cast<foundation::ListNode*>(n));
        for (B3DInst* c; (c = TreeFirstChild(next)) != nullptr;) next = c;
      } else {
        next = o->parent;
      }
    }
    visit(o);
    if (next == nullptr) return;
    o = next;
  }
}

// The objects of the tree in walking order (parents first), taken before
// anything is done to them: for visitors that change the tree.
inline std::vector<B3DInst*> TreeObjects(B3DInst* root) {
  std::vector<B3DInst*> objects;
  ForEachInTree(root, [&objects](B3DInst* o) { objects.push_back(o); });
  return objects;
}

}  // namespace b3d
