// The own engine's debugging, statistics and signature natives. Debug
// output is formatted (so that a script's formats are exercised as they
// would be) and then dropped: this build shows no debug console.
#include <string_view>
#include <vector>

#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "script/array.h"
#include "script/image.h"
#include "script/se_common.h"
#include "script/se_engine.h"
#include "script/signature.h"

namespace script {
namespace {

using se::Argc;
using se::ArgInt;
using se::ArgText;

// Formats from argument `first` and drops the text.
void FormatAndDrop(SeCall& call, int32_t first) {
  // FormatArgs sets both outputs itself. It returns null when the format argument is no string and
  // when the buffer cannot be had, and FreeScratch skips null, so neither case needs a branch
  // here.
  int32_t length = 0;
  bool noMemory = false;
  char* text = se::FormatArgs(call, first, &length, &noMemory);
  // The length goes back with the pointer because the buffer was charged to the heap's statistics
  // as length + 1 bytes, and the release has to name the same size.
  se::FreeScratch(call.vm->heap, text, length);
}

// Argument 0 is the format and the values follow it. The answer is INTEGER 0 whether or not there
// was anything to format.
int Dprintf(SeCall& call) {
  FormatAndDrop(call, 0);
  return se::Int(call, 0);
}

// Argument 0 is a mask and argument 1 the format. With fewer than two arguments or a mask that is
// not an INTEGER, nothing is formatted.
int DMprintf(SeCall& call) {
  if (Argc(call) < 2 || call.args[0].type != VARTYPE_INTEGER) return se::Int(call, 0);
  const auto mask = static_cast<uint32_t>(ArgInt(call, 0));
  const foundation::GeneralConfig* config = foundation::Config();
  const uint32_t enabled = config != nullptr ? config->debugMask : 0;
  // Every bit of the mask must be enabled, not just one: with debugMask 6, mask 2 formats (6 & 2
  // is 2) but mask 3 does not (6 & 3 is 2). Mask 0 formats even without a configuration.
  if (mask == 0 || (enabled & mask) == mask) FormatAndDrop(call, 1);
  return se::Int(call, 0);
}

int Nothing(SeCall& call) { return se::Int(call, 0); }

// The index is the allocation type, so the order must follow the enumeration. A name missing from
// the list would leave a null pointer at the end, which MemStatistics would hand on as a string.
constexpr const char* kAllocTypeNames[kAllocTypeCount] = {
    "SEALLOCTYPE_0",         "SEALLOCTYPE_1",      "SEALLOCTYPE_2",     "SEALLOCTYPE_3",
    "SEALLOCTYPE_TABLE",     "SEALLOCTYPE_TABLEHASH", "SEALLOCTYPE_TABLEENTRY",
    "SEALLOCTYPE_ARRAY",     "SEALLOCTYPE_ARRAYELEM", "SEALLOCTYPE_9",  "SEALLOCTYPE_SAVE",
    "SEALLOCTYPE_OBJECT",    "SEALLOCTYPE_PROG",   "SEALLOCTYPE_STRING", "SEALLOCTYPE_INST",
    "SEALLOCTYPE_TASK",      "SEALLOCTYPE_STACK",  "SEALLOCTYPE_STR2",  "SEALLOCTYPE_TEXT",
    "SEALLOCTYPE_STORYNAME",
};

// Answers one row per allocation type: name, current bytes, peak bytes, current blocks, peak
// blocks. Scripts find a type by its row number, so no row is skipped when its counters are zero.
int MemStatistics(SeCall& call) {
  ScriptHeap& heap = call.vm->heap;
  // The counters are read first: building the rows allocates.
  const ScriptMemStats stats = heap.stats;
  ScriptValue rows = MakeUndefined();
  NewArray(heap, &rows, kAllocTypeCount);
  for (int i = 0; i < kAllocTypeCount; ++i) {
    ScriptValue row = MakeUndefined();
    NewArray(heap, &row, 5);
    ArraySetString(heap, &row, 0, kAllocTypeNames[i]);
    ArraySetInt(heap, &row, 1, stats.currentBytes[i]);
    ArraySetInt(heap, &row, 2, stats.peakBytes[i]);
    ArraySetInt(heap, &row, 3, stats.currentBlocks[i]);
    ArraySetInt(heap, &row, 4, stats.peakBlocks[i]);
    ArraySetValue(heap, &rows, i, &row);
    // The local hold on the row ends in the same turn that stores it, so that afterwards only the
    // outer array keeps it.
    ReleaseValue(heap, &row);
  }
  return se::Give(call, &rows);
}

// The function holding a code address: the own symbol of any class with
// the greatest address not above it.
const ImageSymbol* FunctionAt(const ScriptVM& vm, uint32_t pc, int32_t* classId) {
  // With symbols at 10 and 40, pc 25 gives the one at 10 and pc 5 gives null. There is no upper
  // bound: an address past the last function still counts as part of it.
  const ImageSymbol* best = nullptr;
  for (int32_t i = 0; i < vm.classCount; ++i) {
    const ScriptClass& c = vm.classes[i];
    if (c.image == nullptr) continue;
    for (const ImageSymbol& s : c.image->ownSymbols) {
      // The strict comparison keeps the first symbol found when two share an address. classId is
      // written only on a match, so the caller has to preset it.
      if (s.address <= pc && (best == nullptr || s.address > best->address)) {
        best = &s;
        *classId = c.id;
      }
    }
  }
  return best;
}

// Answers three parallel arrays (object ids, class ids, function names) in which index i means the
// same task. Running tasks come before waiting ones.
int TaskList(SeCall& call) {
  ScriptVM& vm = *call.vm;
  ScriptHeap& heap = vm.heap;
  // The tasks are collected first because the arrays need their size when they are made.
  std::vector<const ScriptTask*> tasks;
  for (const foundation::ListHead* list : {&vm.runList, &vm.waitList}) {
    // The list's own `last` node marks the end and belongs to no task, so it must never reach
    // TaskOfNode.
    for (foundation::ListNode* n = list->head(); n != &list->last && n != nullptr; n = n->next) {
      tasks.push_back(TaskOfNode(n));
    }
  }
  const auto count = static_cast<int32_t>(tasks.size());
  ScriptValue objects = MakeUndefined(), classes = MakeUndefined(), names = MakeUndefined();
  NewArray(heap, &objects, count);
  NewArray(heap, &classes, count);
  NewArray(heap, &names, count);
  for (int32_t i = 0; i < count; ++i) {
    const ScriptTask* t = tasks[static_cast<size_t>(i)];
    int32_t classId = 0;
    const ImageSymbol* function = FunctionAt(vm, t->pc, &classId);
    ArraySetInt(heap, &objects, i, t->object != nullptr ? t->object->id : 0);
    ArraySetInt(heap, &classes, i, function != nullptr ? classId : 0);
    // A missing object is tested before the function, so such a task gets the object text even
    // when its address was resolved; its class id is still reported.
    const char* name = t->object == nullptr ? "unknwown object"
                       : function != nullptr ? SB_String(vm, static_cast<int32_t>(function->name))
                                             : "unknwown function";
    ArraySetString(heap, &names, i, name);
  }
  ScriptValue result = MakeUndefined();
  NewArray(heap, &result, 3);
  ArraySetValue(heap, &result, 0, &objects);
  ArraySetValue(heap, &result, 1, &classes);
  ArraySetValue(heap, &result, 2, &names);
  ReleaseValue(heap, &objects);
  ReleaseValue(heap, &classes);
  ReleaseValue(heap, &names);
  return se::Give(call, &result);
}

int AllocatedMem(SeCall& call) { return se::Int(call, foundation::DisplayMemoryBytes()); }

int AllocatedMemGeneral(SeCall& call) {
  return se::Int(call, foundation::MemCategoryCounter(foundation::MemStat::General));
}

// Takes the data, the signature and the key as an array with one byte per element. Success gives
// the hash as a string; a failed check gives INTEGER 0, so a script can tell the two apart by
// type.
int VerifyData(SeCall& call) {
  if (Argc(call) != 3) return se::Int(call, 0);
  const char* data = ArgText(call, 0);
  const char* signature = ArgText(call, 1);
  ScriptHeap& heap = call.vm->heap;
  const int32_t keyLength = ArraySize(heap, &call.args[2]);
  if (data == nullptr || signature == nullptr || *data == '\0' || *signature == '\0' ||
      keyLength <= 0) {
    return se::Int(call, 0);
  }
  std::vector<uint8_t> blob(static_cast<size_t>(keyLength));
  for (int32_t i = 0; i < keyLength; ++i) {
    const ScriptValue* element = GetArrayElement(heap, &call.args[2], i);
    if (element == nullptr) return se::Int(call, 0);
    // Only the low 8 bits of an element count: 300 (0x12C) becomes 44 (0x2C).
    blob[static_cast<size_t>(i)] = static_cast<uint8_t>(element->payload() & 0xFF);
  }
  // The checked bytes run up to the first NUL and leave it out, so the signer must not include a
  // terminator either.
  const std::string_view text(data);
  const auto hash = VerifyDataSignature(
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, signature, blob);
  if (!hash.has_value()) return se::Int(call, 0);
  return se::Text(call, std::string_view(*hash));
}

}  // namespace

// Writes only this family's entries and relies on FillSeNativeTable having cleared the table
// before. The X names share the functions of the plain ones.
void InstallSeDebugNatives(SeNativeTable& table) {
  table[kSE_Dprintf] = Dprintf;
  table[kSE_XDprintf] = Dprintf;
  table[kSE_DMprintf] = DMprintf;
  table[kSE_XDMprintf] = DMprintf;
  for (SeNative quiet : {kSE_Assert, kSE_Trace, kSE_SetProfiling, kSE_DumpValues,
                         kSE_ShowCallStack, kSE_StackDump, kSE_CallStackDump, kSE_AutoDoc,
                         kSE_SignData}) {
    table[quiet] = Nothing;
  }
  table[kSE_MemStatistics] = MemStatistics;
  table[kSE_TaskList] = TaskList;
  table[kSE_AllocatedMem] = AllocatedMem;
  table[kSE_AllocatedMemGeneral] = AllocatedMemGeneral;
  table[kSE_VerifyData] = VerifyData;
}

}  // namespace script
