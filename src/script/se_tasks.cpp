// The own engine's task, object and machine natives.
#include <cmath>
#include <cstring>

#include "foundation/hash_table.h"
#include "script/call.h"
#include "script/image.h"
#include "script/image_opcodes.h"
#include "script/se_common.h"
#include "script/se_engine.h"

namespace script {
namespace {

using se::Argc;
using se::ArgInt;
using se::ArgText;

int GetTaskID(SeCall& call) { return se::Int(call, call.task->id); }

int KillTask(SeCall& call) {
  const int32_t ownId = call.task->id;
  if (Argc(call) >= 1) EndTaskById(call.vm, ArgInt(call, 0));
  // A task that ended itself takes no result; the pass ends with it.
  if (call.task->removed || FindTask(*call.vm, ownId) != call.task) return 0;
  return se::Int(call, 0);
}

// The class or object a value names: an OBJECT's record, else the payload
// as an id.
ScriptClass* TargetOf(const SeCall& call, const ScriptValue& v) {
  if (v.type == VARTYPE_OBJECT) {
    return static_cast<ScriptClass*>(HeapExternalRecord(call.vm->heap, VARTYPE_OBJECT, v.payload()));
  }
  const int32_t id = v.asInt();
  ScriptClass* self = call.task->object;
  if (self != nullptr && self->id == id) return self;
  return FindClass(*call.vm, id);
}

const ImageSymbol* FindFunction(const ScriptVM& vm, const ScriptClass* record, const char* name) {
  if (vm.image == nullptr) return nullptr;
  int guard = 0;
  for (const ScriptClass* c = record; c != nullptr && guard < 1 << 16; c = c->father, ++guard) {
    if (c->image == nullptr) break;
    if (const ImageSymbol* s = FindOwnSymbol(*vm.image, *c->image, name)) return s;
  }
  return nullptr;
}

bool IsSelfOrFather(const ScriptClass* self, const ScriptClass* target) {
  int guard = 0;
  for (const ScriptClass* c = self; c != nullptr && guard < 1 << 16; c = c->father, ++guard) {
    if (c == target) return true;
  }
  return false;
}

// Turns the native call into a script call in place. The slots, first
// argument first: [count][target][name][arguments ...]. They become
// [object][return address][argument count][arguments ...], an ordinary
// call frame: the interpreter re-reads the count slot (now 0) after the
// dispatch, removes nothing, puts this native's result into it and
// continues at the task's pc + 2.
int Run(SeCall& call) {
  const int32_t argc = Argc(call);
  const char* name = ArgText(call, 1);
  if (argc < 2 || name == nullptr) return se::Int(call, 0);
  ScriptVM* vm = call.vm;
  ScriptTask* task = call.task;
  ScriptClass* target = TargetOf(call, call.args[0]);
  const ImageSymbol* symbol = target != nullptr ? FindFunction(*vm, target, name) : nullptr;
  // The frame is only made where the interpreter expects it: the long
  // native call, whose count slot lies just above the first argument.
  ScriptValue* countSlot = call.args.data() - 1;
  const bool inPlace = task->pendingArgs == call.args.data() && task->stack != nullptr &&
                       countSlot >= TaskTop(task) && countSlot->type == VARTYPE_INTEGER &&
                       (countSlot->payload() & 0xFFFF) == static_cast<uint32_t>(argc) &&
                       vm->code != nullptr && task->pc >= 1 && task->pc < vm->codeLength &&
                       vm->code[task->pc - 1] == kOpNative32;
  if (symbol == nullptr || !inPlace) return se::Int(call, 0);
  ScriptHeap& heap = vm->heap;
  const uint32_t returnPc = task->pc + 2;
  SetValueInt(heap, countSlot, 0);
  SetValueAddress(heap, &call.args[0], static_cast<int32_t>(returnPc));
  SetValueInt(heap, &call.args[1], argc - 2);
  task->pc = symbol->address - 2;  // the interpreter adds the call's two operand words
  ScriptClass* caller = task->object;
  if (!IsSelfOrFather(caller, target)) task->object = target;
  // The frame's object slot holds the caller's object, as in every frame,
  // so that the caller's own object is current again after the return.
  ScriptValue frameObject = MakeUndefined();
  SetValueObject(heap, &frameObject, caller != nullptr ? caller->handle : 0);
  ReturnValueToTask(task, vm, &frameObject);
  ReleaseValue(heap, &frameObject);
  return 1;
}

int ObjectExists(SeCall& call) {
  if (Argc(call) < 1) return se::Int(call, 0);
  const ScriptValue& v = call.args[0];
  if (v.type == VARTYPE_OBJECT) {
    return se::Int(call, HeapExternalRecord(call.vm->heap, VARTYPE_OBJECT, v.payload()) != nullptr);
  }
  if (v.type == VARTYPE_INTEGER) return se::Int(call, FindClass(*call.vm, v.asInt()) != nullptr);
  return se::Int(call, 0);
}

int ObjectFunctionExists(SeCall& call) {
  const char* name = ArgText(call, 1);
  if (Argc(call) < 2 || name == nullptr) return se::Int(call, 0);
  const ScriptValue& v = call.args[0];
  const int32_t id = v.type == VARTYPE_OBJECT ? ValueRecordId(call.vm->heap, &v, -1) : v.asInt();
  return se::Int(call, ObjectHasFunction(*call.vm, id, name));
}

int ThisObject(SeCall& call) { return se::Int(call, 0); }

int GetExprType(SeCall& call) {
  return se::Int(call, Argc(call) == 1 ? call.args[0].type : 0);
}

// Truncation toward zero; NaN and values outside 32 bits give INT32_MIN as
// the processor's conversion did.
int32_t TruncateToInt(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

int ToInt(SeCall& call) {
  if (Argc(call) != 1) return se::Int(call, 0);
  const ScriptValue& v = call.args[0];
  if (v.type == VARTYPE_FLOAT) return se::Int(call, TruncateToInt(GetValueFloat(call.vm->heap, &v)));
  if (const char* s = ArgText(call, 0)) {
    // atoi's reading, wrapping instead of overflowing.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t n = 0;
    for (; *s >= '0' && *s <= '9'; ++s) n = n * 10 + static_cast<uint32_t>(*s - '0');
    return se::Int(call, static_cast<int32_t>(negative ? 0u - n : n));
  }
  return se::Int(call, 0);
}

int GetNum(SeCall& call) {
  const uint32_t flags = call.vm->flags;
  return se::Int(call, (flags & 2) != 0 && (flags & 4) == 0 ? 0 : 1);
}

int SetMaxOpCount(SeCall& call) {
  if (Argc(call) >= 1) call.vm->maxOpCount = ArgInt(call, 0);
  return se::Int(call, 0);
}

int ExportPrivateInfo(SeCall& call) {
  const ScriptVM& vm = *call.vm;
  switch (static_cast<int16_t>(ArgInt(call, 0))) {
    case 401:
      return se::Int(call, static_cast<int32_t>(foundation::HashCount(vm.tasks)));
    case 402:
      return se::Int(call, 5000);
    case 403:
      return se::Int(call, vm.classCount + static_cast<int32_t>(foundation::HashCount(vm.instances)));
  }
  return se::Int(call, 0);
}

int GetTaskPC(SeCall& call) {
  const ScriptTask* task = Argc(call) >= 1 ? FindTask(*call.vm, ArgInt(call, 0)) : nullptr;
  return se::Int(call, task != nullptr ? static_cast<int32_t>(task->pc) : 0);
}

int CallerNumber(SeCall& call) { return se::Int(call, call.task->cookie); }
int CallerEngine(SeCall& call) { return se::Int(call, call.task->startingEngine); }

}  // namespace

void InstallSeTaskNatives(SeNativeTable& table) {
  table[kSE_GetTaskID] = GetTaskID;
  table[kSE_KillTask] = KillTask;
  table[kSE_Run] = Run;
  table[kSE_ObjectExists] = ObjectExists;
  table[kSE_ObjectFunctionExists] = ObjectFunctionExists;
  table[kSE_ThisObject] = ThisObject;
  table[kSE_GetExprType] = GetExprType;
  table[kSE_ToInt] = ToInt;
  table[kSE_GetNum] = GetNum;
  table[kSE_SetMaxOpCount] = SetMaxOpCount;
  table[kSE_ExportPrivateInfo] = ExportPrivateInfo;
  table[kSE_GetTaskPC] = GetTaskPC;
  table[kSE_CallerNumber] = CallerNumber;
  table[kSE_CallerEngine] = CallerEngine;
}

}  // namespace script
