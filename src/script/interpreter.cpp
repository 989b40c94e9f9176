// The bytecode interpreter: RunTask executes one task until it waits, ends
// or a native asks the scheduler to stop.
//
// Nothing in the code is trusted. Jump, switch, call and return targets are
// checked against the code length; every pop and every depth against the
// values on the stack; every variable index against its class; pushes make
// room first (the stack grows up to its limit, then the task ends).
// Sequential fetches need no check: the code is followed by zero words, so
// an instruction whose operands run past the end is followed by opcode 0,
// which ends the task. A task ended by bad code gets a message on stderr.
//
// pc, the stack pointer and the current object live in locals; the task
// record is written (Sync) before anything that may look at the task from
// outside (natives, nested runs, destruction of instances) and read back
// (Reload) afterwards, since a native may grow the stack or move the pc.
//
// A few sequences that compilers emit all the time run as one step when
// their operands allow. They are recognised once when the code is set or
// rewritten (PrepareSteps), their depths decoded into byte offsets, and the
// interpreter dispatches on those prepared steps, not on the opcodes: a
// small constant added or subtracted, an integer comparison and the
// conditional jump on it (also with its operands fetched from locals or the
// top, and after the step of a loop counter), an assignment and its pop, a local table or array and the index or
// store on it, the statements x = y + z and x = y + c[k] (or -) on
// integer locals and elements, a local plus or minus a small constant, a
// local returned, and the argument count pushed for a call. A call whose
// function begins by making room makes it without a dispatch of its own.
// Each keeps every check, count and stack
// growth of its opcodes; what differs is only the slots above the top that
// the first would have written and the last popped, and slots above the
// top are never read.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/memory.h"
#include "script/array.h"
#include "script/engine.h"
#include "script/image_opcodes.h"
#include "script/operators.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {
namespace {

// HoldsHeapSlot as a table: one load where the opcodes test two values.
constexpr auto kHolds = [] {
  std::array<uint8_t, 256> holds{};
  for (unsigned type = 0; type < 256; ++type) {
    holds[type] = HoldsHeapSlot(static_cast<uint8_t>(type)) ? 1 : 0;
  }
  return holds;
}();

// ReleaseValue, kept out of the opcode bodies.
[[gnu::noinline]] void Release(ScriptHeap& heap, ScriptValue* v) { ReleaseValue(heap, v); }

inline void Drop(ScriptHeap& heap, ScriptValue* v) {
  if (HoldsHeapSlot(v->type)) {
    Release(heap, v);
  } else {
    v->setRaw(VARTYPE_UNDEFINED, 0);
  }
}

// Values move as type and payload separately: a 5-byte struct copy reads
// across the two stores that wrote it and stalls store forwarding.
inline void Put(ScriptValue* target, const ScriptValue* source) {
  target->type = source->type;
  target->setPayload(source->payload());
}

// Copy for a source or target that holds a heap slot: CopyValue with the
// common reference counting inlined.
[[gnu::noinline]] void CopyCounted(ScriptHeap& heap, const ScriptValue* source,
                                   ScriptValue* target) {
  const uint8_t type = source->type;
  uint32_t payload = source->payload();
  if (HoldsHeapSlot(type)) {
    if (source == target) return;
    if (type == VARTYPE_FLOAT || type == VARTYPE_QUAD) {
      CopyValue(heap, source, target);
      return;
    }
    // A stale handle, an ended task and a destroyed object copy as null.
    if (!HeapRetainIfLive(heap, type, payload)) payload = 0;
  }
  const uint8_t oldType = target->type;
  const uint32_t oldPayload = target->payload();
  target->type = type;
  target->setPayload(payload);
  if (HoldsHeapSlot(oldType)) HeapDrop(heap, oldType, oldPayload);
}

// CopyValue, without the call for values that own nothing (integers, pool
// strings, addresses) going into slots that own nothing; those keep their
// payload as it is.
[[gnu::always_inline]] inline void Copy(ScriptHeap& heap, const ScriptValue* source,
                                        ScriptValue* target) {
  if ((kHolds[source->type] | kHolds[target->type]) == 0) {
    Put(target, source);
  } else {
    CopyCounted(heap, source, target);
  }
}

// True when [from, to) holds at least `count` (>= 0) values; compares
// bytes, which spares the division a count of 5-byte values needs.
inline bool Spans(const ScriptValue* from, const ScriptValue* to, int64_t count) {
  const auto bytes = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(to) -
                                           reinterpret_cast<uintptr_t>(from));
  return bytes >= static_cast<uint64_t>(count) * kValueSize;
}

// True when [from, to) holds at least `bytes` bytes.
inline bool HasBytes(const ScriptValue* from, const ScriptValue* to, uint32_t bytes) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(to) -
                               reinterpret_cast<uintptr_t>(from)) >= bytes;
}

// True when `count` is an INTEGER n >= 0 and the stack holds n values
// beyond the first `reserved`.
inline bool CountFits(const ScriptValue& count, const ScriptValue* sp, const ScriptValue* end,
                      int32_t reserved) {
  return count.type == VARTYPE_INTEGER && count.asInt() >= 0 &&
         Spans(sp, end, int64_t{count.asInt()} + reserved);
}

inline bool IsFalse(const ScriptHeap& heap, const ScriptValue* v) {
  if (v->type == VARTYPE_INTEGER) return v->payload() == 0;
  return IsValueFalse(heap, v);
}

// Drop for a slot that is being popped: what owns nothing is left as it
// is, since slots above the top are never read before they are written.
[[gnu::always_inline]] inline void Discard(ScriptHeap& heap, ScriptValue* v) {
  if (kHolds[v->type] != 0) Release(heap, v);
}

// DiscardValues once one of the values holds a heap slot.
[[gnu::noinline]] void ReleaseValues(ScriptHeap& heap, ScriptValue* sp, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Discard(heap, &sp[i]);
}

// Discards `count` values from the top and returns the new top. Frames
// mostly hold integers: they are only looked at, and the calls that
// release happen apart, so that the loop keeps the interpreter's
// registers.
inline ScriptValue* DiscardValues(ScriptHeap& heap, ScriptValue* sp, int32_t count) {
  uint8_t holds = 0;
  for (int32_t i = 0; i < count; ++i) holds |= kHolds[sp[i].type];
  if (__builtin_expect(holds != 0, 0)) ReleaseValues(heap, sp, count);
  return sp + count;
}

// The heap slot of the object that the last call came from: calls and
// returns mostly go from and back to the same object, whose slot then
// needs no lookup. Its tag is still compared on every use; the cache is
// emptied whenever the machine may have been changed from outside
// (RELOAD), since the slot table goes with the heap.
struct CallerSlot {
  uint32_t handle = 0;  // 0: empty
  HeapSlot* slot = nullptr;
};

// The slot of an object handle, through the cache: nullptr when the handle
// names no object whose tag is one of `live` and `ended`.
[[gnu::always_inline]] inline HeapSlot* CallerSlotOf(const ScriptHeap& heap, CallerSlot& cache,
                                                     uint32_t handle, bool acceptEnded) {
  const uint32_t live = HeapLiveTag(handle, VARTYPE_OBJECT);
  HeapSlot* slot;
  uint32_t tag;
  if (handle == cache.handle && handle != 0) {
    slot = cache.slot;
    tag = HeapSlotTag(slot);
  } else {
    uint32_t ignored;
    slot = HeapSlotMatching(heap, handle, VARTYPE_OBJECT, &tag, &ignored);
    if (slot == nullptr) return nullptr;
    if (tag == live) cache = {handle, slot};
  }
  if (tag == live || (acceptEnded && tag == HeapEndedTag(live))) return slot;
  return nullptr;
}

// Fills a new frame's caller slot with a reference to the calling object
// (null outside any object); the return goes back to it.
// Every call and return passes here, so the counting is inlined.
[[gnu::always_inline]] inline void PutCaller(ScriptHeap& heap, CallerSlot& cache,
                                             ScriptValue* slot, const ScriptClass* self) {
  uint32_t handle = self != nullptr ? self->handle : 0;
  // A destroyed object copies as null.
  HeapSlot* object = CallerSlotOf(heap, cache, handle, false);
  if (object == nullptr) {
    handle = 0;
  } else if (object->refCount < 0x7FFFFFFF) {
    ++object->refCount;
  }
  const uint8_t oldType = slot->type;
  const uint32_t oldPayload = slot->payload();
  slot->setRaw(VARTYPE_OBJECT, handle);
  if (kHolds[oldType] != 0) HeapDrop(heap, oldType, oldPayload);
}

// HeapDrop of a frame's caller reference.
[[gnu::always_inline]] inline void DropCaller(ScriptHeap& heap, CallerSlot& cache,
                                              uint32_t handle) {
  HeapSlot* object = CallerSlotOf(heap, cache, handle, true);
  if (object == nullptr) return;
  if (object->refCount > 1) {
    --object->refCount;
    return;
  }
  HeapDropLast(heap, object, VARTYPE_OBJECT, handle);
}

// The global variable `i`, nullptr when there is none.
inline ScriptValue* GlobalVar(const ScriptVM& vm, int32_t i) {
  if (vm.classCount == 0 || i < 0 || static_cast<uint32_t>(i) >= vm.classes[0].varCount) {
    return nullptr;
  }
  return &vm.classes[0].vars[i];
}

// The current object's variable `i`, nullptr when there is none.
inline ScriptValue* ObjectVar(const ScriptClass* self, int32_t i) {
  if (self == nullptr || i < 0 || static_cast<uint32_t>(i) >= self->varCount) return nullptr;
  return &self->vars[i];
}

inline int32_t S32(const uint16_t* code, uint32_t at) {
  return static_cast<int32_t>((uint32_t{code[at]} << 16) | code[at + 1]);
}

inline bool IsText(const ScriptValue* v) {
  return v->type == VARTYPE_STRING || v->type == VARTYPE_DSTRING;
}

// Sequences that compilers emit all the time, recognised once when the
// code is prepared and then dispatched as one step. What only the running
// task can tell (depths, room, operand types) is checked by the step, which
// otherwise runs its first opcode alone.
enum Step : uint8_t {
  kStepLocalArithmetic = kOpcodeCount,  // getl a; getl b; add|sub; setl c; pop
  kStepLocalTest,                       // getl a; getl b; cmp; jt|jf
  kStepLocalIndex,                      // getl k; getl c; index
  kStepLocalStore,                      // getl v; getl k; getl c; store; pop
  kStepDupTest,                         // dup; getl d; cmp; jt|jf
  kStepConstantArithmetic,              // push k; add|sub
  kStepArithmeticToLocal,               // add|sub; setl c; pop
  kStepLocalConstantTest,               // getl a; push k; cmp; jt|jf
  kStepLocalIndexArithmetic,            // getl a; getl k; getl c; index; add|sub; setl x; pop
  kStepCountTest,                       // push k; add|sub; dup; getl d; cmp; jt|jf
  kStepLocalConstantArithmetic,         // getl a; push k; add|sub
  kStepLocalReturn,                     // getl a; ret
  kStepCountedCall,                     // push k; a call by name or address
  kStepCount
};

// Words of the longest sequence a step runs.
constexpr uint32_t kLongestStep = 11;

// A getl or setl operand as the depth below the top that it names.
inline int32_t Depth(uint16_t operand) { return static_cast<int16_t>(operand) - 1; }
inline bool IsAddOrSub(uint16_t op) { return op == kOpAdd || op == kOpSub; }
inline bool IsComparison(uint16_t op) { return op >= kOpLess && op <= kOpEqual; }
inline bool IsTestJump(uint16_t op) { return op == kOpJumpIfTrue || op == kOpJumpIfFalse; }
inline int32_t Offset(int32_t values) { return values * static_cast<int32_t>(kValueSize); }

// Which of "less", "greater", "equal" (bits 0, 1, 2) make `cmp; jt|jf`
// at `c` jump.
uint32_t JumpingRelations(const uint16_t* c) {
  static constexpr uint8_t kAccepted[6] = {1, 2, 5, 6, 3, 4};  // lt gt le ge ne eq
  const uint32_t holds = kAccepted[c[0] - kOpLess];
  return c[1] == kOpJumpIfTrue ? holds : holds ^ 7u;
}

// The step at `c`, with its operands in `*out`; the opcode, or 0, when no
// sequence starts there. The words are read in order and the reading stops
// at the first that does not fit, so it never passes the zero words that
// follow the code: no step ends in an operand word.
uint8_t ClassifyStep(const uint16_t* c, uint32_t codeLength, PreparedStep* out) {
  const auto target = [&](uint32_t word) {
    return static_cast<uint32_t>((uint32_t{c[word]} << 16) | c[word + 1]);
  };
  const uint16_t op = c[0];
  const int32_t first = Depth(c[1]);
  if (op == kOpGetLocal && c[2] == kOpGetLocal && first >= 0) {
    const int32_t second = Depth(c[3]);
    if (c[4] == kOpGetLocal && c[6] == kOpIndex && IsAddOrSub(c[7]) && c[8] == kOpSetLocal &&
        c[10] == kOpPop && second >= 0 && Depth(c[5]) >= 2 && Depth(c[9]) >= 1) {
      // The container is read two pushes down, the result written one
      // down, where the sum sits.
      const int32_t third = Depth(c[5]) - 2;
      const int32_t result = Depth(c[9]) - 1;
      *out = {static_cast<uint32_t>(Offset(std::max({first, second - 1, third, result}) + 1)),
              Offset(first), Offset(second == 0 ? first : second - 1), Offset(third), c[7],
              Offset(result)};
      return kStepLocalIndexArithmetic;
    }
    // The second getl's value: the first one's when it names the pushed copy.
    const int32_t secondAt = Offset(second == 0 ? first : second - 1);
    if (IsAddOrSub(c[4]) && c[5] == kOpSetLocal && c[7] == kOpPop && second >= 0 &&
        Depth(c[6]) >= 1) {
      *out = {static_cast<uint32_t>(Offset(std::max({first + 1, second, Depth(c[6])}))),
              Offset(first), secondAt, Offset(Depth(c[6]) - 1), c[4], 0};
      return kStepLocalArithmetic;
    }
    if (IsComparison(c[4]) && IsTestJump(c[5]) && second >= 0 && target(6) < codeLength) {
      *out = {static_cast<uint32_t>(Offset(std::max(first + 1, second))), Offset(first),
              secondAt, static_cast<int32_t>(JumpingRelations(c + 4)), target(6), 0};
      return kStepLocalTest;
    }
    if (c[4] == kOpIndex && second >= 1) {
      *out = {static_cast<uint32_t>(Offset(std::max(first + 1, second))), Offset(first),
              Offset(second - 1), 0, 0, 0};
      return kStepLocalIndex;
    }
    if (c[4] == kOpGetLocal && c[6] == kOpStore && c[7] == kOpPop && second >= 0 &&
        Depth(c[5]) >= 2) {
      *out = {static_cast<uint32_t>(Offset(std::max({first + 1, second, Depth(c[5]) - 1}))),
              Offset(first), secondAt, Offset(Depth(c[5]) - 2), 0, 0};
      return kStepLocalStore;
    }
  }
  if (op == kOpGetLocal && first >= 0 && c[2] >= kOpPush0 && c[2] <= kOpPush1 + 30 &&
      IsComparison(c[3]) && IsTestJump(c[4]) && target(5) < codeLength) {
    *out = {static_cast<uint32_t>(Offset(first + 1)), Offset(first), c[2] - kOpPush0,
            static_cast<int32_t>(JumpingRelations(c + 3)), target(5), 0};
    return kStepLocalConstantTest;
  }
  if (op == kOpDup && c[1] == kOpGetLocal && Depth(c[2]) >= 0 && IsComparison(c[3]) &&
      IsTestJump(c[4]) && target(5) < codeLength) {
    const int32_t d = Depth(c[2]);
    *out = {static_cast<uint32_t>(Offset(std::max(1, d))), 0, Offset(d == 0 ? 0 : d - 1),
            static_cast<int32_t>(JumpingRelations(c + 3)), target(5), 0};
    return kStepDupTest;
  }
  if (IsAddOrSub(op) && c[1] == kOpSetLocal && c[3] == kOpPop && Depth(c[2]) >= 0) {
    // The setl sees one value fewer than the add.
    const int32_t d = Depth(c[2]);
    *out = {static_cast<uint32_t>(Offset(d + 2)), Offset(d + 1), 0, 0, op, 0};
    return kStepArithmeticToLocal;
  }
  if (op >= kOpPush1 && op <= kOpPush1 + 30 && IsAddOrSub(c[1]) && c[2] == kOpDup &&
      c[3] == kOpGetLocal && Depth(c[4]) >= 0 && IsComparison(c[5]) && IsTestJump(c[6]) &&
      target(7) < codeLength) {
    // The dup and what follows it as in kStepDupTest.
    const int32_t d = Depth(c[4]);
    *out = {static_cast<uint32_t>(Offset(std::max(1, d))), op - kOpPush0,
            Offset(d == 0 ? 0 : d - 1), static_cast<int32_t>(JumpingRelations(c + 5)), target(7),
            c[1]};
    return kStepCountTest;
  }
  if (op >= kOpPush1 && op <= kOpPush1 + 30 && IsAddOrSub(c[1])) {
    *out = {static_cast<uint32_t>(Offset(1)), 0, 0, 0, 0, 0};
    return kStepConstantArithmetic;
  }
  if (op == kOpGetLocal && first >= 0 && c[2] >= kOpPush0 && c[2] <= kOpPush1 + 30 &&
      IsAddOrSub(c[3])) {
    *out = {static_cast<uint32_t>(Offset(first + 1)), Offset(first), c[2] - kOpPush0, 0, c[3], 0};
    return kStepLocalConstantArithmetic;
  }
  if (op == kOpGetLocal && first >= 0 && c[2] == kOpReturn) {
    *out = {static_cast<uint32_t>(Offset(first + 1)), Offset(first), 0, 0, 0, 0};
    return kStepLocalReturn;
  }
  if (op >= kOpPush0 && op <= kOpPush1 + 30 &&
      (c[1] == kOpCallName16 || c[1] == kOpCallName32 || c[1] == kOpCallAddress16 ||
       c[1] == kOpCallAddress32)) {
    *out = {0, op - kOpPush0, 0, c[1], 0, 0};
    return kStepCountedCall;
  }
  return op < kOpcodeCount ? static_cast<uint8_t>(op) : 0;
}

// The value `offset` bytes from `top`.
inline ScriptValue* At(ScriptValue* top, int32_t offset) {
  return reinterpret_cast<ScriptValue*>(reinterpret_cast<char*>(top) + offset);
}

// Which of "less", "greater", "equal" holds between two integers.
inline uint32_t Relation(int32_t a, int32_t b) { return a < b ? 1u : (a > b ? 2u : 4u); }

// Where a prepared test of `a` against `b` goes: its jump target when the
// relation between them is one that jumps, else the step `length` words on.
inline uint32_t TestedPc(const PreparedStep& step, int32_t a, int32_t b, uint32_t pc,
                         uint32_t length) {
  return (Relation(a, b) & static_cast<uint32_t>(step.c)) != 0 ? step.target : pc + length;
}

// Reads container[key] into `result` (INTEGER 0 beforehand) as the index
// opcode does: array elements and table entries by copy, the bytes of
// texts as integers; anything else leaves the 0.
void LookUp(ScriptHeap& heap, const ScriptValue* container, const ScriptValue* key,
            ScriptValue* result) {
  if (container->type == VARTYPE_ARRAY) {
    if (key->type == VARTYPE_INTEGER) {
      const ScriptValue* element = GetArrayElement(heap, container, key->asInt());
      if (element != nullptr) Copy(heap, element, result);
    }
  } else if (IsText(container)) {
    if (key->type == VARTYPE_INTEGER && key->asInt() >= 0) {
      const auto k = static_cast<uint32_t>(key->asInt());
      if (container->type == VARTYPE_DSTRING) {
        const ScriptDString* s = HeapDString(heap, container->payload());
        if (s != nullptr && k < s->length) {
          result->setPayload(static_cast<unsigned char>(s->text[k]));
        }
      } else {
        const char* text = GetValueString(heap, container);
        if (text != nullptr && k < std::strlen(text)) {
          result->setPayload(static_cast<unsigned char>(text[k]));
        }
      }
    }
  } else if (container->type == VARTYPE_TABLE) {
    const ScriptValue* found = nullptr;
    if (key->type == VARTYPE_INTEGER) {
      const ScriptTable* t = HeapTable(heap, container->payload());
      if (t != nullptr) found = TableFindIntValue(t, key->payload());
    } else if (IsText(key)) {
      found = TableFind(heap, container, key);
    }
    if (found != nullptr) Copy(heap, found, result);
  }
}

// container[key] = value as the store opcode does it; other containers and
// keys change nothing.
[[gnu::always_inline]] inline void StoreInto(ScriptHeap& heap, const ScriptValue* container,
                                             const ScriptValue* key, const ScriptValue* value) {
  if (container->type == VARTYPE_ARRAY && key->type == VARTYPE_INTEGER) {
    ArraySetValue(heap, container, key->asInt(), value);
  } else if (container->type == VARTYPE_TABLE &&
             (key->type == VARTYPE_INTEGER || IsText(key))) {
    if (!TableAddQuick(heap, container, key, value)) TableAdd(heap, container, key, value);
  }
}

// The object a method call or a destroy names: an OBJECT's record, else the
// payload as an id.
int32_t ObjectIdOf(const ScriptHeap& heap, const ScriptValue* v) {
  if (v->type == VARTYPE_OBJECT) return ValueRecordId(heap, v, -1);
  return v->asInt();
}

ScriptClass* CallTarget(const ScriptVM& vm, const ScriptValue* ref, ScriptClass* self) {
  if (ref->type == VARTYPE_OBJECT) {
    return static_cast<ScriptClass*>(HeapExternalRecord(vm.heap, VARTYPE_OBJECT, ref->payload()));
  }
  const int32_t id = ref->asInt();
  if (self != nullptr && id == self->id) return self;
  return FindClass(vm, id);
}

// A method by name: the merged table by pool offset when the class has
// one, else the own tables along the father chain by text.
const ImageSymbol* FindMethod(const ScriptVM& vm, const ScriptClass* target, int32_t name) {
  if (target->image == nullptr || vm.image == nullptr) return nullptr;
  if (!target->image->mergedSymbols.empty()) {
    return FindMergedSymbol(*target->image, static_cast<uint32_t>(name));
  }
  const char* text = vm.image->text(static_cast<uint32_t>(name));
  if (text == nullptr) return nullptr;
  int guard = 0;
  for (const ScriptClass* c = target; c != nullptr && guard < 1 << 16; c = c->father, ++guard) {
    if (c->image == nullptr) break;
    if (const ImageSymbol* s = FindOwnSymbol(*vm.image, *c->image, text)) return s;
  }
  return nullptr;
}

const ImageSymbol* FindGlobal(const ScriptVM& vm, int32_t name) {
  if (vm.image == nullptr || vm.classCount == 0 || vm.classes[0].image == nullptr) return nullptr;
  const char* text = vm.image->text(static_cast<uint32_t>(name));
  if (text == nullptr) return nullptr;
  return FindOwnSymbol(*vm.image, *vm.classes[0].image, text);
}

bool IsSelfOrFather(const ScriptClass* self, const ScriptClass* target) {
  int guard = 0;
  for (const ScriptClass* c = self; c != nullptr && guard < 1 << 16; c = c->father, ++guard) {
    if (c == target) return true;
  }
  return false;
}

// Resolves a native operand to (engine, index); rewrites an unresolved one
// in the code. False when no engine lists the name.
bool ResolveNative(ScriptVM* vm, uint16_t* operand, bool longForm, uint16_t* word) {
  if ((operand[0] & kNativeResolved) != 0) {
    *word = longForm ? operand[1] : operand[0];
    return true;
  }
  const int32_t name = longForm ? static_cast<int32_t>((uint32_t{operand[0]} << 16) | operand[1])
                                : static_cast<int32_t>(operand[0]);
  const char* text = vm->image != nullptr ? vm->image->text(static_cast<uint32_t>(name))
                                          : (name > 0 && static_cast<uint32_t>(name) < vm->poolSize
                                                 ? vm->pool + name
                                                 : nullptr);
  int32_t engine = 0;
  int32_t index = 0;
  if (text == nullptr || !FindNative(*vm, text, &engine, &index)) return false;
  *word = ResolvedNativeWord(static_cast<unsigned>(engine), static_cast<unsigned>(index));
  if (longForm) {
    operand[0] = 0xFFFF;
    operand[1] = *word;
  } else {
    operand[0] = *word;
  }
  // Steps that read the rewritten words as opcodes (a jump may land
  // inside an instruction) are prepared again.
  const auto at = static_cast<uint32_t>(operand - vm->code);
  PrepareSteps(vm, at > kLongestStep - 1 ? at - (kLongestStep - 1) : 0, at + (longForm ? 2 : 1));
  return true;
}

constexpr const char* kNoGlobal = "global variable index outside the globals";
constexpr const char* kNoObjectVar = "object variable index outside the object";

void Complain(const ScriptTask* task, uint32_t pc, const char* what) {
  std::fprintf(stderr, "script task %d ended: %s at code address %u\n", task->id, what, pc);
}

// GCC merges the dispatch jumps of all opcodes into one unless told not
// to, which costs the branch predictor its per-opcode history.
#if defined(__GNUC__) && !defined(__clang__)
#define Q7_DISPATCH_ATTRIBUTES __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define Q7_DISPATCH_ATTRIBUTES
#endif

Q7_DISPATCH_ATTRIBUTES int Execute(ScriptVM* vm, ScriptTask* task) {
  ScriptHeap& heap = vm->heap;
  uint16_t* code = vm->code;
  const uint32_t* steps = vm->steps;
  const PreparedStep* operands = vm->stepOperands;
  uint32_t codeLength = vm->codeLength;
  ScriptValue* base = task->stack;
  ScriptValue* end = base + task->capacity;
  ScriptValue* sp = end + task->top;
  uint32_t pc = task->pc;
  ScriptClass* self = task->object;
  CallerSlot callerSlot;
  const char* failure = nullptr;
  // A task prepared without an object runs on the top level.
  if (self == nullptr && vm->classCount > 0) self = &vm->classes[0];

  if (code == nullptr || steps == nullptr || pc >= codeLength) {
    failure = "pc outside the code";
    goto fail;
  }

#define SYNC()                                    \
  do {                                            \
    task->top = static_cast<int32_t>(sp - end);   \
    task->pc = pc;                                \
    task->object = self;                          \
  } while (0)
#define RELOAD()                        \
  do {                                  \
    code = vm->code;                    \
    steps = vm->steps;                  \
    operands = vm->stepOperands;        \
    codeLength = vm->codeLength;        \
    base = task->stack;                 \
    end = base + task->capacity;        \
    sp = end + task->top;               \
    self = task->object;                \
    callerSlot = {};                    \
  } while (0)
#define FAIL(text)     \
  do {                 \
    failure = (text);  \
    goto fail;         \
  } while (0)
#define DEPTH() (end - sp)
#define REQUIRE(k) \
  if (__builtin_expect(!Spans(sp, end, (k)), 0)) FAIL("stack underflow")
#define NEED(k)                                                                 \
  if (__builtin_expect(!Spans(base, sp, (k)), 0)) {                             \
    SYNC();                                                                     \
    if (!GrowTaskStack(vm, task, static_cast<int32_t>(DEPTH()) + (k))) FAIL("stack overflow"); \
    RELOAD();                                                                   \
  }
#define BRANCH()                                                                      \
  if (__builtin_expect(vm->branchBudget != 0, 0) &&                                 \
      (vm->branchBudget < 0 || --vm->branchBudget == 0)) {                            \
    vm->branchBudget = -1;                                                            \
    FAIL("step limit");                                                               \
  }
#define JUMP_TO(target)                                       \
  do {                                                        \
    const uint32_t t_ = static_cast<uint32_t>(target);        \
    if (__builtin_expect(t_ >= codeLength, 0)) FAIL("jump outside the code"); \
    pc = t_;                                                  \
  } while (0)

  static void* const kDispatch[kStepCount] = {
      &&op_bad,   &&op_1,  &&op_2,  &&op_3,  &&op_4,  &&op_5,  &&op_6,  &&op_7,  &&op_8,
      &&op_push0, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk,
      &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk,
      &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk,
      &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk,
      &&op_pushk, &&op_pushk, &&op_pushk, &&op_pushk,
      &&op_41, &&op_42, &&op_43, &&op_44, &&op_45, &&op_46, &&op_47, &&op_48, &&op_49,
      &&op_50, &&op_51, &&op_52, &&op_53, &&op_54, &&op_55, &&op_56, &&op_57, &&op_58,
      &&op_59, &&op_60, &&op_push0, &&op_62, &&op_63, &&op_64, &&op_65, &&op_66, &&op_67,
      &&op_68, &&op_69, &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&op_76,
      &&op_77, &&op_78, &&op_79, &&op_80, &&op_81, &&op_82, &&op_83, &&op_84, &&op_85,
      &&op_86, &&op_87, &&op_88, &&op_89, &&op_90, &&op_91, &&op_92, &&op_93, &&op_94,
      &&op_95,
      &&step_local_arithmetic, &&step_local_test, &&step_local_index, &&step_local_store,
      &&step_dup_test, &&step_constant_arithmetic, &&step_arithmetic_to_local,
      &&step_local_constant_test, &&step_local_index_arithmetic, &&step_count_test,
      &&step_local_constant_arithmetic, &&step_local_return, &&step_counted_call,
  };
  static_assert(kOpcodeCount == 96 && kStepCount == 109);

#define NEXT() goto* kDispatch[steps[pc] & 0xFF]

  // An assignment statement pops the assigned value at once: the pop that
  // follows a store runs without its own dispatch (the store has made sure
  // that the value is there).
#define POP_IF_NEXT()         \
  if (code[pc] == kOpPop) {   \
    Discard(heap, sp);        \
    ++sp;                     \
    pc += 1;                  \
  }

  // Script-call bookkeeping shared by the call opcodes.
  int32_t argc;
  int32_t popCount;
  const ScriptValue* local;
  bool condition;
  uint32_t operandWords;
  uint32_t address;
  ScriptClass* target;
  const ImageSymbol* symbol;
  bool byName;

  NEXT();

op_bad:
  SYNC();
  EndTask(vm, task);
  return 1;

op_1:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(code[pc + 1]))));
  pc += 2;
  NEXT();

op_2:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(S32(code, pc + 1)));
  pc += 3;
  NEXT();

op_3:
  NEED(1);
  --sp;
  SetValueCString(heap, sp, SB_String(*vm, static_cast<int16_t>(code[pc + 1])));
  pc += 2;
  NEXT();

op_4: {
  const ScriptValue* var = GlobalVar(*vm, static_cast<int16_t>(code[pc + 1]));
  if (var == nullptr) FAIL(kNoGlobal);
  NEED(1);
  --sp;
  Copy(heap, var, sp);
  pc += 2;
  NEXT();
}

op_5: {
  const int32_t d = static_cast<int16_t>(code[pc + 1]) - 1;
  if (d < 0 || !Spans(sp, end, d + 1)) FAIL("stack depth outside the stack");
  NEED(1);
  local = sp + d;
  if (__builtin_expect((kHolds[local->type] | kHolds[sp[-1].type]) != 0, 0)) goto get_counted_local;
  --sp;
  Put(sp, local);
  pc += 2;
  NEXT();
}

op_6: {
  const ScriptValue* var = ObjectVar(self, static_cast<int16_t>(code[pc + 1]));
  if (var == nullptr) FAIL(kNoObjectVar);
  NEED(1);
  --sp;
  Copy(heap, var, sp);
  pc += 2;
  NEXT();
}

op_7:
  REQUIRE(1);
  NEED(1);
  --sp;
  Copy(heap, sp + 1, sp);
  pc += 1;
  NEXT();

op_8: {
  REQUIRE(2);
  ScriptValue result = MakeInt(0);
  LookUp(heap, sp, sp + 1, &result);
  Discard(heap, sp);
  ++sp;
  Discard(heap, sp);
  Put(sp, &result);
  pc += 1;
  NEXT();
}

op_push0:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, 0);
  pc += 1;
  NEXT();

op_pushk:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, code[pc] - 9u);
  pc += 1;
  NEXT();

op_41: {
  ScriptValue* var = GlobalVar(*vm, static_cast<int16_t>(code[pc + 1]));
  if (var == nullptr) FAIL(kNoGlobal);
  REQUIRE(1);
  Copy(heap, sp, var);
  pc += 2;
  POP_IF_NEXT();
  NEXT();
}

op_42: {
  const int32_t d = static_cast<int16_t>(code[pc + 1]) - 1;
  if (d < 0 || !Spans(sp, end, d + 1)) FAIL("stack depth outside the stack");
  Copy(heap, sp, sp + d);
  pc += 2;
  POP_IF_NEXT();
  NEXT();
}

op_43: {
  ScriptValue* var = ObjectVar(self, static_cast<int16_t>(code[pc + 1]));
  if (var == nullptr) FAIL(kNoObjectVar);
  REQUIRE(1);
  Copy(heap, sp, var);
  pc += 2;
  POP_IF_NEXT();
  NEXT();
}

op_44:
  REQUIRE(1);
  Discard(heap, sp);
  ++sp;
  pc += 1;
  NEXT();

op_45: {
  REQUIRE(3);
  StoreInto(heap, sp, sp + 1, sp + 2);
  Discard(heap, sp);
  Discard(heap, sp + 1);
  sp += 2;
  pc += 1;
  POP_IF_NEXT();
  NEXT();
}

op_46: {
  const int32_t n = static_cast<int16_t>(code[pc + 1]);
  if (n < 0 || !Spans(sp, end, n)) FAIL("pop count outside the stack");
  sp = DiscardValues(heap, sp, n);
  pc += 2;
  NEXT();
}

op_47: {
  REQUIRE(1);
  if (!CountFits(*sp, sp, end, 1)) {
    FAIL("bad array constructor count");
  }
  const int32_t n = sp->asInt();
  ScriptArray* array = HeapNewArray(heap, 0, n, n);
  if (array == nullptr) FAIL("out of memory");
  for (int32_t i = 0; i < n; ++i) {
    Put(&array->elements[i], &sp[1 + i]);
    sp[1 + i].setRaw(VARTYPE_UNDEFINED, 0);
  }
  sp->setRaw(VARTYPE_UNDEFINED, 0);
  sp += n;
  SetValueArray(heap, sp, array->handle);
  pc += 1;
  NEXT();
}

op_48: {
  REQUIRE(1);
  if (!CountFits(*sp, sp, end, 1) || (sp->asInt() & 1) != 0) {
    FAIL("bad table constructor count");
  }
  const int32_t n = sp->asInt();
  ScriptValue table = MakeUndefined();
  NewTable(heap, &table);
  for (int32_t j = 0; j < n; j += 2) TableAdd(heap, &table, &sp[1 + j], &sp[2 + j]);
  sp = DiscardValues(heap, sp, n + 1) - 1;
  Put(sp, &table);
  pc += 1;
  NEXT();
}

op_49:
  BRANCH();
  JUMP_TO(S32(code, pc + 1));
  NEXT();

op_50:
  REQUIRE(1);
  condition = !IsFalse(heap, sp);
  Discard(heap, sp);
  goto conditional_jump;

op_51:
  REQUIRE(1);
  condition = IsFalse(heap, sp);
  Discard(heap, sp);
  goto conditional_jump;

  // The tested value is discarded; the comparisons come here directly with
  // their integer result.
conditional_jump:
  ++sp;
  BRANCH();
  if (condition) {
    JUMP_TO(S32(code, pc + 1));
  } else {
    pc += 3;
  }
  NEXT();

  // Global calls: count on top.
op_52:
  symbol = FindGlobal(*vm, static_cast<int16_t>(code[pc + 1]));
  operandWords = 1;
  goto global_call;
op_91:
  symbol = FindGlobal(*vm, S32(code, pc + 1));
  operandWords = 2;
  goto global_call;
op_56:
  address = static_cast<uint32_t>(S32(code, pc + 1));
  operandWords = 3;
  goto global_direct;
op_88:
  address = static_cast<uint32_t>(S32(code, pc + 1));
  operandWords = 4;
  goto global_direct;

global_call:
  address = symbol != nullptr ? symbol->address : 0;
global_direct:
  BRANCH();
  REQUIRE(1);
  if (!CountFits(*sp, sp, end, 1)) {
    FAIL("bad argument count");
  }
  argc = sp->asInt();
  if (address == 0 || vm->classCount == 0) {
    popCount = argc + 1;
    goto call_skipped;
  }
  if (address >= codeLength) FAIL("call outside the code");
  NEED(2);
  --sp;
  sp->setRaw(VARTYPE_ADDRESS, pc + 1 + operandWords);
  --sp;
  PutCaller(heap, callerSlot, sp, self);
  self = &vm->classes[0];
  pc = address;
  // Functions begin by making room: no step starts with it.
  if (code[pc] == kOpRoom) goto op_85;
  NEXT();

  // Method calls: object on top, count below it.
op_55:
  symbol = nullptr;
  address = static_cast<uint32_t>(static_cast<int16_t>(code[pc + 1]));
  operandWords = 1;
  byName = true;
  goto method_call;
op_87:
  address = static_cast<uint32_t>(S32(code, pc + 1));
  operandWords = 2;
  byName = true;
  goto method_call;
op_57:
  address = static_cast<uint32_t>(S32(code, pc + 1));
  operandWords = 3;
  byName = false;
  goto method_call;
op_89:
  address = static_cast<uint32_t>(S32(code, pc + 1));
  operandWords = 4;
  byName = false;
  goto method_call;

method_call:
  BRANCH();
  REQUIRE(2);
  if (!CountFits(sp[1], sp, end, 2)) {
    FAIL("bad argument count");
  }
  argc = sp[1].asInt();
  target = CallTarget(*vm, sp, self);
  if (target != nullptr && byName) {
    // `address` holds the name operand here.
    symbol = FindMethod(*vm, target, static_cast<int32_t>(address));
    address = symbol != nullptr ? symbol->address : 0;
  }
  if (target == nullptr || address == 0) {
    popCount = argc + 2;
    goto call_skipped;
  }
  if (address >= codeLength) FAIL("call outside the code");
  Discard(heap, sp);
  sp->setRaw(VARTYPE_ADDRESS, pc + 1 + operandWords);
  NEED(1);
  --sp;
  PutCaller(heap, callerSlot, sp, self);
  if (!byName || !IsSelfOrFather(self, target)) self = target;
  pc = address;
  if (code[pc] == kOpRoom) goto op_85;
  NEXT();

  // A call to nothing: the frame goes and the result is INTEGER 0.
call_skipped:
  sp = DiscardValues(heap, sp, popCount) - 1;
  sp->setRaw(VARTYPE_INTEGER, 0);
  pc += 1 + operandWords;
  NEXT();

op_53: {
  BRANCH();
  REQUIRE(4);
  if (sp[1].type != VARTYPE_OBJECT || sp[2].type != VARTYPE_ADDRESS ||
      !CountFits(sp[3], sp, end, 4)) {
    FAIL("return without a call frame");
  }
  const uint32_t back = sp[2].payload();
  if (back == 0) {
    SYNC();
    FinishTask(vm, task);
    return 1;
  }
  if (back >= codeLength) FAIL("return outside the code");
  // The caller's object is looked at before its reference goes: the release
  // may be the last one of a destroyed instance.
  // The callee's own object is alive (its destruction would have ended
  // this task), which spares the lookup in the common case.
  const uint32_t callerHandle = sp[1].payload();
  auto* caller = self != nullptr && callerHandle == self->handle && callerHandle != 0
                     ? self
                     : static_cast<ScriptClass*>(
                           HeapExternalRecord(heap, VARTYPE_OBJECT, callerHandle));
  const int32_t n = sp[3].asInt();
  const uint8_t resultType = sp[0].type;
  const uint32_t resultPayload = sp[0].payload();
  sp[0].setRaw(VARTYPE_UNDEFINED, 0);
  sp[1].setRaw(VARTYPE_UNDEFINED, 0);
  DropCaller(heap, callerSlot, callerHandle);
  // The return address and the count hold nothing: only the arguments are
  // released.
  sp = DiscardValues(heap, sp + 4, n) - 1;
  sp->setRaw(resultType, resultPayload);
  if (caller == nullptr) {
    SYNC();
    EndTask(vm, task);
    return 1;
  }
  self = caller;
  pc = back;
  NEXT();
}

op_54:
op_90: {
  const bool longForm = code[pc] == kOpNative32;
  REQUIRE(1);
  if (sp->type != VARTYPE_INTEGER) FAIL("bad native argument count");
  int32_t n = longForm ? static_cast<int32_t>(sp->payload() & 0xFFFF) : sp->asInt();
  if (n < 0 || !Spans(sp, end, int64_t{n} + 1)) FAIL("bad native argument count");
  uint16_t word = 0;
  const EngineEntry* row = nullptr;
  unsigned index = 0;
  const bool resolved = ResolveNative(vm, &code[pc + 1], longForm, &word);
  // Preparing the rewritten code again may have moved the step operands.
  operands = vm->stepOperands;
  if (resolved) {
    const unsigned engine = ResolvedNativeEngine(word);
    index = ResolvedNativeIndex(word);
    // Engines 32 to 63 fit the word but do not exist.
    if (engine < static_cast<unsigned>(kEngineSlots)) row = &vm->engines[engine];
    if (row != nullptr && (row->dispatch == nullptr || index >= static_cast<unsigned>(row->nameCount))) {
      row = nullptr;
    }
  }
  const uint32_t operandPc = pc + 1;
  const uint32_t nextPc = pc + (longForm ? 3 : 2);
  task->ready = 0;
  task->pendingCount = static_cast<uint16_t>(n);
  task->pendingArgs = sp + 1;
  if (row == nullptr) {
    SetValueInt(heap, &task->result, 0);
    task->ready = 1;
    pc = nextPc;
  } else {
    pc = longForm ? operandPc : nextPc;
    SYNC();
    const int answer = row->dispatch(row->context, vm->ownEngine, task, static_cast<int32_t>(index),
                                     n, sp + 1);
    if (answer == 0) return 0;
    if (task->removed) return 1;
    RELOAD();
    pc = longForm ? task->pc + 2 : nextPc;
    if (task->ready != 0 && longForm) {
      if (DEPTH() < 1 || sp->type != VARTYPE_INTEGER) FAIL("native call frame lost");
      n = static_cast<int32_t>(sp->payload() & 0xFFFF);
      if (n > DEPTH() - 1) FAIL("native call frame lost");
    } else if (DEPTH() < n + 1) {
      FAIL("native call frame lost");
    }
  }
  if (task->ready == 0) {
    SYNC();
    SuspendTask(vm, task);
    return 1;
  }
  sp = DiscardValues(heap, sp, n + 1) - 1;
  Put(sp, &task->result);
  task->result.setRaw(VARTYPE_UNDEFINED, 0);
  task->pendingArgs = nullptr;
  NEXT();
}

op_58: {
  REQUIRE(1);
  const ScriptClass* cls = FindClass(*vm, ObjectIdOf(heap, sp));
  const ScriptClass* instance = cls != nullptr ? NewInstance(vm, cls) : nullptr;
  SetValueInt(heap, sp, instance != nullptr ? instance->id : 0);
  pc += 1;
  NEXT();
}

op_59: {
  REQUIRE(1);
  const int32_t id = ObjectIdOf(heap, sp);
  pc += 1;
  SYNC();
  DestroyInstance(vm, id);
  if (task->removed) return 1;
  RELOAD();
  Drop(heap, sp);
  NEXT();
}

op_60:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(self != nullptr ? self->id : 0));
  pc += 1;
  NEXT();

#define BINARY(fn, intCase)                                              \
  {                                                                      \
    REQUIRE(2);                                                          \
    ScriptValue* right = sp;                                             \
    ScriptValue* left = sp + 1;                                          \
    if (left->type == VARTYPE_INTEGER && right->type == VARTYPE_INTEGER) { \
      const int32_t a = left->asInt();                                   \
      const int32_t b = right->asInt();                                  \
      left->setPayload(static_cast<uint32_t>(intCase));                  \
    } else {                                                             \
      fn(heap, left, right);                                             \
      Discard(heap, right);                                                 \
    }                                                                    \
    ++sp;                                                                \
    pc += 1;                                                             \
    NEXT();                                                              \
  }
#define BINARY_SLOW(fn)     \
  {                         \
    REQUIRE(2);             \
    fn(heap, sp + 1, sp);   \
    Discard(heap, sp);         \
    ++sp;                   \
    pc += 1;                \
    NEXT();                 \
  }

op_62: BINARY(ValueAdd, static_cast<uint32_t>(a) + static_cast<uint32_t>(b))
op_63: BINARY(OpSub, static_cast<uint32_t>(a) - static_cast<uint32_t>(b))
op_64: BINARY(OpMul, static_cast<uint32_t>(a) * static_cast<uint32_t>(b))
op_65: BINARY_SLOW(OpDiv)
op_66: BINARY_SLOW(OpMod)
op_67: BINARY(OpOr, a | b)
op_68: BINARY(OpAnd, a & b)
op_69: BINARY(OpXor, a ^ b)
op_70: {
  REQUIRE(2);
  const bool r = IsValueTrue(heap, sp) || IsValueTrue(heap, sp + 1);
  Discard(heap, sp);
  ++sp;
  SetValueInt(heap, sp, r ? 1 : 0);
  pc += 1;
  NEXT();
}
op_71: {
  REQUIRE(2);
  const bool r = IsValueTrue(heap, sp) && IsValueTrue(heap, sp + 1);
  Discard(heap, sp);
  ++sp;
  SetValueInt(heap, sp, r ? 1 : 0);
  pc += 1;
  NEXT();
}
op_72: BINARY_SLOW(OpShl)
op_73: BINARY_SLOW(OpShr)
  // Comparisons of integers go straight on to a conditional jump that
  // follows them.
#define COMPARE(fn, intCase)                                                \
  {                                                                         \
    REQUIRE(2);                                                             \
    ScriptValue* right = sp;                                                \
    ScriptValue* left = sp + 1;                                             \
    ++sp;                                                                   \
    pc += 1;                                                                \
    if (left->type == VARTYPE_INTEGER && right->type == VARTYPE_INTEGER) {  \
      const int32_t a = left->asInt();                                      \
      const int32_t b = right->asInt();                                     \
      const bool holds = (intCase);                                         \
      left->setPayload(holds ? 1 : 0);                                      \
      if (code[pc] == kOpJumpIfTrue) {                                      \
        condition = holds;                                                  \
        goto conditional_jump;                                              \
      }                                                                     \
      if (code[pc] == kOpJumpIfFalse) {                                     \
        condition = !holds;                                                 \
        goto conditional_jump;                                              \
      }                                                                     \
    } else {                                                                \
      fn(heap, left, right);                                                \
      Discard(heap, right);                                                 \
    }                                                                       \
    NEXT();                                                                 \
  }

op_74: COMPARE(OpLt, a < b)
op_75: COMPARE(OpGt, a > b)
op_76: COMPARE(OpLe, a <= b)
op_77: COMPARE(OpGe, a >= b)
op_78: COMPARE(OpNe, a != b)
op_79: COMPARE(OpEq, a == b)

op_80:
  REQUIRE(1);
  ValueNegate(heap, sp);
  pc += 1;
  NEXT();
op_81:
  REQUIRE(1);
  ValueLogicalNot(heap, sp);
  pc += 1;
  NEXT();
op_82:
  REQUIRE(1);
  OpNot(heap, sp);
  pc += 1;
  NEXT();

op_83: {
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_INTEGER, 0);
  pc += 1;
  // The frame to copy: from the pushed slot down to the deepest argument
  // of the nearest frame, or the whole stack outside any call.
  ScriptValue* frameEnd = end;
  for (ScriptValue* p = sp + 1; p < end; ++p) {
    if (p->type != VARTYPE_ADDRESS) continue;
    if (p + 1 >= end || p[1].type != VARTYPE_INTEGER || p[1].asInt() < 0 ||
        p[1].asInt() > end - (p + 2)) {
      FAIL("fork outside a call frame");
    }
    frameEnd = p + 2 + p[1].asInt();
    break;
  }
  const auto frameSlots = static_cast<int32_t>(frameEnd - sp);
  const auto capacity = static_cast<int32_t>(task->capacity - (end - frameEnd));
  SYNC();
  ScriptTask* child = NewTask(vm);
  if (child == nullptr) FAIL("out of memory");
  auto* stack = static_cast<ScriptValue*>(
      VmAlloc(heap.stats, SEALLOCTYPE_STACK, size_t(capacity) * kValueSize, foundation::kMemClear));
  if (stack == nullptr) {
    EndTask(vm, child);
    FAIL("out of memory");
  }
  VmFree(heap.stats, SEALLOCTYPE_STACK, static_cast<uint32_t>(child->capacity) * kValueSize,
         child->stack);
  child->stack = stack;
  child->capacity = capacity;
  child->top = -frameSlots;
  ScriptValue* childTop = TaskTop(child);
  for (int32_t i = 0; i < frameSlots; ++i) {
    if (sp[i].type == VARTYPE_ADDRESS) {
      childTop[i].setRaw(VARTYPE_ADDRESS, 0);
    } else {
      Copy(heap, &sp[i], &childTop[i]);
    }
  }
  childTop[0].setRaw(VARTYPE_INTEGER, 0);
  child->pc = pc;
  child->object = self;
  child->state = kTaskRunnable;
  sp->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(child->id));
  foundation::ListAddTail(&vm->runList, &child->node);
  vm->current = &child->node;
  RunTask(vm, child);
  if (task->removed) return 1;
  vm->current = &task->node;
  RELOAD();
  NEXT();
}

op_84:
  SYNC();
  EndTask(vm, task);
  return 1;

op_85: {
  int32_t n = static_cast<int16_t>(code[pc + 1]);
  if (n < 0) n = 0;
  NEED(n + 4);
  pc += 2;
  NEXT();
}

op_86:
  NEED(1);
  --sp;
  sp->setRaw(VARTYPE_STRING, static_cast<uint32_t>(S32(code, pc + 1)));
  pc += 3;
  NEXT();

op_92: {
  const uint64_t bits = (uint64_t{code[pc + 1]} << 48) | (uint64_t{code[pc + 2]} << 32) |
                        (uint64_t{code[pc + 3]} << 16) | code[pc + 4];
  double x;
  std::memcpy(&x, &bits, sizeof x);
  NEED(1);
  --sp;
  SetValueFloat(heap, sp, x);
  pc += 5;
  NEXT();
}

op_93:
  NEED(1);
  --sp;
  SetValueFloat(heap, sp, 0.0);
  pc += 1;
  NEXT();

op_94: {
  REQUIRE(1);
  int64_t index = GetValueInt(sp);
  if (index < 0) index = 0;
  Discard(heap, sp);
  ++sp;
  BRANCH();
  const uint64_t at = uint64_t{pc} + 1 + 2 * static_cast<uint64_t>(index);
  if (at + 1 >= codeLength) FAIL("switch index beyond the code");
  JUMP_TO(S32(code, static_cast<uint32_t>(at)));
  NEXT();
}

op_95: {
  REQUIRE(1);
  if (!CountFits(*sp, sp, end, 2)) {
    FAIL("bad match count");
  }
  const int32_t n = sp->asInt();
  ScriptValue* tested = sp + n + 1;
  int32_t found = 0;
  for (int32_t i = 1; i <= n; ++i) {
    ScriptValue* candidate = sp + n + 1 - i;
    OpEq(heap, candidate, tested);
    // A pair the operator leaves alone counts as equal unless the
    // candidate's payload is 0: scripts rely on it.
    if (candidate->payload() != 0) {
      found = i;
      break;
    }
  }
  sp = DiscardValues(heap, sp, n + 1);
  SetValueInt(heap, sp, found);
  pc += 1;
  NEXT();
}

  // The prepared steps. Each leaves the slots above the new top as they
  // are where its opcodes would have written them; those are never read.

  // x = y + z (or -) on integer locals: the operands go straight from
  // their slots to the result's.
step_local_arithmetic: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* x = At(sp, step.a);
    const ScriptValue* y = At(sp, step.b);
    ScriptValue* result = At(sp, step.c);
    if (x->type == VARTYPE_INTEGER && y->type == VARTYPE_INTEGER && kHolds[result->type] == 0) {
      result->setRaw(VARTYPE_INTEGER, step.target == kOpAdd ? x->payload() + y->payload()
                                                            : x->payload() - y->payload());
      pc += 8;
      NEXT();
    }
  }
  goto op_5;
}

  // The test of a loop or an if on two integer locals, straight from
  // their slots.
step_local_test: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* left = At(sp, step.a);
    const ScriptValue* right = At(sp, step.b);
    if (left->type == VARTYPE_INTEGER && right->type == VARTYPE_INTEGER) {
      BRANCH();
      pc = TestedPc(step, left->asInt(), right->asInt(), pc, 8);
      NEXT();
    }
  }
  goto op_5;
}

  // A local table or array c read or written at a local key without the
  // copies of c, k and v on the stack.
step_local_index: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* key = At(sp, step.a);
    const ScriptValue* container = At(sp, step.b);
    if ((kHolds[key->type] | kHolds[sp[-1].type]) == 0 &&
        (container->type == VARTYPE_TABLE || container->type == VARTYPE_ARRAY)) {
      ScriptValue result = MakeInt(0);
      if (container->type == VARTYPE_TABLE && key->type == VARTYPE_INTEGER) {
        // The common case without the call.
        const ScriptTable* t = HeapTable(heap, container->payload());
        const ScriptValue* found = t != nullptr ? TableFindIntValue(t, key->payload()) : nullptr;
        if (found != nullptr) Copy(heap, found, &result);
      } else {
        LookUp(heap, container, key, &result);
      }
      --sp;
      Put(sp, &result);
      pc += 5;
      NEXT();
    }
  }
  goto op_5;
}

step_local_store: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 3)) {
    const ScriptValue* value = At(sp, step.a);
    const ScriptValue* container = At(sp, step.c);
    if ((kHolds[value->type] | kHolds[sp[-1].type]) == 0 &&
        (container->type == VARTYPE_TABLE || container->type == VARTYPE_ARRAY)) {
      StoreInto(heap, container, At(sp, step.b), value);
      pc += 8;
      NEXT();
    }
  }
  goto op_5;
}

  // A counter on the stack tested against a local, without the two pushes.
step_dup_test: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* right = At(sp, step.b);
    if (sp->type == VARTYPE_INTEGER && right->type == VARTYPE_INTEGER) {
      BRANCH();
      pc = TestedPc(step, sp->asInt(), right->asInt(), pc, 7);
      NEXT();
    }
  }
  goto op_7;
}

  // A small constant added to or subtracted from an integer in place.
step_constant_arithmetic:
  if (Spans(base, sp, 1) && Spans(sp, end, 1) && sp->type == VARTYPE_INTEGER) {
    const uint32_t k = code[pc] - 9u;
    sp->setPayload(code[pc + 1] == kOpAdd ? sp->payload() + k : sp->payload() - k);
    pc += 2;
    // A loop counter is tested next.
    if ((steps[pc] & 0xFF) == kStepDupTest) goto step_dup_test;
    NEXT();
  }
  goto op_pushk;

  // The end of a counting loop: the counter on the top stepped by a small
  // constant and tested against a local, in one dispatch.
step_count_test: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2) && sp->type == VARTYPE_INTEGER) {
    const auto k = static_cast<uint32_t>(step.a);
    sp->setPayload(step.d == kOpAdd ? sp->payload() + k : sp->payload() - k);
    pc += 2;
    const ScriptValue* right = At(sp, step.b);
    if (right->type != VARTYPE_INTEGER) goto op_7;
    BRANCH();
    pc = TestedPc(step, sp->asInt(), right->asInt(), pc, 7);
    NEXT();
  }
  goto op_pushk;
}

  // x + k or x - k of an integer local and a small constant, pushed: one
  // dispatch for the three opcodes, with the room both pushes need.
step_local_constant_arithmetic: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* x = At(sp, step.a);
    if (x->type == VARTYPE_INTEGER && kHolds[sp[-1].type] == 0) {
      const auto k = static_cast<uint32_t>(step.b);
      const uint32_t value = step.target == kOpAdd ? x->payload() + k : x->payload() - k;
      --sp;
      sp->setRaw(VARTYPE_INTEGER, value);
      pc += 4;
      NEXT();
    }
  }
  goto op_5;
}

  // A local pushed and returned: the return without a dispatch of its own.
step_local_return: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 1)) {
    const ScriptValue* x = At(sp, step.a);
    if ((kHolds[x->type] | kHolds[sp[-1].type]) == 0) {
      --sp;
      Put(sp, x);
      pc += 2;
      goto op_53;
    }
  }
  goto op_5;
}

  // The argument count pushed and the call made, without a dispatch
  // between them.
step_counted_call: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (Spans(base, sp, 1)) {
    --sp;
    sp->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(step.a));
    pc += 1;
    if (step.c == kOpCallAddress16) goto op_56;
    if (step.c == kOpCallAddress32) goto op_88;
    if (step.c == kOpCallName16) goto op_52;
    goto op_91;
  }
  if (step.a == 0) goto op_push0;
  goto op_pushk;
}

  // An integer local tested against a small constant, the test of an if.
step_local_constant_test: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 2)) {
    const ScriptValue* left = At(sp, step.a);
    if (left->type == VARTYPE_INTEGER) {
      BRANCH();
      pc = TestedPc(step, left->asInt(), step.b, pc, 7);
      NEXT();
    }
  }
  goto op_5;
}

  // x = y + c[k] (or -), the statement of a summing loop, on an integer
  // local and the integer element of a local table or array: no copy of
  // y, k or c on the stack and one dispatch for the seven opcodes.
step_local_index_arithmetic: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need) && Spans(base, sp, 3)) {
    const ScriptValue* y = At(sp, step.a);
    const ScriptValue* key = At(sp, step.b);
    const ScriptValue* container = At(sp, step.c);
    ScriptValue* result = At(sp, step.d);
    if (y->type == VARTYPE_INTEGER && key->type == VARTYPE_INTEGER &&
        (container->type == VARTYPE_TABLE || container->type == VARTYPE_ARRAY) &&
        kHolds[result->type] == 0) {
      // What the index would have read: the element, INTEGER 0 when there
      // is none (a stale container has none).
      const ScriptValue* element = nullptr;
      if (container->type == VARTYPE_TABLE) {
        const ScriptTable* t = HeapTable(heap, container->payload());
        if (t != nullptr) element = TableFindIntValue(t, key->payload());
      } else {
        element = GetArrayElement(heap, container, key->asInt());
      }
      if (element == nullptr || element->type == VARTYPE_INTEGER) {
        const uint32_t value = element != nullptr ? element->payload() : 0;
        result->setRaw(VARTYPE_INTEGER,
                       step.target == kOpAdd ? y->payload() + value : y->payload() - value);
        pc += 11;
        NEXT();
      }
    }
  }
  goto op_5;
}

  // x = (an integer expression) + or - (another): the sum goes straight
  // to the local.
step_arithmetic_to_local: {
  const PreparedStep& step = operands[steps[pc] >> 8];
  if (HasBytes(sp, end, step.need)) {
    ScriptValue* result = At(sp, step.a);
    if (sp[0].type == VARTYPE_INTEGER && sp[1].type == VARTYPE_INTEGER &&
        kHolds[result->type] == 0) {
      result->setRaw(VARTYPE_INTEGER, step.target == kOpAdd ? sp[1].payload() + sp[0].payload()
                                                            : sp[1].payload() - sp[0].payload());
      sp += 2;
      pc += 4;
      NEXT();
    }
  }
  goto *kDispatch[code[pc]];
}

  // A local table or array that is indexed or stored into at once is used
  // in place: its copy would only be counted and released again.
get_counted_local:
  if (local->type == VARTYPE_TABLE || local->type == VARTYPE_ARRAY) {
    if (code[pc + 2] == kOpIndex) {
      ScriptValue result = MakeInt(0);
      LookUp(heap, local, sp, &result);
      Discard(heap, sp);
      Put(sp, &result);
      pc += 3;
      NEXT();
    }
    if (code[pc + 2] == kOpStore && Spans(sp, end, 2)) {
      StoreInto(heap, local, sp, sp + 1);
      Discard(heap, sp);
      ++sp;
      pc += 3;
      POP_IF_NEXT();
      NEXT();
    }
  }
  --sp;
  CopyCounted(heap, local, sp);
  pc += 2;
  NEXT();

fail:
  SYNC();
  Complain(task, pc, failure);
  EndTask(vm, task);
  return 1;

#undef SYNC
#undef RELOAD
#undef FAIL
#undef DEPTH
#undef REQUIRE
#undef NEED
#undef BRANCH
#undef JUMP_TO
#undef NEXT
#undef BINARY
#undef COMPARE
#undef POP_IF_NEXT
#undef BINARY_SLOW
}

}  // namespace

void PrepareSteps(ScriptVM* vm, uint32_t from, uint32_t to) {
  for (uint32_t at = from; at < to; ++at) {
    PreparedStep operands{};
    uint32_t step = at < vm->codeLength ? ClassifyStep(vm->code + at, vm->codeLength, &operands) : 0;
    if (step >= kOpcodeCount) {
      // Operands of steps prepared again (a rewritten native operand) are
      // appended; the old ones stay unused until the code goes.
      if (vm->stepOperandCount == vm->stepOperandCapacity) {
        const uint32_t capacity = vm->stepOperandCapacity == 0 ? 64 : vm->stepOperandCapacity * 2;
        auto* grown = capacity < (1u << 24) ? new (std::nothrow) PreparedStep[capacity] : nullptr;
        if (grown != nullptr) {
          std::copy_n(vm->stepOperands, vm->stepOperandCount, grown);
          delete[] vm->stepOperands;
          vm->stepOperands = grown;
          vm->stepOperandCapacity = capacity;
        }
      }
      if (vm->stepOperandCount < vm->stepOperandCapacity) {
        vm->stepOperands[vm->stepOperandCount] = operands;
        step |= vm->stepOperandCount++ << 8;
      } else {
        // Without memory for its operands the sequence runs opcode by opcode.
        step = vm->code[at];
      }
    }
    vm->steps[at] = step;
  }
}

int RunTask(ScriptVM* vm, ScriptTask* task) {
  if (task == nullptr || task->removed || task->runDepth > 0 || task->state != kTaskRunnable) {
    return 1;
  }
  if (vm->nestedRuns >= kMaxNestedRuns) return 1;
  ++vm->nestedRuns;
  HoldTask(task);
  const int result = Execute(vm, task);
  ReleaseRunHold(vm, task);
  --vm->nestedRuns;
  return result;
}

bool WaitingNative(const ScriptVM& vm, const ScriptTask& task, int32_t* engine, int32_t* index) {
  if (task.state != kTaskWaiting || vm.code == nullptr) return false;
  const uint32_t pc = task.pc;
  if (pc > vm.codeLength) return false;
  uint16_t word = 0;
  int32_t name = 0;
  if (pc >= 3 && vm.code[pc - 3] == kOpNative32) {
    if ((vm.code[pc - 2] & kNativeResolved) != 0) {
      word = vm.code[pc - 1];
    } else {
      name = static_cast<int32_t>((uint32_t{vm.code[pc - 2]} << 16) | vm.code[pc - 1]);
    }
  } else if (pc >= 2 && vm.code[pc - 2] == kOpNative16) {
    if ((vm.code[pc - 1] & kNativeResolved) != 0) {
      word = vm.code[pc - 1];
    } else {
      name = vm.code[pc - 1];
    }
  } else {
    return false;
  }
  if (word != 0) {
    *engine = static_cast<int32_t>(ResolvedNativeEngine(word));
    *index = static_cast<int32_t>(ResolvedNativeIndex(word));
    return true;
  }
  const char* text = vm.image != nullptr ? vm.image->text(static_cast<uint32_t>(name))
                                         : (name > 0 && static_cast<uint32_t>(name) < vm.poolSize
                                                ? vm.pool + name
                                                : nullptr);
  return text != nullptr && FindNative(vm, text, engine, index);
}

int32_t ReleaseTasksWaitingIn(ScriptVM* vm, int32_t engine, int32_t index, int32_t value) {
  if (vm == nullptr) return 0;
  // Collected first: a woken task leaves the wait list.
  std::vector<int32_t> ids;
  for (foundation::ListNode* n = vm->waitList.head(); !foundation::ListHead::isEnd(n); n = n->next) {
    int32_t e = -1, i = -1;
    if (WaitingNative(*vm, *TaskOfNode(n), &e, &i) && e == engine && i == index)
      ids.push_back(TaskOfNode(n)->id);
  }
  int32_t woken = 0;
  for (int32_t id : ids) {
    if (ScriptTask* task = FindTask(*vm, id)) {
      ReturnIntToTask(task, vm, value);
      ++woken;
    }
  }
  return woken;
}

}  // namespace script
