/*
 * Implements the script-callable functions for arrays, tables, arithmetic, fixed-point matrices,
 * position ranges, regular expressions, XML and expressions. A native reads its arguments from the
 * SeCall, checks their number and, where it matters, their types, lets the heap or foundation
 * helpers do the work, and answers the calling task through se::Int, se::Text, se::Give or
 * ReturnCopy. InstallSeDataNatives enters them in the dispatch table. Values live in the machine's
 * heap, so a value built here must be given to the task or released on every path. Compiled
 * regular expressions stay in the machine's regexes table between calls and carry the groups of
 * their last match, which ties a substitution to the search before it.
 */
#include "script/se_data_natives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/random.h"
#include "foundation/regex.h"
#include "foundation/xml.h"
#include "script/array.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/expr.h"
#include "script/range.h"
#include "script/se_common.h"
#include "script/table.h"
#include "script/task.h"
#include "script/textdb.h"
#include "script/value_ops.h"
#include "script/value_xml.h"
#include "script/vm.h"

namespace script {
namespace {

using foundation::Wrap32;

// --- Arguments and results ---------------------------------------------------

ScriptHeap& Heap(const SeCall& c) { return c.vm->heap; }
// Unsigned, unlike se::Argc, so it compares directly with the size_t indexes used here.
size_t Argc(const SeCall& c) { return c.args.size(); }
// Does not check the index: a native has to test Argc before it reads an argument. The pointer
// leads into the call's own argument list.
const ScriptValue* Arg(const SeCall& c, size_t i) { return &c.args[i]; }
// An integer argument: the payload, whatever the type.
int32_t IntArg(const SeCall& c, size_t i) { return c.args[i].asInt(); }
// For natives that insist on a real INTEGER; IntArg alone would accept the payload of a string or
// an array as a number.
bool IsInt(const SeCall& c, size_t i) { return c.args[i].type == VARTYPE_INTEGER; }
// The text of a STRING or DSTRING argument, nullptr for anything else.
const char* TextArg(const SeCall& c, size_t i) { return GetValueString(Heap(c), Arg(c, i)); }

// Answers go through se::Int, se::Text and se::Give (a value the native
// built); a native that cannot do its work answers 0, and one that hands
// back a value it does not own gives the task a copy.
int Fail(const SeCall& c) { return se::Int(c, 0); }
int ReturnCopy(const SeCall& c, const ScriptValue* value) {
  ReturnValueToTask(c.task, c.vm, value);
  return 1;
}

// A new array of n elements in `out`; false without memory.
bool MakeArray(ScriptHeap& heap, ScriptValue& out, int32_t n) {
  // Callers pass an uninitialized value, so it is made UNDEFINED before the heap functions see it.
  // NewArray's outcome is judged by looking the array up afterwards.
  out = MakeUndefined();
  NewArray(heap, &out, n);
  if (ValueArray(heap, &out) != nullptr) return true;
  ReleaseValue(heap, &out);
  return false;
}

// Builds an array from plain numbers and answers with it. If an element cannot be stored, the
// half-filled array is released and the task gets 0 instead.
int ReturnIntArray(const SeCall& c, std::span<const int32_t> numbers) {
  ScriptHeap& heap = Heap(c);
  ScriptValue out;
  if (!MakeArray(heap, out, static_cast<int32_t>(numbers.size()))) return Fail(c);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (ArraySetInt(heap, &out, static_cast<int32_t>(i), numbers[i]) == nullptr) {
      ReleaseValue(heap, &out);
      return Fail(c);
    }
  }
  return se::Give(c, &out);
}

// Element `index` without allocating lazy storage (a lazy element reads
// INTEGER 0); nullptr outside the array or for a value that is not one.
const ScriptValue* PeekElement(const ScriptHeap& heap, const ScriptValue* array, int32_t index) {
  // Static, because the caller receives a pointer to it that has to outlive this call.
  static const ScriptValue kZero = MakeInt(0);
  const ScriptArray* a = ValueArray(heap, array);
  if (a == nullptr || index < 0) return nullptr;
  // A negative size marks a lazy array, whose element count is the size negated and which has no
  // storage yet. With size -5, index 4 reads as zero and index 5 is outside.
  if (a->size < 0) return index < -a->size ? &kZero : nullptr;
  return index < a->size && a->elements != nullptr ? &a->elements[index] : nullptr;
}

// The payloads of an array's first three elements; false when one is
// missing.
bool ReadTriple(const ScriptHeap& heap, const ScriptValue* array, int32_t out[3]) {
  // Works on the payloads whatever the element types, and ignores elements after the third. On
  // failure `out` may be partly filled, so callers use it only after true.
  for (int32_t i = 0; i < 3; ++i) {
    const ScriptValue* e = PeekElement(heap, array, i);
    if (e == nullptr) return false;
    out[i] = e->asInt();
  }
  return true;
}

// --- Arrays ------------------------------------------------------------------

int ArrayAlloc(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  ScriptValue out;
  // A negative size gives an empty array.
  if (!MakeArray(Heap(c), out, IntArg(c, 0))) return Fail(c);
  return se::Give(c, &out);
}

int ArraySizeNative(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  return se::Int(c, ArraySize(Heap(c), Arg(c, 0)));
}

int ArrayRead(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  // Reading an element allocates lazy storage, as the element-read opcode
  // does, so that the array looks the same whichever path read it.
  const ScriptValue* e = GetArrayElement(Heap(c), Arg(c, 0), IntArg(c, 1));
  return e != nullptr ? ReturnCopy(c, e) : Fail(c);
}

int ArrayWrite(SeCall& c) {
  if (Argc(c) < 3) return Fail(c);
  ArraySetValue(Heap(c), Arg(c, 0), IntArg(c, 1), Arg(c, 2));
  // The answer is 0 whether or not the element was written, so a script cannot learn from it if
  // the index was valid. The other array natives that change an array in place answer the same
  // way.
  return Fail(c);
}

int ArrayInsertNative(SeCall& c) {
  if (Argc(c) < 3) return Fail(c);
  ArrayInsert(Heap(c), Arg(c, 0), IntArg(c, 1), Arg(c, 2));
  return Fail(c);
}

int ArrayAppendNative(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  // The helper gets the arguments in swapped order: the script passes the value first and the
  // array second, while insert, remove and resize take the array first.
  ArrayAppend(Heap(c), Arg(c, 1), Arg(c, 0));
  return Fail(c);
}

int ArrayRemove(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  ArrayRemoveAt(Heap(c), Arg(c, 0), IntArg(c, 1));
  return Fail(c);
}

int ArrayResizeNative(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  ArrayResize(Heap(c), Arg(c, 0), IntArg(c, 1));
  return Fail(c);
}

int ArrayCopy(SeCall& c) {
  // Arguments are the destination array, its start index, the source array, its start index and
  // the end index in the source, which is exclusive.
  if (Argc(c) < 5) return Fail(c);
  ScriptHeap& heap = Heap(c);
  const ScriptValue* dest = Arg(c, 0);
  const ScriptValue* source = Arg(c, 2);
  const int32_t destSize = ArraySize(heap, dest);
  const int32_t sourceSize = ArraySize(heap, source);
  int32_t to = IntArg(c, 1);
  int32_t from = IntArg(c, 3);
  int32_t end = IntArg(c, 4);
  // Negative starts name no element: nothing is copied.
  if (destSize < 0 || sourceSize < 0 || to < 0 || from < 0) return Fail(c);
  // A negative or too large end means up to the end of the source. With 5 source elements, from 1
  // and end -1, elements 1 to 4 are copied.
  if (end < 0 || end > sourceSize) end = sourceSize;
  // One element at a time, in order, as overlapping copies within one
  // array have always behaved.
  for (; from < end && to < destSize; ++from, ++to) {
    // Within one array holding 1, 2, 3, 4, a copy with from 0, to 1 and end 3 reads elements it
    // has just written and leaves 1, 1, 1, 1. When an element cannot be read or stored the loop
    // stops, and what was copied before stays.
    const ScriptValue* e = GetArrayElement(heap, source, from);
    if (e == nullptr || ArraySetValue(heap, dest, to, e) == nullptr) break;
  }
  return Fail(c);
}

// A new array of elements [start, end) of `array`.
int SubClone(SeCall& c, const ScriptValue* array, int32_t start, int32_t end) {
  // The callers have already made sure that `array` is an array and that start and end lie inside
  // it; the lookup below is used without a null test.
  ScriptHeap& heap = Heap(c);
  ScriptValue out;
  if (!MakeArray(heap, out, end - start)) return Fail(c);
  const ScriptArray* source = ValueArray(heap, array);
  // A lazy source gives a lazy clone: its elements are all INTEGER 0.
  if (source->size >= 0) {
    // For a lazy source this loop is skipped, since the new array already reads as zeros.
    // Otherwise index i of the source lands at i - start, so a clone of elements 2 to 4 is
    // numbered 0 to 2.
    for (int32_t i = start; i < end; ++i) {
      const ScriptValue* e = PeekElement(heap, array, i);
      if (e == nullptr || ArraySetValue(heap, &out, i - start, e) == nullptr) {
        ReleaseValue(heap, &out);
        return Fail(c);
      }
    }
  }
  return se::Give(c, &out);
}

int ArrayClone(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  const int32_t size = ArraySize(Heap(c), Arg(c, 0));
  // Tested before cloning because SubClone relies on it. An empty array passes and gives an empty
  // clone.
  if (ValueArray(Heap(c), Arg(c, 0)) == nullptr) return Fail(c);
  return SubClone(c, Arg(c, 0), 0, size);
}

int ArraySubClone(SeCall& c) {
  if (Argc(c) < 3) return Fail(c);
  if (ValueArray(Heap(c), Arg(c, 0)) == nullptr) return Fail(c);
  const int32_t size = ArraySize(Heap(c), Arg(c, 0));
  const int32_t start = IntArg(c, 1);
  int32_t end = IntArg(c, 2);
  if (end < 0 || end > size) end = size;
  // An empty range answers 0, not an empty array, in contrast to a full clone. With 5 elements,
  // start 2 and end -1 give three elements, while start 5 gives 0.
  if (start < 0 || end <= start) return Fail(c);
  return SubClone(c, Arg(c, 0), start, end);
}

// One body serves both sorts. The sort function is a template argument, so that each instantiation
// has the plain signature the native table needs.
template <void (*Sort)(ScriptHeap&, int32_t, const ScriptValue*, const ScriptValue*, int32_t,
                       int)>
int QSortNative(SeCall& c) {
  // The two numbers must be of type INTEGER here; the payload of another type is not accepted as
  // it is in the array natives above.
  if (Argc(c) < 4 || !IsInt(c, 2) || !IsInt(c, 3)) return Fail(c);
  // Without a fifth argument, or with 0, the order is ascending; a nonzero payload is reduced to
  // 1.
  const int descending = Argc(c) >= 5 && IntArg(c, 4) != 0 ? 1 : 0;
  // The sort itself checks both ranges against both arrays.
  Sort(Heap(c), IntArg(c, 2), Arg(c, 0), Arg(c, 1), IntArg(c, 3), descending);
  return Fail(c);
}

// --- Tables ------------------------------------------------------------------

int TableAlloc(SeCall& c) {
  ScriptValue out = MakeUndefined();
  NewTable(Heap(c), &out);
  // The lookup tells whether the table really exists; without this test the script could receive a
  // value that is no table.
  if (ValueTable(Heap(c), &out) == nullptr) {
    ReleaseValue(Heap(c), &out);
    return Fail(c);
  }
  return se::Give(c, &out);
}

int TableSizeNative(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  return se::Int(c, TableSize(Heap(c), Arg(c, 0)));
}

int TableAddNative(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  // With only two arguments the key is stored as its own value too, which lets a table serve as a
  // set.
  const ScriptValue* value = Argc(c) >= 3 ? Arg(c, 2) : Arg(c, 1);
  return se::Int(c, TableAdd(Heap(c), Arg(c, 0), Arg(c, 1), value));
}

int TableNew(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  return se::Int(c, TableNewKey(Heap(c), Arg(c, 0), Arg(c, 1)));
}

int TableFindNative(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  const ScriptValue* v = TableFind(Heap(c), Arg(c, 0), Arg(c, 1));
  // A missing key answers 0, exactly as a stored INTEGER 0 would; the exists native is the one
  // that tells the two apart.
  return v != nullptr ? ReturnCopy(c, v) : Fail(c);
}

int TableExistsNative(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  return se::Int(c, TableExists(Heap(c), Arg(c, 0), Arg(c, 1)) ? 1 : 0);
}

int TableNextNative(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  const ScriptValue* after = nullptr;
  // A second argument that counts as false is treated as no key, the same as leaving it out. A
  // script can therefore begin a walk with 0 and pass each key it gets back in; the answer 0 marks
  // the end.
  if (Argc(c) >= 2 && !IsValueFalse(Heap(c), Arg(c, 1))) after = Arg(c, 1);
  const ScriptValue* key = TableNext(Heap(c), Arg(c, 0), after);
  return key != nullptr ? ReturnCopy(c, key) : Fail(c);
}

int TableRemoveNative(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  ScriptHeap& heap = Heap(c);
  const ScriptValue* stored = TableFind(heap, Arg(c, 0), Arg(c, 1));
  if (stored == nullptr) return Fail(c);
  // `stored` points into the table, so the value is copied out before the entry is removed and the
  // copy is then given to the task. Removing first would leave nothing valid to answer with.
  ScriptValue value = MakeUndefined();
  CopyValue(heap, stored, &value);
  TableRemove(heap, Arg(c, 0), Arg(c, 1));
  return se::Give(c, &value);
}

// A new array of every key (or value) in iteration order.
template <bool kKeys>
int TableList(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  ScriptHeap& heap = Heap(c);
  const ScriptTable* table = ValueTable(heap, Arg(c, 0));
  if (table == nullptr) return Fail(c);
  ScriptValue out;
  // Sized by the entry count so that every entry met in the walk has a slot. An empty table gives
  // an empty array, while a value that is no table gives 0.
  if (!MakeArray(heap, out, table->entryCount)) return Fail(c);
  int32_t i = 0;
  // Called before the walk, because the loops below follow the buckets and next links directly
  // instead of going through TableNext.
  TableLinkChains(table);
  // The null test covers a table that has no bucket array. Both instantiations walk in the same
  // order, so element i of the key list and element i of the value list belong together as long as
  // the table is not changed in between.
  for (uint32_t b = 0; table->buckets != nullptr && b < table->bucketCount; ++b) {
    for (const TableEntry* e = table->buckets[b]; e != nullptr; e = e->next) {
      if (ArraySetValue(heap, &out, i++, kKeys ? &e->key : &e->value) == nullptr) {
        ReleaseValue(heap, &out);
        return Fail(c);
      }
    }
  }
  return se::Give(c, &out);
}

int TableFreeNative(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  FreeTable(Heap(c), Arg(c, 0));
  return Fail(c);
}

// --- Mathematics -------------------------------------------------------------

// A double result back to an integer; NaN and infinities (a zero divisor,
// the logarithm of 0) give 0.
int32_t DoubleResult(double x) { return std::isfinite(x) ? foundation::TruncToInt32(x) : 0; }

// 128-bit integers are a compiler extension, and __extension__ keeps pedantic builds from warning
// about them.
__extension__ typedef __int128 Int128;

// Straight line through (x0, y0) and (x1, y1), held at y0 and y1 outside the span. It is computed
// from the middle of the span outwards: for 0..10 mapped to 0..100 and x = 3, mid is 50 and q is
// 100 * (6 - 10) / 20 = -20, giving 30.
int32_t LinFunc(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t x) {
  const int64_t mid = (int64_t{y0} + y1) / 2;
  // A span without width has no slope; the mean of both y values is returned, which also keeps a
  // zero out of the divisor.
  if (x0 == x1) return Wrap32(mid);
  // If x0 is greater than x1, one of these two tests holds for any x, so beyond them dx is
  // positive.
  if (x <= x0) return y0;
  if (x >= x1) return y1;
  // Differences of 33 bits times differences of 34 bits: 128-bit products,
  // so that no span of the 32-bit range overflows or divides by 0.
  const Int128 dy = int64_t{y1} - y0;
  const int64_t dx = int64_t{x1} - x0;
  Int128 q;
  // The second form doubles numerator and divisor to keep the half of an odd x0 + x1. For 0..5
  // mapped to 0..100 and x = 2 it gives 100 * (4 - 5) / 10 + 50 = 40. The first form, for large x,
  // rounds the centre to a whole number instead.
  if (x > 0x10000) {
    q = dy * (int64_t{x} - (int64_t{x1} + x0) / 2) / dx;
  } else {
    q = dy * (2 * int64_t{x} - x0 - x1) / (2 * dx);
  }
  return Wrap32(static_cast<int64_t>(q + mid));
}

int LinFuncNative(SeCall& c) {
  if (Argc(c) != 5) return Fail(c);
  return se::Int(c, LinFunc(IntArg(c, 0), IntArg(c, 1), IntArg(c, 2), IntArg(c, 3), IntArg(c, 4)));
}

int LinFuncSum(SeCall& c) {
  if (Argc(c) != 6) return Fail(c);
  // Sums the line over the whole numbers xa to xb, both included, as first plus last value times
  // count divided by 2. For 0..10 mapped to 0..100, xa = 1 and xb = 4, that is (10 + 40) * 4 / 2 =
  // 100, the same as 10 + 20 + 30 + 40. The formula takes the values in between to lie on one
  // straight line.
  const int32_t x0 = IntArg(c, 0), x1 = IntArg(c, 1), y0 = IntArg(c, 2), y1 = IntArg(c, 3);
  const int32_t xa = IntArg(c, 4), xb = IntArg(c, 5);
  const int64_t sum = int64_t{LinFunc(x0, x1, y0, y1, xa)} + LinFunc(x0, x1, y0, y1, xb);
  const int64_t count = int64_t{xb} - xa + 1;
  // |sum| <= 2^32 and |count| <= 2^32 + 1: the product needs up to 65 bits.
  const __int128 half = static_cast<__int128>(sum) * count / 2;
  // Keeps the low 32 bits. The steps go through unsigned types, so the narrowing wraps instead of
  // depending on the size of the result.
  return se::Int(c, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(half))));
}

int LogFunc(SeCall& c) {
  if (Argc(c) != 5) return Fail(c);
  // Here x is the first argument, whereas the linear function takes it last.
  const double x = IntArg(c, 0), x0 = IntArg(c, 1), x1 = IntArg(c, 2);
  const double y0 = IntArg(c, 3), y1 = IntArg(c, 4);
  double clamped = x;
  if (clamped < x0) clamped = x0;
  if (clamped > x1) clamped = x1;
  // Interpolates by the logarithm of x: with x0 = 1 and x1 = 100, x = 10 lies half way between y0
  // and y1. If x0 equals x1, or is 0, the quotient is not a finite number and DoubleResult turns
  // it into 0.
  return se::Int(c, DoubleResult(y0 + (y1 - y0) * std::log(clamped / x0) / std::log(x1 / x0)));
}

int CubicPoly(SeCall& c) {
  if (Argc(c) != 7) return Fail(c);
  const double center = IntArg(c, 0), y0 = IntArg(c, 1), r = IntArg(c, 2), dy = IntArg(c, 3);
  const double denominator = IntArg(c, 4), numerator = IntArg(c, 5), x = IntArg(c, 6);
  const double s = numerator / denominator;
  // The curve is y0 + s*h + k*h^3, with slope s at the centre. k is chosen so that the rise at
  // distance r is exactly dy: with s = 1, r = 10 and dy = 30, k is 20 / 1000 = 0.02, and h = 10
  // gives 10 * (1 + 2) = 30. A zero r or denominator ends as 0 through DoubleResult.
  const double k = (dy - s * r) / (r * r * r);
  double h = x - center;
  // The distance is limited to the size of the centre itself, so for a centre of 100 the curve
  // covers x from 0 to 200 and x = 250 counts as 200.
  if (h < -center) h = -center;
  if (h > center) h = center;
  return se::Int(c, DoubleResult(y0 + h * (s + k * h * h)));
}

// Euclid on the magnitudes: gcd(a, 0) = |a|, gcd(0, 0) = 0.
uint32_t Gcd(int32_t a, int32_t b) {
  // The sign is removed in unsigned arithmetic, because the magnitude of the smallest 32-bit
  // integer does not fit a signed one.
  uint32_t x = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  uint32_t y = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  while (y != 0) {
    const uint32_t t = x % y;
    x = y;
    y = t;
  }
  return x;
}

int Ggt(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  return se::Int(c, static_cast<int32_t>(Gcd(IntArg(c, 0), IntArg(c, 1))));
}

int Kgv(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  // Widened before std::abs for the same reason as in Gcd: the smallest integer has no positive
  // 32-bit counterpart.
  const int64_t a = std::abs(int64_t{IntArg(c, 0)});
  const int64_t b = std::abs(int64_t{IntArg(c, 1)});
  const uint32_t g = Gcd(IntArg(c, 0), IntArg(c, 1));
  // Only two zeros have the gcd 0, so this test protects the division. A single zero passes and
  // gives 0.
  if (g == 0) return Fail(c);
  // Dividing first keeps the intermediate small, and the product of two magnitudes up to 2^31 fits
  // 64 bits. For 4 and 6 it is 4 / 2 * 6 = 12.
  return se::Int(c, Wrap32(a / g * b));
}

// Takes 64-bit parts because callers pass differences of two 32-bit numbers, and squares them as
// doubles, where they cannot overflow. The root is cut to an integer: 3, 4, 12 gives 13.
int32_t Length3(int64_t x, int64_t y, int64_t z) {
  const double dx = static_cast<double>(x), dy = static_cast<double>(y),
               dz = static_cast<double>(z);
  return foundation::TruncToInt32(std::sqrt(dx * dx + dy * dy + dz * dz));
}

int Distance3(SeCall& c) {
  if (Argc(c) != 3) return Fail(c);
  return se::Int(c, Length3(IntArg(c, 0), IntArg(c, 1), IntArg(c, 2)));
}

int DistanceA3(SeCall& c) {
  if (Argc(c) != 4) return Fail(c);
  int32_t a[3];
  if (!ReadTriple(Heap(c), Arg(c, 0), a)) return Fail(c);
  // Each coordinate is widened before the subtraction; a difference of two 32-bit numbers can need
  // 33 bits.
  return se::Int(c, Length3(int64_t{a[0]} - IntArg(c, 1), int64_t{a[1]} - IntArg(c, 2),
                            int64_t{a[2]} - IntArg(c, 3)));
}

int DistanceAA(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  int32_t a[3], b[3];
  if (!ReadTriple(Heap(c), Arg(c, 0), a) || !ReadTriple(Heap(c), Arg(c, 1), b)) return Fail(c);
  return se::Int(c, Length3(int64_t{a[0]} - b[0], int64_t{a[1]} - b[1], int64_t{a[2]} - b[2]));
}

int MulFix(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  return se::Int(c, foundation::FixMul(IntArg(c, 0), IntArg(c, 1)));
}

int DivFix(SeCall& c) {
  if (Argc(c) != 2 || IntArg(c, 1) == 0) return Fail(c);
  // The dividend is scaled by 0x10000 first so that the quotient is again 16.16 fixed point:
  // 0x10000 (1.0) by 0x20000 (2.0) gives 0x8000 (0.5). A zero divisor has already answered 0.
  return se::Int(c, Wrap32(int64_t{IntArg(c, 0)} * 0x10000 / IntArg(c, 1)));
}

int MulDivFix(SeCall& c) {
  if (Argc(c) != 3 || IntArg(c, 2) == 0) return Fail(c);
  // The full product is kept in 64 bits before the division, so it may exceed 32 bits on the way.
  // The scales of the second and third argument cancel, so plain integers work as well: 7, 10, 4
  // gives 17.
  return se::Int(c, Wrap32(int64_t{IntArg(c, 0)} * IntArg(c, 1) / IntArg(c, 2)));
}

int Sqrt(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  const int32_t n = IntArg(c, 0);
  // A negative number has no root.
  return se::Int(c,
                 n > 0 ? static_cast<int32_t>(foundation::IntSqrt(static_cast<uint32_t>(n))) : 0);
}

int RandomNative(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  return se::Int(c, foundation::Random(IntArg(c, 0)));
}

int RandomLowNorm(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  const int32_t n = IntArg(c, 0);
  const int32_t k = IntArg(c, 1);
  // The mean of no values is undefined.
  if (k <= 0) return Fail(c);
  // Beyond a few thousand values the mean no longer moves; a count of two
  // billion would only stall the frame.
  const int32_t draws = k < kMaxLowNormDraws ? k : kMaxLowNormDraws;
  // 64 bits wide, since the sum of many draws can leave the 32-bit range although their mean does
  // not.
  int64_t sum = 0;
  for (int32_t i = 0; i < draws; ++i) sum += foundation::Random(n);
  int64_t m = sum / draws;
  const int64_t h = n / 2;
  // Folds a mean below the middle to the other side, then doubles its distance from the middle.
  // With n = 100, a mean of 40 becomes 60 and the answer is (60 - 50) * 2 = 20; a mean of 50
  // answers 0.
  if (m < h) m = 2 * h - m;
  return se::Int(c, Wrap32((m - h) * 2));
}

// --- Directions and matrices -------------------------------------------------

using foundation::FixMul;
using foundation::Matrix3;
using foundation::Vector3;

// Scaled to length 0x10000 in double precision; a zero vector stays.
Vector3 ScaleToUnit(const Vector3& v) {
  const double x = v.x, y = v.y, z = v.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  // Avoids the division by zero below. As an example of the scaling, (3, 0, 4) has length 5 and
  // becomes (39321, 0, 52428).
  if (length == 0.0) return v;
  const double f = 65536.0 / length;
  return {foundation::TruncToInt32(x * f), foundation::TruncToInt32(y * f),
          foundation::TruncToInt32(z * f)};
}

// Cross product in 16.16 fixed point: each FixMul brings its product back to that scale. The
// subtraction runs in 64 bits and is then wrapped.
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {Wrap32(int64_t{FixMul(a.y, b.z)} - FixMul(a.z, b.y)),
          Wrap32(int64_t{FixMul(a.z, b.x)} - FixMul(a.x, b.z)),
          Wrap32(int64_t{FixMul(a.x, b.y)} - FixMul(a.y, b.x))};
}

// Turns an offset given relative to a flight direction into the axes that direction is given in.
// Arguments 0 to 2 are the direction, of any length but not zero, and 3 to 5 the offset along
// right, up and forward. For the direction (0, 0, 5) the axes come out as the coordinate axes and
// the offset is returned unchanged.
int CalcGalaxyEscortOffset(SeCall& c) {
  if (Argc(c) != 6) return Fail(c);
  for (size_t i = 0; i < 6; ++i) {
    if (!IsInt(c, i)) return Fail(c);
  }
  const Vector3 raw{IntArg(c, 0), IntArg(c, 1), IntArg(c, 2)};
  if (raw.x == 0 && raw.y == 0 && raw.z == 0) return Fail(c);
  const Vector3 d = ScaleToUnit(raw);
  // 0xF333 is about 0.95, so this applies within roughly 18 degrees of the vertical. There the
  // cross product with the usual up vector would be close to zero and give no reliable right axis.
  Vector3 up{0, 0x10000, 0};
  // up . d is d.y itself; a nearly vertical direction takes another up.
  if (std::abs(int64_t{FixMul(up.y, d.y)}) > 0xF333) up = {0, 0, -0x10000};
  const Vector3 right = ScaleToUnit(Cross(up, d));
  // Built from the other two axes, so it is perpendicular to both, unlike the provisional up
  // vector.
  const Vector3 u = ScaleToUnit(Cross(d, right));
  const int32_t ox = IntArg(c, 3), oy = IntArg(c, 4), oz = IntArg(c, 5);
  // One output coordinate: the offset's three parts, each multiplied by that same coordinate of
  // the right, up and forward axis, and added up in 64 bits.
  auto component = [&](int32_t r, int32_t v, int32_t w) {
    return Wrap32(int64_t{FixMul(ox, r)} + FixMul(oy, v) + FixMul(oz, w));
  };
  const int32_t result[3] = {component(right.x, u.x, d.x), component(right.y, u.y, d.y),
                             component(right.z, u.z, d.z)};
  return ReturnIntArray(c, result);
}

// A matrix argument: three row arrays of three elements (their payloads);
// false when an element is missing.
bool ReadMatrix(const ScriptHeap& heap, const ScriptValue* value, Matrix3& m) {
  // Stored row after row, element (r, col) at 3 * r + col. A lazy row reads as three zeros, but a
  // lazy outer array fails, because its elements read as the number 0 and not as rows.
  for (int32_t r = 0; r < 3; ++r) {
    const ScriptValue* row = PeekElement(heap, value, r);
    int32_t v[3];
    if (row == nullptr || !ReadTriple(heap, row, v)) return false;
    for (int32_t col = 0; col < 3; ++col) m[3 * r + col] = v[col];
  }
  return true;
}

int ReturnMatrix(const SeCall& c, const Matrix3& m) {
  ScriptHeap& heap = Heap(c);
  ScriptValue out;
  if (!MakeArray(heap, out, 3)) return Fail(c);
  for (int32_t r = 0; r < 3; ++r) {
    ScriptValue row;
    bool ok = MakeArray(heap, row, 3);
    for (int32_t col = 0; ok && col < 3; ++col) {
      ok = ArraySetInt(heap, &row, col, m[3 * r + col]) != nullptr;
    }
    ok = ok && ArraySetValue(heap, &out, r, &row) != nullptr;
    // The local hold on the row is dropped in every round, stored or not; otherwise each call
    // would leave rows behind in the heap. The outer array is released only if something failed.
    ReleaseValue(heap, &row);
    if (!ok) {
      ReleaseValue(heap, &out);
      return Fail(c);
    }
  }
  return se::Give(c, &out);
}

int GetRotMatrixFromAngles(SeCall& c) {
  // Real INTEGER arguments are required, so a string or array is refused and its payload is not
  // taken for an angle.
  if (Argc(c) != 3 || !IsInt(c, 0) || !IsInt(c, 1) || !IsInt(c, 2)) return Fail(c);
  Matrix3 m;
  foundation::MatrixFromAngles(m, IntArg(c, 0), IntArg(c, 1), IntArg(c, 2));
  return ReturnMatrix(c, m);
}

int GetAnglesFromRotMatrix(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  Matrix3 m;
  if (!ReadMatrix(Heap(c), Arg(c, 0), m)) return Fail(c);
  const foundation::Angles a = foundation::MatrixToAngles(m);
  const int32_t angles[3] = {a.yaw, a.pitch, a.roll};
  return ReturnIntArray(c, angles);
}

int MatrixMultiplyNative(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  Matrix3 a, b, product;
  if (!ReadMatrix(Heap(c), Arg(c, 0), a) || !ReadMatrix(Heap(c), Arg(c, 1), b)) return Fail(c);
  foundation::MatrixMultiply(a, b, product);
  return ReturnMatrix(c, product);
}

// A = A x B (left) or B x A; both are read before A changes, so the two may
// share rows.
template <bool kSelfLeft>
int MatrixMultiplySelf(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  ScriptHeap& heap = Heap(c);
  Matrix3 a, b, product;
  if (!ReadMatrix(heap, Arg(c, 0), a) || !ReadMatrix(heap, Arg(c, 1), b)) return Fail(c);
  // The order of the factors matters, since matrix products do not commute; the template flag
  // chooses on which side the first argument stands.
  if (kSelfLeft) {
    foundation::MatrixMultiply(a, b, product);
  } else {
    foundation::MatrixMultiply(b, a, product);
  }
  // The product goes into the rows the first argument already has, and no new matrix is made. The
  // script finds the result in that argument, as the answer itself is 0.
  for (int32_t r = 0; r < 3; ++r) {
    const ScriptValue* row = PeekElement(heap, Arg(c, 0), r);
    if (row == nullptr || row->type != VARTYPE_ARRAY) continue;
    const ScriptValue rowValue = *row;  // the element may move as storage is made
    for (int32_t col = 0; col < 3; ++col) ArraySetInt(heap, &rowValue, col, product[3 * r + col]);
  }
  return Fail(c);
}

// --- Ranges ------------------------------------------------------------------

int IsPosInRangeA(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  ScriptHeap& heap = Heap(c);
  if (ValueArray(heap, Arg(c, 0)) == nullptr || ValueArray(heap, Arg(c, 1)) == nullptr) {
    return Fail(c);
  }
  int32_t p[3];
  if (!ReadTriple(heap, Arg(c, 0), p)) return Fail(c);
  // A limit left out is passed on as -1; the other two range natives use the same default.
  const int32_t limit = Argc(c) >= 3 ? IntArg(c, 2) : -1;
  return se::Int(c, IsPosInRangeArray(heap, limit, p[0], p[1], p[2], Arg(c, 1)));
}

int IsPosInRange3(SeCall& c) {
  if (Argc(c) < 4) return Fail(c);
  const int32_t limit = Argc(c) >= 5 ? IntArg(c, 4) : -1;
  return se::Int(
      c, IsPosInRangeArray(Heap(c), limit, IntArg(c, 0), IntArg(c, 1), IntArg(c, 2), Arg(c, 3)));
}

int CompressRangeDataNative(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  const int32_t limit = Argc(c) >= 2 ? IntArg(c, 1) : -1;
  return se::Int(c, CompressRangeData(Heap(c), Arg(c, 0), limit));
}

// --- Regular expressions -----------------------------------------------------

foundation::RegexProgram* FindRegex(const SeCall& c, size_t i) {
  // 0 is the answer of a failed compilation, so it is refused as an id before the table is
  // searched.
  if (!IsInt(c, i) || c.vm->regexes == nullptr || IntArg(c, i) == 0) return nullptr;
  return static_cast<foundation::RegexProgram*>(foundation::HashGet(c.vm->regexes, IntArg(c, i)));
}

int RegCompNative(SeCall& c) {
  if (Argc(c) != 1 || c.vm->regexes == nullptr) return Fail(c);
  const char* pattern = TextArg(c, 0);
  if (pattern == nullptr) return Fail(c);
  foundation::RegexProgram* program = foundation::RegComp(pattern);
  if (program == nullptr) return Fail(c);
  const int32_t id = foundation::HashAddUnique(c.vm->regexes, program);
  // Once added, the program belongs to the table and lives until the script frees it by its id. If
  // no id could be given, nothing else would refer to the program, so it is freed here and the
  // script gets 0.
  if (id == 0) foundation::RegFree(program);
  return se::Int(c, id);
}

int RegExecNative(SeCall& c) {
  if (Argc(c) != 2 || !IsInt(c, 0)) return Fail(c);
  foundation::RegexProgram* program = FindRegex(c, 0);
  const char* text = TextArg(c, 1);
  if (program == nullptr || text == nullptr) return Fail(c);
  // The program keeps the groups of this match, and a later RegSub with the same id reads them.
  // Another search with that id in between, including a global substitution, replaces them.
  return se::Int(c, foundation::RegExec(program, text));
}

// A scratch text of `length` bytes plus terminator, counted as the
// machine's strings are; nullptr without memory or beyond kMaxBuiltText.
char* NewScratch(const SeCall& c, uint64_t length) {
  // The caller passes the length without the terminator; the extra byte is added here and again
  // when the buffer is freed.
  if (length >= kMaxBuiltText) return nullptr;
  return static_cast<char*>(VmAlloc(Heap(c).stats, SEALLOCTYPE_STRING, length + 1, 0));
}
int ReturnScratch(const SeCall& c, char* text, uint64_t length) {
  // The task gets its text before the buffer is freed. Category and size in the free must match
  // those of NewScratch, or the machine's memory count would no longer balance.
  se::Text(c, text);
  VmFree(Heap(c).stats, SEALLOCTYPE_STRING, static_cast<uint32_t>(length + 1), text);
  return 1;
}

int RegSubNative(SeCall& c) {
  if (Argc(c) != 2) return Fail(c);
  const char* tmpl = TextArg(c, 1);
  if (tmpl == nullptr) return Fail(c);
  const foundation::RegexProgram* program = FindRegex(c, 0);
  // An unknown id answers an empty text, while a template that is not text answers 0.
  if (program == nullptr) return se::Text(c, "");
  // Measured first so that the buffer has the exact size; the program must not run another search
  // between the two steps.
  const uint64_t length = foundation::RegSubLength(tmpl, program);
  char* buffer = NewScratch(c, length);
  if (buffer == nullptr) return Fail(c);
  foundation::RegSub(program, tmpl, buffer, length + 1);
  return ReturnScratch(c, buffer, length);
}

// Runs the program over the whole subject, one match after the other, each
// search starting where the last match ended (one byte further after an
// empty match, so that a pattern matching nothing cannot stall), calling
// `each` after every match until it returns false.
template <typename Each>
void ForEachMatch(foundation::RegexProgram* program, const char* subject, Each each) {
  if (foundation::RegExec(program, subject) == 0) return;
  for (;;) {
    if (!each()) return;
    // In "banana" the pattern "a" matches at 1..2, so the next search starts at 2.
    uint32_t next = static_cast<uint32_t>(program->groupEnd[0]);
    if (program->groupEnd[0] == program->groupStart[0]) ++next;
    // A start equal to the subject's length is still allowed, so that an empty match at the very
    // end counts. The pattern "x*" on "ab" matches at 0, 1 and 2, and the next start of 3 ends the
    // loop.
    if (next > program->subjectLength) return;
    if (foundation::RegExecFrom(program, next) == 0) return;
  }
}

int RegSubGlobal(SeCall& c) {
  if (Argc(c) != 4) return Fail(c);
  const char* subject = TextArg(c, 1);
  const char* tmpl = TextArg(c, 2);
  if (subject == nullptr || tmpl == nullptr || TextArg(c, 3) == nullptr) return Fail(c);
  foundation::RegexProgram* program = FindRegex(c, 0);
  if (program == nullptr) return se::Text(c, "");
  // Measured first, then written by the same sequence of matches.
  uint64_t length = 0;
  // Only the expanded templates are added up, as the text between matches does not go into the
  // result: "[0-9]" on "a1b2" with the template "x" gives "xx". Measuring stops at kMaxBuiltText,
  // a length that NewScratch then refuses.
  ForEachMatch(program, subject, [&] {
    length += foundation::RegSubLength(tmpl, program);
    return length < kMaxBuiltText;
  });
  char* buffer = NewScratch(c, length);
  if (buffer == nullptr) return Fail(c);
  uint64_t written = 0;
  // Without a match the second pass writes nothing, and this terminator makes the buffer a valid
  // empty text.
  buffer[0] = '\0';
  ForEachMatch(program, subject, [&] {
    // Each piece starts where the previous one ended, over its terminator, and is told how many
    // bytes remain, including the final terminator. The pass ends as soon as the measured length
    // is reached.
    written += foundation::RegSub(program, tmpl, buffer + written, length + 1 - written);
    return written < length;
  });
  return ReturnScratch(c, buffer, length);
}

int RegFreeNative(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  // The lookup comes first, so an unknown or already freed id changes nothing. Removal takes the
  // program out of the table as it is freed, so the id cannot lead to freed memory.
  if (FindRegex(c, 0) != nullptr) {
    foundation::RegFree(
        static_cast<foundation::RegexProgram*>(foundation::HashRemove(c.vm->regexes, IntArg(c, 0))));
  }
  return Fail(c);
}

// --- XML ---------------------------------------------------------------------

// The parsed document of a text argument, or nullptr; free with
// foundation::XmlFreeNode.
foundation::XmlNode* ParseArg(const SeCall& c, size_t i) {
  const char* text = TextArg(c, i);
  return text != nullptr ? foundation::XmlParseString(text) : nullptr;
}

int XmlImportText(SeCall& c) {
  if (Argc(c) < 1) return Fail(c);
  foundation::XmlNode* root = ParseArg(c, 0);
  if (root == nullptr) return Fail(c);
  const int result = XmlImportRoot(Heap(c), c.vm->text, root);
  // The parsed tree belongs to this function, and the import is finished with it by now; the
  // numeric result does not depend on it.
  foundation::XmlFreeNode(root);
  return se::Int(c, result);
}

int XmlExportValue(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  foundation::XmlNode* tree = ValueToXml(Heap(c), Arg(c, 0));
  char* text = tree != nullptr ? foundation::XmlToText(tree) : nullptr;
  foundation::XmlFreeNode(tree);
  if (text == nullptr) return Fail(c);
  // The text was allocated by the XML library, so it goes back through XmlFreeString and not
  // through the machine's counted allocator, and only after the task has received it.
  se::Text(c, text);
  foundation::XmlFreeString(text);
  return 1;
}

int XmlImportValue(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  foundation::XmlNode* root = ParseArg(c, 0);
  if (root == nullptr) return Fail(c);
  // Starts as UNDEFINED, so the task still gets a valid value if the conversion stores nothing.
  ScriptValue out = MakeUndefined();
  XmlToValue(Heap(c), &out, root);
  foundation::XmlFreeNode(root);
  return se::Give(c, &out);
}

int XmlImport(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  foundation::XmlNode* root = ParseArg(c, 0);
  if (root == nullptr) return Fail(c);
  ScriptValue out = MakeUndefined();
  XmlElementToArray(Heap(c), &out, root);
  foundation::XmlFreeNode(root);
  return se::Give(c, &out);
}

// The instance or class an OBJECT value or an id names; nullptr for none.
ScriptClass* ObjectArg(const SeCall& c, size_t i) {
  // An OBJECT value leads to its record through the heap; for another type the payload is taken as
  // an id and looked up among the machine's classes.
  const ScriptValue* v = Arg(c, i);
  if (v->type == VARTYPE_OBJECT) {
    return static_cast<ScriptClass*>(HeapExternalRecord(Heap(c), VARTYPE_OBJECT, v->payload()));
  }
  return FindClass(*c.vm, v->asInt());
}

int XmlExportObject(SeCall& c) {
  if (Argc(c) != 1) return Fail(c);
  const ScriptClass* object = ObjectArg(c, 0);
  // Variable names come from the loaded image and the object's class in it, so without either
  // there is nothing to label the values with.
  if (object == nullptr || object->image == nullptr || c.vm->image == nullptr) return Fail(c);
  const ScriptImage& image = *c.vm->image;
  const ImageClass& cls = *object->image;
  char* text = ObjectToXml(Heap(c), object->id, object->vars, object->varCount,
                           [&](uint32_t index) { return ImageVariableName(image, cls, index); });
  if (text == nullptr) return Fail(c);
  se::Text(c, text);
  foundation::XmlFreeString(text);
  return 1;
}

// The first element child, skipping text such as indentation.
const foundation::XmlNode* FirstElement(const foundation::XmlNode* node) {
  for (const foundation::XmlNode* child = foundation::XmlFirstChild(node); child != nullptr;
       child = foundation::XmlNextSibling(child)) {
    if (child->kind == foundation::kXmlElement) return child;
  }
  return nullptr;
}

// The index of the object's variable of that name: its own class's
// declarations first, then each father's (a class's own variables follow
// its fathers'). -1 when there is none.
int64_t FindVariable(const ScriptImage& image, const ScriptClass& object, const char* name) {
  // Counts down from the last variable, so a class's own declaration wins over one of the same
  // name in a father. With fathers' variables at 0 to 2 and its own at 3 and 4, the order is 4, 3,
  // 2, 1, 0. The 64-bit result has room for any 32-bit index as well as -1.
  for (uint32_t i = object.varCount; i-- > 0;) {
    const char* declared = ImageVariableName(image, *object.image, i);
    if (declared != nullptr && std::strcmp(declared, name) == 0) return i;
  }
  return -1;
}

int XmlImportObject(SeCall& c) {
  if (Argc(c) != 2 || TextArg(c, 1) == nullptr) return Fail(c);
  ScriptClass* object = ObjectArg(c, 0);
  if (object == nullptr || object->image == nullptr || c.vm->image == nullptr) return Fail(c);
  foundation::XmlNode* root = ParseArg(c, 1);
  if (root == nullptr) return Fail(c);
  const foundation::XmlNode* obj = FirstElement(root);
  // Expects a ROOT element whose first element child is obj; each element inside that one
  // describes a variable. With another structure the object stays as it is, and the answer is 0 in
  // either case.
  if (std::strcmp(root->text, "ROOT") == 0 && obj != nullptr && std::strcmp(obj->text, "obj") == 0) {
    for (const foundation::XmlNode* var = FirstElement(obj); var != nullptr;
         var = foundation::XmlNextSibling(var)) {
      if (var->kind != foundation::kXmlElement) continue;
      const foundation::XmlAttribute* first = foundation::XmlFirstAttribute(var);
      // The name attribute has to come first; an element that begins with another one is skipped.
      // The element's own tag is not checked.
      if (first == nullptr || std::strcmp(first->name, "name") != 0) continue;
      // A variable without a value element keeps its value.
      const foundation::XmlNode* value = FirstElement(var);
      const int64_t index = FindVariable(*c.vm->image, *object, first->value);
      // Names the object does not have are skipped, and variables the document does not mention
      // keep their values, so a partial document updates only part of the object.
      if (value != nullptr && index >= 0 && index < object->varCount) {
        XmlToValue(Heap(c), &object->vars[index], value);
      }
    }
  }
  // Freed only after the loop, because the names and value elements used there point into the
  // tree.
  foundation::XmlFreeNode(root);
  return Fail(c);
}

// --- Expressions -------------------------------------------------------------

bool ExprObjectExists(void* context, const ScriptValue* value) {
  // The context is the SeCall that ScriptComputeExpression put into the hooks. A number counts
  // only when its type is INTEGER, which is stricter than ObjectArg.
  const SeCall& c = *static_cast<const SeCall*>(context);
  if (value->type == VARTYPE_OBJECT) {
    return HeapExternalRecord(Heap(c), VARTYPE_OBJECT, value->payload()) != nullptr;
  }
  return value->type == VARTYPE_INTEGER && FindClass(*c.vm, value->asInt()) != nullptr;
}

// Starts "__scriptOpAddString" with the calling task's id as cookie; its
// value reaches the calling task's result through the own engine's value
// callback while the function runs at once.
void ExprAddOther(void* context, const ScriptValue args[4], ScriptValue* result) {
  const SeCall& c = *static_cast<const SeCall*>(context);
  ScriptTask* task = c.task;
  // One expression can need several additions. If an earlier one ended the task, no further script
  // code is started for it.
  if (task->removed) return;
  ScriptHeap& heap = Heap(c);
  // The task's own result slot is borrowed for the answer. It is emptied and marked not ready
  // first, so that a set flag afterwards can only come from this call.
  ReleaseValue(heap, &task->result);
  task->ready = 0;
  CallScriptFunctionV(c.vm, c.callerEngine, kStringAddClass, task->id, kStringAddFunction,
                      kResultValue, std::span<const ScriptValue>(args, 4));
  // If the function did not answer before the call returned, or the task has ended, `result` is
  // left untouched.
  if (task->removed || task->ready == 0) return;
  MoveValue(heap, &task->result, result);
  // The borrowed slot is marked empty again, so the native's own answer at the end is not mistaken
  // for one already delivered.
  task->ready = 0;
}

int ScriptComputeExpression(SeCall& c) {
  if (Argc(c) < 2) return Fail(c);
  ExprHooks hooks;
  hooks.objectExists = ExprObjectExists;
  hooks.addOther = ExprAddOther;
  hooks.context = &c;
  // The hold keeps the task's memory in place while nested script code runs, even if that code
  // ends the task. Both hooks and the lines below still read it.
  HoldTask(c.task);
  ComputeExpression(Heap(c), hooks, Arg(c, 0), Arg(c, 1));
  // The string additions run script code, which may have ended this task.
  const bool gone = c.task->removed;
  // `gone` is read before this line because the task may no longer be touched once the hold is
  // released.
  ReleaseRunHold(c.vm, c.task);
  // An ended task has nobody to take an answer, so none is sent, and 0 is returned where an
  // answered call returns 1.
  if (gone) return 0;
  return Fail(c);
}

}  // namespace

// Fills only the slots of this family and leaves the rest of the table alone. The natives are
// local to this source, so a new one can be reached by scripts only after it is entered here under
// its kSE_ index.
void InstallSeDataNatives(SeNativeTable& table) {
  table[kSE_ArrayAlloc] = ArrayAlloc;
  table[kSE_ArraySize] = ArraySizeNative;
  table[kSE_ArrayRead] = ArrayRead;
  table[kSE_ArrayWrite] = ArrayWrite;
  table[kSE_ArrayCopy] = ArrayCopy;
  table[kSE_ArrayClone] = ArrayClone;
  table[kSE_ArraySubClone] = ArraySubClone;
  table[kSE_ArrayInsert] = ArrayInsertNative;
  table[kSE_ArrayAppend] = ArrayAppendNative;
  table[kSE_ArrayRemove] = ArrayRemove;
  table[kSE_ArrayResize] = ArrayResizeNative;
  table[kSE_QSortByInt] = QSortNative<QSortArrayByInt>;
  table[kSE_QSortByName] = QSortNative<QSortArrayByName>;

  table[kSE_TableAlloc] = TableAlloc;
  table[kSE_TableSize] = TableSizeNative;
  table[kSE_TableNew] = TableNew;
  table[kSE_TableAdd] = TableAddNative;
  table[kSE_TableFind] = TableFindNative;
  table[kSE_TableExists] = TableExistsNative;
  table[kSE_TableNext] = TableNextNative;
  table[kSE_TableRemove] = TableRemoveNative;
  table[kSE_TableKeys] = TableList<true>;
  table[kSE_TableData] = TableList<false>;
  table[kSE_TableFree] = TableFreeNative;

  table[kSE_LinFunc] = LinFuncNative;
  table[kSE_LogFunc] = LogFunc;
  table[kSE_LinFuncSum] = LinFuncSum;
  table[kSE_CubicPoly] = CubicPoly;
  table[kSE_GGT] = Ggt;
  table[kSE_KGV] = Kgv;
  table[kSE_Distance3] = Distance3;
  table[kSE_DistanceA3] = DistanceA3;
  table[kSE_DistanceAA] = DistanceAA;
  table[kSE_MulFix] = MulFix;
  table[kSE_DivFix] = DivFix;
  table[kSE_MulDivFix] = MulDivFix;
  table[kSE_Sqrt] = Sqrt;
  table[kSE_Random] = RandomNative;
  table[kSE_RandomLowNorm] = RandomLowNorm;
  table[kSE_CalcGalaxyEscortOffset] = CalcGalaxyEscortOffset;

  table[kSE_GetRotMatrixFromAngles] = GetRotMatrixFromAngles;
  table[kSE_GetAnglesFromRotMatrix] = GetAnglesFromRotMatrix;
  table[kSE_MatrixMultiply] = MatrixMultiplyNative;
  table[kSE_MatrixMultiplySelfLeft] = MatrixMultiplySelf<true>;
  table[kSE_MatrixMultiplySelfRight] = MatrixMultiplySelf<false>;

  table[kSE_IsPosInRangeA] = IsPosInRangeA;
  table[kSE_IsPosInRange3] = IsPosInRange3;
  table[kSE_CompressRangeData] = CompressRangeDataNative;

  table[kSE_RegComp] = RegCompNative;
  table[kSE_RegExec] = RegExecNative;
  table[kSE_RegSub] = RegSubNative;
  table[kSE_RegSubGlobal] = RegSubGlobal;
  table[kSE_RegFree] = RegFreeNative;

  table[kSE_XMLImportText] = XmlImportText;
  table[kSE_XMLExportValue] = XmlExportValue;
  table[kSE_XMLImportValue] = XmlImportValue;
  table[kSE_XMLImport] = XmlImport;
  table[kSE_XMLExportObject] = XmlExportObject;
  table[kSE_XMLImportObject] = XmlImportObject;

  table[kSE_ScriptComputeExpression] = ScriptComputeExpression;
}

}  // namespace script
