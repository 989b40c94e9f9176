/*
 * Routes script calls to the natives of the machine's own engine. A call enters through
 * SE_DispatchEntry, which settles the machine and takes the shared table; SE_Dispatch then checks
 * the index and arguments and hands the native an SeCall. The table is filled by the family
 * installers on first use and only read from then on. The formatting helpers lend natives a buffer
 * charged to the script heap, which must go back through FreeScratch with the length they
 * reported.
 */
#include "script/se_engine.h"

#include "script/engine.h"
#include "script/format.h"
#include "script/heap.h"
#include "script/se_common.h"
#include "script/se_data_natives.h"
#include "script/task.h"

namespace script {

int SE_Dispatch(const SeNativeTable& table, int32_t index, ScriptVM* vm, int32_t callerEngine,
                ScriptTask* task, int32_t argc, ScriptValue* args) {
  // The range test comes before the table is read, so -1 and kSeNativeCount end up as null like an
  // entry nobody filled.
  SeNativeFn fn = index >= 0 && index < kSeNativeCount ? table[index] : nullptr;
  if (fn == nullptr || argc < 0 || (argc > 0 && args == nullptr)) {
    ReturnIntToTask(task, vm, 0);
    return 1;
  }
  SeCall call{vm, task, callerEngine, std::span<ScriptValue>(args, static_cast<size_t>(argc))};
  return fn(call);
}

int SE_DispatchEntry(void* context, int32_t callerEngine, ScriptTask* task, int32_t index,
                     int32_t argc, ScriptValue* args) {
  auto* vm = static_cast<ScriptVM*>(context);
  // A row without a context falls back to the machine that owns the task.
  if (vm == nullptr) vm = task->vm;
  return SE_Dispatch(StandardSeNatives(), index, vm, callerEngine, task, argc, args);
}

void FillSeNativeTable(SeNativeTable& table) {
  // Entries that no installer sets must be null, since SE_Dispatch tells them by that.
  for (SeNativeFn& fn : table) fn = nullptr;
  InstallSeTextNatives(table);
  InstallSeFileNatives(table);
  InstallSeTaskNatives(table);
  InstallSeDebugNatives(table);
  InstallSeDataNatives(table);
}

const SeNativeTable& StandardSeNatives() {
  struct Filled {
    SeNativeTable table;
    Filled() { FillSeNativeTable(table); }
  };
  // A function-local static is built once, even when several threads make the first call.
  static const Filled filled;
  return filled.table;
}

void InstallStandardNatives(ScriptVM* vm) {
  SetOwnEngineNatives(vm, SE_DispatchEntry, kSeNativeNames);
}

namespace se {

char* FormatValues(ScriptHeap& heap, const char* format, const ScriptValue* values, int32_t count,
                   int32_t* length) {
  // The first pass has no buffer and only measures. For "7-x" n is 3, and 4 bytes are taken to
  // leave room for the terminator.
  const int32_t n = ScriptFormat(heap, nullptr, format, values, count);
  auto* scratch = static_cast<char*>(
      VmAlloc(heap.stats, SEALLOCTYPE_STRING, static_cast<size_t>(n) + 1, 0));
  // On failure *length stays as it was; FormatArgs has set it to 0 beforehand.
  if (scratch == nullptr) return nullptr;
  ScriptFormat(heap, scratch, format, values, count);
  scratch[n] = '\0';
  *length = n;
  return scratch;
}

char* FormatArgs(SeCall& call, int32_t first, int32_t* length, bool* noMemory) {
  *noMemory = false;
  *length = 0;
  const char* format = ArgText(call, first);
  if (format == nullptr) return nullptr;
  // Whatever follows the format is a value: three arguments with first = 0 leave 3 - 0 - 1 = 2.
  const int32_t count = Argc(call) - first - 1;
  char* scratch = FormatValues(call.vm->heap, format,
                               count > 0 ? call.args.data() + first + 1 : nullptr,
                               count > 0 ? count : 0, length);
  *noMemory = scratch == nullptr;
  return scratch;
}

void FreeScratch(ScriptHeap& heap, char* scratch, int32_t length) {
  if (scratch != nullptr) {
    VmFree(heap.stats, SEALLOCTYPE_STRING, static_cast<uint32_t>(length) + 1, scratch);
  }
}

}  // namespace se
}  // namespace script
