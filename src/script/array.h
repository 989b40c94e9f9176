#pragma once
// Script arrays: reference-counted vectors of values with lazy storage. A
// new array of n elements allocates nothing until an element is touched;
// until then every element reads as INTEGER 0 and the record's size is -n.
// Every operation takes an ARRAY value and gives its failure result for any
// other value or an ARRAY without record.
//
// Element pointers (GetArrayElement) stay valid until the array's size or
// storage next changes (insert, remove, resize, release).

#include <cstdint>

#include "script/heap.h"
#include "script/value.h"

namespace script {

// The array an ARRAY value names, nullptr for any other value.
ScriptArray* ValueArray(const ScriptHeap& heap, const ScriptValue* value);

// Releases the value's content and makes it a new array of n elements with
// lazy storage; a negative n gives an empty array. Without memory (or for
// n above kMaxArrayElements) nothing happens.
void NewArray(ScriptHeap& heap, ScriptValue* value, int32_t n);

// Elements of an array value; -1 for a value that is not an ARRAY, 0 for
// an ARRAY without record.
int32_t ArraySize(const ScriptHeap& heap, const ScriptValue* array);

// The element at `index`, allocating lazy storage first; nullptr for an
// index outside the array, a non-array, or when memory runs out (the array
// then stays lazy).
ScriptValue* GetArrayElement(ScriptHeap& heap, const ScriptValue* array, int32_t index);

// Stores a copy of `value` at `index`; returns the element, or nullptr (no
// change) outside the array or without memory.
ScriptValue* ArraySetValue(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                           const ScriptValue* value);
ScriptValue* ArraySetInt(ScriptHeap& heap, const ScriptValue* array, int32_t index, int32_t n);
ScriptValue* ArraySetString(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                            const char* text);
ScriptValue* ArraySetStringN(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                             const char* text, int32_t n);
ScriptValue* ArraySetFloat(ScriptHeap& heap, const ScriptValue* array, int32_t index, double x);
ScriptValue* ArraySetQuad(ScriptHeap& heap, const ScriptValue* array, int32_t index, uint32_t high,
                          uint32_t low);

// Inserts a copy of `value` before `index` (a negative index appends): 0,
// or -1 for an index above the size or without memory (array unchanged).
// Full storage grows by 8 elements.
int ArrayInsert(ScriptHeap& heap, const ScriptValue* array, int32_t index,
                const ScriptValue* value);
int ArrayAppend(ScriptHeap& heap, const ScriptValue* value, const ScriptValue* array);
// Removes the element at `index`: 0, or -1 outside the array. Removing the
// last element frees the storage.
int ArrayRemoveAt(ScriptHeap& heap, const ScriptValue* array, int32_t index);
// Gives the array exactly n elements (new ones INTEGER 0, dropped ones
// released): n, or -1 for n < 0, a non-array or without memory.
int32_t ArrayResize(ScriptHeap& heap, const ScriptValue* array, int32_t n);

// Sorts data[first..last] (inclusive) by the INTEGER payloads, or the texts
// compared without regard to case, of key[first..last]; descending when
// `descending` is not 0. Nothing happens unless both arrays have storage,
// first < last and both ranges lie inside both arrays. The key array is
// not changed (unless it is the data array).
void QSortArrayByInt(ScriptHeap& heap, int32_t first, const ScriptValue* data,
                     const ScriptValue* key, int32_t last, int descending);
void QSortArrayByName(ScriptHeap& heap, int32_t first, const ScriptValue* data,
                      const ScriptValue* key, int32_t last, int descending);

}  // namespace script
