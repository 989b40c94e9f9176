/*
 * Keeps the script language's arrays, which a value of type VARTYPE_ARRAY refers to by a heap
 * handle. The sign of an array's size tells its two states apart: below zero it is lazy, that many
 * INTEGER 0 elements without storage, and from zero up its elements are real. Access to a single
 * element goes through GetArrayElement, which gives a lazy array its storage, while counting,
 * removing and resizing only adjust a lazy array's numbers. Inserting, removing and sorting shift
 * element bits without touching reference counts, so each value must end up in exactly one live
 * slot.
 */
#include "script/array.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory.h"
#include "foundation/text_helpers.h"
#include "script/value_ops.h"

namespace script {
namespace {

// A full array gains this many slots at once, so a run of appends copies the elements once in
// eight inserts.
constexpr int32_t kInsertGrowth = 8;

ScriptValue* AllocElements(ScriptHeap& heap, int32_t count) {
  return static_cast<ScriptValue*>(VmAlloc(heap.stats, SEALLOCTYPE_ARRAYELEM,
                                           static_cast<size_t>(count) * kValueSize,
                                           foundation::kMemClear));
}

// The capacity must be the count the block was allocated with, not the array's size, because
// VmFree is told the bytes given back. The elements' own references are not released here.
void FreeElements(ScriptHeap& heap, ScriptValue* elements, int32_t capacity) {
  if (elements == nullptr) return;
  VmFree(heap.stats, SEALLOCTYPE_ARRAYELEM, static_cast<uint32_t>(capacity) * kValueSize, elements);
}

// Gives a lazy array its storage: every element INTEGER 0. False without
// memory, the array then stays lazy.
bool Materialise(ScriptHeap& heap, ScriptArray* a) {
  // Size 0 counts as having storage although elements may be null; the index check in
  // GetArrayElement then turns every index away.
  if (a->size >= 0) return true;
  const int32_t n = -a->size;
  ScriptValue* elements = AllocElements(heap, n);
  if (elements == nullptr) return false;
  for (int32_t i = 0; i < n; ++i) elements[i] = MakeInt(0);
  a->elements = elements;
  a->size = n;
  a->capacity = n;
  return true;
}

int32_t ElementCount(const ScriptArray* a) { return a->size < 0 ? -a->size : a->size; }

}  // namespace

ScriptArray* ValueArray(const ScriptHeap& heap, const ScriptValue* value) {
  if (value == nullptr || value->type != VARTYPE_ARRAY) return nullptr;
  return HeapArray(heap, value->payload());
}

// A count of 5 is handed on as -5, the lazy form, so even a large array costs no element storage
// until it is used. Without memory `value` keeps what it held.
void NewArray(ScriptHeap& heap, ScriptValue* value, int32_t n) {
  // A negative count has no sensible reading but "nothing": an empty array.
  ScriptArray* a = HeapNewArray(heap, 0, n > 0 ? -n : 0, 0);
  if (a == nullptr) return;
  ScriptValue fresh;
  fresh.setRaw(VARTYPE_ARRAY, a->handle);
  // This counts the reference that `fresh` holds, which the move then hands to `value`.
  HeapRetain(heap, VARTYPE_ARRAY, a->handle);
  MoveValue(heap, &fresh, value);
}

// Gives -1 for a value that is not an array, but 0 for an array value whose handle finds no
// record. Lazy arrays are counted without being given storage.
int32_t ArraySize(const ScriptHeap& heap, const ScriptValue* array) {
  if (array == nullptr || array->type != VARTYPE_ARRAY) return -1;
  const ScriptArray* a = HeapArray(heap, array->payload());
  return a != nullptr ? ElementCount(a) : 0;
}

// The pointer leads into the array's storage, so an insert, a resize or the removal of the last
// element can leave it dangling. The size is compared only after Materialise, when it can no
// longer be negative.
ScriptValue* GetArrayElement(ScriptHeap& heap, const ScriptValue* array, int32_t index) {
  ScriptArray* a = ValueArray(heap, array);
  if (a == nullptr || !Materialise(heap, a)) return nullptr;
  if (index < 0 || index >= a->size) return nullptr;
  return &a->elements[index];
}

ScriptValue* ArraySetValue(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                           const ScriptValue* value) {
  ScriptValue* element = GetArrayElement(heap, array, index);
  if (element != nullptr) CopyValue(heap, value, element);
  return element;
}

ScriptValue* ArraySetInt(ScriptHeap& heap, const ScriptValue* array, int32_t index, int32_t n) {
  const ScriptValue v = MakeInt(n);
  return ArraySetValue(heap, array, index, &v);
}

namespace {
// Stores a temporary value and releases the temporary.
ScriptValue* StoreTemporary(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                            ScriptValue* temp) {
  ScriptValue* element = GetArrayElement(heap, array, index);
  if (element != nullptr) MoveValue(heap, temp, element);
  // Released on both paths: when there is no such element, the temporary still holds what was made
  // for it.
  ReleaseValue(heap, temp);
  return element;
}
}  // namespace

ScriptValue* ArraySetString(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                            const char* text) {
  ScriptValue temp = MakeUndefined();
  SetValueCString(heap, &temp, text);
  return StoreTemporary(heap, array, index, &temp);
}

ScriptValue* ArraySetStringN(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                             const char* text, int32_t n) {
  ScriptValue temp = MakeUndefined();
  SetValueStringN(heap, &temp, text, n);
  return StoreTemporary(heap, array, index, &temp);
}

ScriptValue* ArraySetFloat(ScriptHeap& heap, const ScriptValue* array, int32_t index, double x) {
  ScriptValue temp = MakeUndefined();
  SetValueFloat(heap, &temp, x);
  return StoreTemporary(heap, array, index, &temp);
}

ScriptValue* ArraySetQuad(ScriptHeap& heap, const ScriptValue* array, int32_t index, uint32_t high,
                          uint32_t low) {
  ScriptValue temp = MakeUndefined();
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  SetValueQuad(heap, &temp, static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
  return StoreTemporary(heap, array, index, &temp);
}

// Gives 0 when stored and -1 when refused. A negative index means the end, and an index equal to
// the count is allowed, which also appends.
int ArrayInsert(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                const ScriptValue* value) {
  ScriptArray* a = ValueArray(heap, array);
  if (a == nullptr) return -1;
  const int32_t n = ElementCount(a);
  if (index < 0) index = n;
  if (index > n || n >= kMaxArrayElements) return -1;

  if (a->size < 0) {
    // Still lazy: one more zero element, then the value is stored into the
    // storage that this allocates.
    a->size = -(n + 1);
    a->capacity = n + 1;
    // All the other elements are zeros, so overwriting one of n + 1 zeros equals inserting between
    // them: size -3 becomes -4, then four real elements. The index is within range here, so null
    // means that the storage could not be had; the array is then still lazy and only its numbers
    // need restoring.
    if (ArraySetValue(heap, array, index, value) == nullptr) {
      a->size = -n;
      a->capacity = n;
      return -1;
    }
    return 0;
  }

  // The copy is taken first: `value` may be one of this array's elements.
  ScriptValue copy = MakeUndefined();
  CopyValue(heap, value, &copy);
  if (a->capacity < n + 1) {
    // The cap still leaves room for the new element, since n is below the maximum here.
    const int32_t capacity = std::min(a->capacity + kInsertGrowth, kMaxArrayElements);
    ScriptValue* elements = AllocElements(heap, capacity);
    if (elements == nullptr) {
      ReleaseValue(heap, &copy);
      return -1;
    }
    if (a->elements != nullptr) {
      // The two copies leave a gap at the index: inserting at 1 into three elements keeps 0 and
      // sends 1 and 2 to 2 and 3. The references move with the bits, so the old block is freed
      // without releasing its values.
      std::memcpy(elements, a->elements, static_cast<size_t>(index) * kValueSize);
      std::memcpy(elements + index + 1, a->elements + index,
                  static_cast<size_t>(n - index) * kValueSize);
    }
    FreeElements(heap, a->elements, a->capacity);
    a->elements = elements;
    a->capacity = capacity;
  } else {
    std::memmove(a->elements + index + 1, a->elements + index,
                 static_cast<size_t>(n - index) * kValueSize);
  }
  // The reference taken by `copy` passes to the array, so it is not released. The slot's old bits
  // were moved on and must not be released either.
  a->elements[index] = copy;
  a->size = n + 1;
  return 0;
}

int ArrayAppend(ScriptHeap& heap, const ScriptValue* value, const ScriptValue* array) {
  return ArrayInsert(heap, array, -1, value);
}

int ArrayRemoveAt(ScriptHeap& heap, const ScriptValue* array, int32_t index) {
  ScriptArray* a = ValueArray(heap, array);
  if (a == nullptr) return -1;
  const int32_t n = ElementCount(a);
  if (index < 0 || index >= n) return -1;
  if (a->size < 0) {
    // Every element of a lazy array is the same zero, so it does not matter which one goes. From
    // size -1 this reaches 0, the empty array without storage.
    a->size = -(n - 1);
    a->capacity = n - 1;
    return 0;
  }
  // The array is consistent before the removed value is released, since the
  // release may free records that refer to this array.
  ScriptValue removed = a->elements[index];
  std::memmove(a->elements + index, a->elements + index + 1,
               static_cast<size_t>(n - index - 1) * kValueSize);
  // After the shift the last slot repeats bits that now belong to its neighbour, or to `removed`,
  // so it is blanked rather than released.
  a->elements[n - 1] = MakeUndefined();
  a->size = n - 1;
  if (a->size == 0) {
    FreeElements(heap, a->elements, a->capacity);
    a->elements = nullptr;
    a->capacity = 0;
  }
  ReleaseValue(heap, &removed);
  return 0;
}

// Gives the new count, or -1 with the array unchanged. A real array gets a block of exactly n
// elements, which drops any spare capacity unless the size is already n.
int32_t ArrayResize(ScriptHeap& heap, const ScriptValue* array, int32_t n) {
  ScriptArray* a = ValueArray(heap, array);
  if (a == nullptr || n < 0 || n > kMaxArrayElements) return -1;
  if (a->size < 0) {
    a->size = -n;
    a->capacity = n;
    return n;
  }
  if (n == a->size) return n;

  ScriptValue* old = a->elements;
  const int32_t oldSize = a->size;
  const int32_t oldCapacity = a->capacity;
  ScriptValue* elements = nullptr;
  if (n > 0) {
    elements = AllocElements(heap, n);
    if (elements == nullptr) return -1;
    const int32_t kept = std::min(oldSize, n);
    if (kept > 0) std::memcpy(elements, old, static_cast<size_t>(kept) * kValueSize);
    for (int32_t i = kept; i < n; ++i) elements[i] = MakeInt(0);
  }
  a->elements = elements;
  a->size = n;
  a->capacity = n;
  // Only the cut-off values are released, as the kept ones moved to the new block: going from 5 to
  // 3 releases old[3] and old[4]. It waits until the array has its new storage, because a release
  // may reach this array again.
  for (int32_t i = n; i < oldSize; ++i) ReleaseValue(heap, &old[i]);
  FreeElements(heap, old, oldCapacity);
  return n;
}

namespace {

struct SortItem {
  int32_t number;
  const char* text;
  ScriptValue data;
};

// The arrays' storage for a sort of first..last, or false when the sort
// must not run.
bool SortRange(ScriptHeap& heap, int32_t first, const ScriptValue* data, const ScriptValue* key,
               int32_t last, ScriptArray*& d, ScriptArray*& k) {
  d = ValueArray(heap, data);
  k = ValueArray(heap, key);
  // A lazy array has no elements and is refused here without loss: equal keys would change no
  // order, and equal data would look the same in any order.
  if (d == nullptr || k == nullptr || d->elements == nullptr || k->elements == nullptr) {
    return false;
  }
  // `last` is inclusive, so a range of one element is refused as already sorted.
  return first >= 0 && first < last && last < d->size && last < k->size;
}

// Reorders only the data; the keys stay where they are unless both are the same array. Without
// memory for the items the order is left as it was.
template <typename Less>
void SortBy(ScriptHeap& heap, int32_t first, ScriptArray* d, ScriptArray* k, int32_t last,
            bool byName, Less less) {
  const size_t count = static_cast<size_t>(last - first) + 1;
  auto* items = static_cast<SortItem*>(foundation::MemAlloc(count * sizeof(SortItem), 0));
  if (items == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const ScriptValue* keyValue = &k->elements[first + static_cast<int32_t>(i)];
    items[i].number = GetValueInt(keyValue);
    items[i].text = nullptr;
    if (byName) {
      items[i].text = GetValueString(heap, keyValue);
      if (items[i].text == nullptr) items[i].text = EmptyText();
    }
  }
  // The data values are moved out and back, so no count changes; taken
  // after the keys, which may live in the same array.
  for (size_t i = 0; i < count; ++i) items[i].data = d->elements[first + static_cast<int32_t>(i)];
  // Stable, so equal keys keep their data in the order it had: keys 2, 1, 2 over data A, B, C give
  // B, A, C ascending and A, C, B descending. Both directions need a strict comparison for this,
  // not a negated one.
  std::stable_sort(items, items + count, less);
  for (size_t i = 0; i < count; ++i) d->elements[first + static_cast<int32_t>(i)] = items[i].data;
  foundation::MemFree(items);
}

}  // namespace

void QSortArrayByInt(ScriptHeap& heap, int32_t first, const ScriptValue* data,
                     const ScriptValue* key, int32_t last, int descending) {
  ScriptArray* d;
  ScriptArray* k;
  if (!SortRange(heap, first, data, key, last, d, k)) return;
  if (descending != 0) {
    SortBy(heap, first, d, k, last, false,
           [](const SortItem& x, const SortItem& y) { return x.number > y.number; });
  } else {
    SortBy(heap, first, d, k, last, false,
           [](const SortItem& x, const SortItem& y) { return x.number < y.number; });
  }
}

// Case is ignored, so names that differ only in case count as equal and keep their order. A key
// without text sorts as EmptyText().
void QSortArrayByName(ScriptHeap& heap, int32_t first, const ScriptValue* data,
                      const ScriptValue* key, int32_t last, int descending) {
  ScriptArray* d;
  ScriptArray* k;
  if (!SortRange(heap, first, data, key, last, d, k)) return;
  if (descending != 0) {
    SortBy(heap, first, d, k, last, true, [](const SortItem& x, const SortItem& y) {
      return foundation::CompareNoCase(x.text, y.text) > 0;
    });
  } else {
    SortBy(heap, first, d, k, last, true, [](const SortItem& x, const SortItem& y) {
      return foundation::CompareNoCase(x.text, y.text) < 0;
    });
  }
}

}  // namespace script
