#include "script/save_state.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "foundation/fixed_math.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {

using foundation::ByteReader;
using foundation::ByteWriter;
using foundation::HashCount;
using foundation::HashGet;
using foundation::HashNextKey;

namespace {

// Smallest saved forms, for the plausibility of counts: a string record is
// three words and a NUL, an array record three words, a saved value one
// type byte.
constexpr size_t kMinStringRecord = 13;
constexpr size_t kMinArrayRecord = 12;
constexpr size_t kMinTableRecord = 4;
constexpr size_t kMinArrayContents = 4;
constexpr size_t kMinTableContents = 12;
constexpr size_t kMinSavedValue = 1;

// Element slots a section may allocate beyond the values it carries: the
// spare capacity of its arrays. Bounded by the section's own size so that
// a small hostile file cannot ask for gigabytes.
constexpr uint64_t kSpareCapacityPerByte = 16;
constexpr uint64_t kMinSpareCapacity = 1 << 16;

void SetMarker(ScriptHeap& heap, ScriptValue* target, uint8_t marker, int32_t id) {
  ReleaseValue(heap, target);
  target->setRaw(marker, static_cast<uint32_t>(id));
}

template <typename Record>
void WriteRecordId(const Record* record, ByteWriter& out) {
  out.be32(record != nullptr ? static_cast<uint32_t>(record->id) : 0);
}

void WriteTableEntries(const ScriptVM& vm, const ScriptTable& table, ByteWriter& out) {
  uint32_t entries = 0;
  TableLinkChains(&table);
  const uint32_t buckets = table.buckets != nullptr ? table.bucketCount : 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    for (const TableEntry* e = table.buckets[b]; e != nullptr; e = e->next) ++entries;
  }
  out.be32(static_cast<uint32_t>(table.id));
  out.be32(static_cast<uint32_t>(table.keyCounter));
  out.be32(entries);
  for (uint32_t b = 0; b < buckets; ++b) {
    for (const TableEntry* e = table.buckets[b]; e != nullptr; e = e->next) {
      WriteSavedValue(vm, e->key, out);
      WriteSavedValue(vm, e->value, out);
    }
  }
}

// What a load has created so far and the counters it replaced, so that a
// refused section leaves the heap as it found it. Every record the load
// creates holds one reference of the load's own (the pin) until the whole
// section has been read: a record is filled, and values naming it are
// read, in any order, and no count reaches 0 on the way.
struct LoadUndo {
  std::vector<int32_t> strings;  // ids, for duplicate checks
  std::vector<int32_t> arrays;
  std::vector<int32_t> tables;
  std::vector<uint32_t> stringHandles;  // the pinned records
  std::vector<uint32_t> arrayHandles;
  std::vector<uint32_t> tableHandles;
  int32_t stringCounter = 0;
  int32_t arrayCounter = 0;
  int32_t tableCounter = 0;
  int32_t instanceCounter = 0;
  int32_t taskCounter = 0;
  uint32_t flags = 0;
};

// Drops the load's pins: what nothing loaded refers to is freed with
// whatever only it held. A record's count cannot reach 0 before its own
// pin goes, so every handle still names its record when it is dropped.
void Unpin(ScriptVM& vm, const LoadUndo& undo) {
  ScriptHeap& heap = vm.heap;
  for (uint32_t handle : undo.arrayHandles) HeapDrop(heap, VARTYPE_ARRAY, handle);
  for (uint32_t handle : undo.tableHandles) HeapDrop(heap, VARTYPE_TABLE, handle);
  for (uint32_t handle : undo.stringHandles) HeapDrop(heap, VARTYPE_DSTRING, handle);
}

// Frees what the load created: first every value inside the new arrays
// and tables (which may be the only references to other new records),
// then the pins, which are then the records' last references.
void RollBack(ScriptVM& vm, const LoadUndo& undo) {
  ScriptHeap& heap = vm.heap;
  for (uint32_t handle : undo.arrayHandles) {
    ScriptArray* array = HeapArray(heap, handle);
    for (int32_t i = 0; array->elements != nullptr && i < array->capacity; ++i) {
      ReleaseValue(heap, &array->elements[i]);
    }
  }
  for (uint32_t handle : undo.tableHandles) {
    ScriptValue ref;
    ref.setRaw(VARTYPE_TABLE, handle);
    FreeTable(heap, &ref);
  }
  Unpin(vm, undo);
  foundation::HashSetNextId(heap.strings, undo.stringCounter);
  foundation::HashSetNextId(heap.arrays, undo.arrayCounter);
  foundation::HashSetNextId(heap.tables, undo.tableCounter);
  if (vm.instances != nullptr) foundation::HashSetNextId(vm.instances, undo.instanceCounter);
  if (vm.tasks != nullptr) foundation::HashSetNextId(vm.tasks, undo.taskCounter);
  vm.flags = undo.flags;
}

}  // namespace

// --- The machine's own classes, instances and tasks -------------------------

namespace {

constexpr size_t kMinClassRecord = 8;      // id, count
constexpr size_t kMinInstanceRecord = 12;  // object id, class id, count
constexpr size_t kTaskRecordBytes = 4 + 48;  // "task" and 12 words

// Opcodes a saved address is checked against (the words before it).
constexpr uint16_t kOpNativeCallLong = 90;

uint32_t MachineFindObject(void*, ScriptVM& vm, int32_t id) {
  const ScriptClass* object = FindClass(vm, id);
  return object != nullptr ? object->handle : 0;
}

uint32_t MachineFindTask(void*, ScriptVM& vm, int32_t id) {
  const ScriptTask* task = FindTask(vm, id);
  return task != nullptr && !task->removed ? task->handle : 0;
}

int MachineLoadStory(void*, ScriptVM& vm, const char* name) {
  return LoadScriptImage(&vm, name);
}

int32_t InstanceKey(int32_t id) { return static_cast<int32_t>(-(int64_t{id}) - 1); }

void WriteValues(const ScriptVM& vm, const ScriptValue* values, uint32_t count, ByteWriter& out) {
  for (uint32_t i = 0; i < count; ++i) WriteSavedValue(vm, values[i], out);
}

int MachineWriteInstanceIds(void*, ScriptVM& vm, ByteWriter& out) {
  out.be32(vm.instances != nullptr ? HashCount(vm.instances) : 0);
  if (vm.instances == nullptr) return 1;
  for (int32_t key = HashNextKey(vm.instances, 0); key != 0; key = HashNextKey(vm.instances, key)) {
    out.be32(static_cast<uint32_t>(static_cast<const ScriptClass*>(HashGet(vm.instances, key))->id));
  }
  return 1;
}

int MachineWriteObjects(void*, ScriptVM& vm, ByteWriter& out) {
  out.tag("OBJE");
  out.be32(static_cast<uint32_t>(vm.classCount));
  for (int32_t i = 0; i < vm.classCount; ++i) {
    const ScriptClass& cls = vm.classes[i];
    out.be32(static_cast<uint32_t>(cls.id));
    out.be32(cls.varCount);
    WriteValues(vm, cls.vars, cls.varCount, out);
  }

  out.tag("INST");
  out.be32(vm.instances != nullptr ? HashCount(vm.instances) : 0);
  for (int32_t key = vm.instances != nullptr ? HashNextKey(vm.instances, 0) : 0; key != 0;
       key = HashNextKey(vm.instances, key)) {
    const auto* inst = static_cast<const ScriptClass*>(HashGet(vm.instances, key));
    out.be32(static_cast<uint32_t>(inst->id));
    out.be32(static_cast<uint32_t>(inst->classId));
    out.be32(inst->varCount);
    WriteValues(vm, inst->vars, inst->varCount, out);
  }

  out.tag("TASK");
  out.be32(vm.tasks != nullptr ? HashCount(vm.tasks) : 0);
  for (int32_t key = vm.tasks != nullptr ? HashNextKey(vm.tasks, 0) : 0; key != 0;
       key = HashNextKey(vm.tasks, key)) {
    const auto* task = static_cast<const ScriptTask*>(HashGet(vm.tasks, key));
    out.tag("task");
    const uint32_t words[12] = {
        static_cast<uint32_t>(task->id),
        task->pc,
        static_cast<uint32_t>(task->startingEngine),
        static_cast<uint32_t>(task->cookie),
        0,
        static_cast<uint32_t>(task->object != nullptr ? task->object->id : -1),
        static_cast<uint32_t>(task->top),
        static_cast<uint32_t>(task->capacity),
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(task->savedWord))),
        0,
        task->wantedKind,
        task->state};
    for (uint32_t w : words) out.be32(w);
    const ScriptValue* end = task->stack + task->capacity;
    for (const ScriptValue* v = end + task->top; v < end; ++v) WriteSavedValue(vm, *v, out);
  }
  return 1;
}

// Reads `count` saved values into the first of `varCount` variables; the
// ones beyond are read and dropped.
bool ReadVars(ScriptVM& vm, ByteReader& in, ScriptValue* vars, uint32_t varCount, uint32_t count) {
  if (!in.countFits(count, kMinSavedValue, "variable count")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ScriptValue scratch = MakeUndefined();
    const bool ok = ReadSavedValue(vm, in, i < varCount ? &vars[i] : &scratch, nullptr);
    ReleaseValue(vm.heap, &scratch);
    if (!ok) return false;
  }
  return true;
}

// Instances are made by the machine under fresh ids; a loaded one moves to
// its saved id, in the instance hash and in the heap.
bool RekeyInstance(ScriptVM& vm, ScriptClass* inst, int32_t id) {
  foundation::HashRemove(vm.instances, InstanceKey(inst->id));
  foundation::HashSet(vm.instances, InstanceKey(id), inst);
  inst->id = id;
  HeapEndExternal(vm.heap, VARTYPE_OBJECT, inst->handle, -1);
  inst->handle = HeapAddExternal(vm.heap, VARTYPE_OBJECT, inst, id);
  return inst->handle != 0;
}

bool RekeyTask(ScriptVM& vm, ScriptTask* task, int32_t id) {
  foundation::HashRemove(vm.tasks, task->id);
  foundation::HashSet(vm.tasks, id, task);
  task->id = id;
  HeapEndExternal(vm.heap, VARTYPE_TASK, task->handle, 0);
  task->handle = HeapAddExternal(vm.heap, VARTYPE_TASK, task, id);
  return task->handle != 0;
}

int MachineReadInstanceIds(void*, ScriptVM& vm, ByteReader& in, const ScriptStateHeader& header) {
  const uint32_t n = in.be32("instance count");
  if (!in.countFits(n, 4, "instance count")) return 0;
  if (n > 0 && (vm.classCount < 1 || vm.instances == nullptr)) {
    in.fail("instances without classes");
    return 0;
  }
  int32_t highestKey = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("instance id");
    if (in.failed()) return 0;
    // Object ids of instances are -2 and below; -1 is "none".
    if (id >= -1 || foundation::HashContains(vm.instances, InstanceKey(id))) {
      in.fail("instance id");
      return 0;
    }
    // A stand-in of class 0 until the second "INST" names its class.
    ScriptClass* inst = NewInstance(&vm, &vm.classes[0]);
    if (inst == nullptr || !RekeyInstance(vm, inst, id)) {
      in.fail("instance: no memory");
      return 0;
    }
    if (InstanceKey(id) > highestKey) highestKey = InstanceKey(id);
  }
  if (header.version == 1) foundation::HashSetNextId(vm.instances, highestKey);
  return 1;
}

// Gives a loaded instance the class, variables and initial values of
// `cls`, as a new instance of it has them; its id and handle stay.
bool CompleteInstance(ScriptVM& vm, ScriptClass* inst, const ScriptClass* cls) {
  ScriptClass* fresh = NewInstance(&vm, cls);
  if (fresh == nullptr) return false;
  const ScriptClass keep = *inst;
  *inst = *fresh;
  inst->id = keep.id;
  inst->handle = keep.handle;
  fresh->vars = keep.vars;  // the stand-in's, freed with `fresh`
  fresh->varCount = keep.varCount;
  DestroyInstance(&vm, fresh->id);
  return true;
}

bool FollowsNativeCall(const ScriptVM& vm, uint32_t pc) {
  return pc >= 3 && pc <= vm.codeLength && vm.code[pc - 3] == kOpNativeCallLong;
}

bool FollowsCall(const ScriptVM& vm, uint32_t address) {
  struct Form {
    uint32_t back;
    uint16_t a, b;
  };
  static constexpr Form kForms[] = {{2, 52, 55}, {3, 87, 91}, {4, 56, 57}, {5, 88, 89}};
  if (address > vm.codeLength) return false;
  for (const Form& f : kForms) {
    if (address >= f.back) {
      const uint16_t op = vm.code[address - f.back];
      if (op == f.a || op == f.b) return true;
    }
  }
  return false;
}

// Moves a task of an older compilation onto the loaded code: its pc and
// return addresses are translated, the outermost return address becomes 0.
// False when the task does not stand where the translation can place it.
bool PlaceTask(const ScriptVM& vm, ScriptTask* task, uint32_t savedCompileTime) {
  bool placed = true;
  task->pc = TranslateAddress(vm, savedCompileTime, task->pc);
  if (!FollowsNativeCall(vm, task->pc)) placed = false;
  ScriptValue* end = task->stack + task->capacity;
  ScriptValue* outermost = nullptr;
  for (ScriptValue* v = end - 1; v >= end + task->top; --v) {
    if (v->type == VARTYPE_ADDRESS) {
      outermost = v;
      break;
    }
  }
  for (ScriptValue* v = end + task->top; v < end; ++v) {
    if (v->type != VARTYPE_ADDRESS) continue;
    if (v == outermost) {
      v->setPayload(0);
      continue;
    }
    const uint32_t address = TranslateAddress(vm, savedCompileTime, v->payload());
    v->setPayload(address);
    if (address != 0 && !FollowsCall(vm, address)) placed = false;
  }
  return placed;
}

int MachineReadObjects(void*, ScriptVM& vm, ByteReader& in, const ScriptStateHeader& header) {
  if (!in.tag("OBJE")) return 0;
  const uint32_t classes = in.be32("class count");
  if (!in.countFits(classes, kMinClassRecord, "class count")) return 0;
  int32_t from = 0;
  for (uint32_t i = 0; i < classes; ++i) {
    const int32_t id = in.beI32("class id");
    const uint32_t count = in.be32("variable count");
    if (in.failed()) return 0;
    // Classes come in the machine's order; each is searched after the last.
    while (from < vm.classCount && vm.classes[from].id != id) ++from;
    if (from >= vm.classCount) {
      in.fail("unknown class");
      return 0;
    }
    ScriptClass& cls = vm.classes[from++];
    if (!ReadVars(vm, in, cls.vars, cls.varCount, count)) return 0;
  }

  if (!in.tag("INST")) return 0;
  const uint32_t instances = in.be32("instance count");
  if (!in.countFits(instances, kMinInstanceRecord, "instance count")) return 0;
  std::unordered_set<int32_t> completed;
  for (uint32_t i = 0; i < instances; ++i) {
    const int32_t id = in.beI32("object id");
    const int32_t classId = in.beI32("class id");
    const uint32_t count = in.be32("variable count");
    if (in.failed()) return 0;
    ScriptClass* inst = id < -1 ? FindClass(vm, id) : nullptr;
    const ScriptClass* cls = classId >= 0 ? FindClass(vm, classId) : nullptr;
    if (inst == nullptr || !completed.insert(id).second) {
      in.fail("instance not listed, or listed twice");
      return 0;
    }
    if (cls == nullptr) {
      in.fail("instance of an unknown class");
      return 0;
    }
    if (!CompleteInstance(vm, inst, cls)) {
      in.fail("instance: no memory");
      return 0;
    }
    if (!ReadVars(vm, in, inst->vars, inst->varCount, count)) return 0;
  }
  // Completing instances drew fresh ids from the counter: it becomes the
  // saved one again, or for version 1 the highest key loaded.
  if (vm.instances != nullptr) {
    int32_t counter = header.instanceCounter;
    if (header.version == 1) {
      counter = 0;
      for (int32_t key = HashNextKey(vm.instances, 0); key != 0;
           key = HashNextKey(vm.instances, key)) {
        if (key > counter) counter = key;
      }
    }
    foundation::HashSetNextId(vm.instances, counter);
  }

  if (!in.tag("TASK")) return 0;
  const uint32_t tasks = in.be32("task count");
  if (!in.countFits(tasks, kTaskRecordBytes, "task count")) return 0;
  const bool moved = (vm.flags & kVmFlagOtherCompileTime) != 0;
  bool allPlaced = true;
  int32_t highestId = 0;
  for (uint32_t i = 0; i < tasks; ++i) {
    if (!in.tag("task")) return 0;
    uint32_t w[12];
    for (uint32_t& word : w) word = in.be32("task record");
    if (in.failed()) return 0;
    const auto id = static_cast<int32_t>(w[0]);
    const auto engine = static_cast<int32_t>(w[2]);
    const auto objectId = static_cast<int32_t>(w[5]);
    const auto top = static_cast<int32_t>(w[6]);
    const auto capacity = static_cast<int32_t>(w[7]);
    const uint32_t state = w[11];
    if (capacity < 1 || capacity > kMaxSavedTaskSlots || top > 0 || top < -capacity) {
      in.fail("task stack");
      return 0;
    }
    const auto depth = static_cast<uint32_t>(-top);
    if (!in.countFits(depth, kMinSavedValue, "task stack")) return 0;
    if (state != kTaskRunnable && state != kTaskWaiting) {
      if (!ReadVars(vm, in, nullptr, 0, depth)) return 0;
      continue;
    }
    // Row 0 means "no engine"; any other row must be in the table.
    if (id <= 0 || FindTask(vm, id) != nullptr || engine < 0 || engine >= vm.engineCount) {
      in.fail("task id or engine");
      return 0;
    }
    ScriptTask* task = NewTask(&vm);
    if (task == nullptr) {
      in.fail("task: no memory");
      return 0;
    }
    task->state = static_cast<uint16_t>(state);
    foundation::ListAddTail(state == kTaskRunnable ? &vm.runList : &vm.waitList, &task->node);
    if (!RekeyTask(vm, task, id) || !GrowTaskStack(&vm, task, capacity)) {
      in.fail("task: no memory");
      return 0;
    }
    task->pc = w[1];
    task->cookie = static_cast<int32_t>(w[3]);
    task->top = top;
    task->savedWord = static_cast<uint16_t>(w[8]);
    task->wantedKind = static_cast<uint16_t>(w[10]);
    task->object = objectId == -1 ? nullptr : FindClass(vm, objectId);
    ScriptValue* first = task->stack + task->capacity + top;
    for (uint32_t k = 0; k < depth; ++k) {
      if (!ReadSavedValue(vm, in, &first[k], nullptr)) return 0;
    }
    // The engine is set last: a task ended by a refused load must not
    // call an engine back.
    task->startingEngine = engine;
    if (moved && !PlaceTask(vm, task, header.compileTime)) allPlaced = false;
    if (id > highestId) highestId = id;
  }
  if (header.version == 1 && vm.tasks != nullptr) foundation::HashSetNextId(vm.tasks, highestId);
  if (!allPlaced) {
    in.fail("task placement in the recompiled script");
    return 0;
  }
  return 1;
}

}  // namespace

uint32_t TranslateAddress(const ScriptVM& vm, uint32_t savedCompileTime, uint32_t address) {
  if (vm.patches == nullptr) return address;
  const uint32_t key = savedCompileTime == 0 ? 1 : savedCompileTime;
  const auto* patch =
      static_cast<const ScriptPatch*>(HashGet(vm.patches, static_cast<int32_t>(key)));
  if (patch == nullptr || patch->pairCount == 0 || address < patch->pairs[0]) return address;
  // The last pair whose old address is not above the address.
  uint32_t lo = 0, hi = patch->pairCount;  // pairs[lo].old <= address < pairs[hi].old
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (patch->pairs[2 * mid] <= address) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return patch->pairs[2 * lo + 1] + (address - patch->pairs[2 * lo]);
}

void WriteSavedValue(const ScriptVM& vm, const ScriptValue& value, ByteWriter& out) {
  const ScriptHeap& heap = vm.heap;
  out.u8(value.type);
  switch (value.type) {
    case VARTYPE_INTEGER:
    case VARTYPE_STRING:
    case VARTYPE_ADDRESS:
      out.be32(value.payload());
      break;
    case VARTYPE_ARRAY:
      WriteRecordId(HeapArray(heap, value.payload()), out);
      break;
    case VARTYPE_TABLE:
      WriteRecordId(HeapTable(heap, value.payload()), out);
      break;
    case VARTYPE_DSTRING:
      WriteRecordId(HeapDString(heap, value.payload()), out);
      break;
    case VARTYPE_QUAD: {
      const int64_t* quad = HeapQuad(heap, value.payload());
      out.be32(quad != nullptr ? static_cast<uint32_t>(static_cast<uint64_t>(*quad)) : 0);
      break;
    }
    case VARTYPE_FLOAT: {
      // 16.16 fixed point, truncated toward zero; out-of-range numbers get
      // the conversion helper's defined result.
      const double* x = HeapFloat(heap, value.payload());
      out.be32(static_cast<uint32_t>(x != nullptr ? foundation::TruncToInt32(*x * 65536.0) : 0));
      break;
    }
    case VARTYPE_TASK:
    case VARTYPE_USER:
      out.be32(static_cast<uint32_t>(ValueRecordId(heap, &value, 0)));
      break;
    case VARTYPE_OBJECT:
      out.be32(static_cast<uint32_t>(ValueRecordId(heap, &value, -1)));
      break;
    default:  // UNDEFINED, VOID, NULL, DWSTRING and markers: the type alone
      break;
  }
}

bool ReadSavedValue(ScriptVM& vm, ByteReader& in, ScriptValue* target,
                    const ScriptStateObjects* objects) {
  ScriptHeap& heap = vm.heap;
  const uint8_t type = in.u8("value type");
  if (in.failed()) return false;
  auto word = [&in] { return in.beI32("value word"); };
  switch (type) {
    case VARTYPE_UNDEFINED:
    case VARTYPE_NULL:
      SetValueType(heap, target, type);
      break;
    case VARTYPE_INTEGER: {
      const int32_t n = word();
      if (in.ok()) SetValueInt(heap, target, n);
      break;
    }
    case VARTYPE_STRING: {
      const int32_t n = word();
      if (in.ok()) SetValueString(heap, target, n);
      break;
    }
    case VARTYPE_ADDRESS: {
      const int32_t n = word();
      if (in.ok()) SetValueAddress(heap, target, n);
      break;
    }
    case VARTYPE_FLOAT: {
      const int32_t n = word();
      if (in.ok()) SetValueFloat(heap, target, n / 65536.0);
      break;
    }
    case VARTYPE_QUAD: {
      const int32_t n = word();
      if (in.ok()) SetValueQuad(heap, target, n);
      break;
    }
    case VARTYPE_USER:
      word();
      break;
    case VARTYPE_ARRAY: {
      const int32_t id = word();
      if (!in.ok()) break;
      if (id == 0) {
        SetValueArray(heap, target, 0);
      } else if (auto* array = static_cast<ScriptArray*>(HashGet(heap.arrays, id))) {
        SetValueArray(heap, target, array->handle);
      } else {
        SetMarker(heap, target, kMarkerArray, id);
      }
      break;
    }
    case VARTYPE_TABLE: {
      const int32_t id = word();
      if (!in.ok()) break;
      auto* table = id != 0 ? static_cast<ScriptTable*>(HashGet(heap.tables, id)) : nullptr;
      if (table != nullptr) {
        SetValueTable(heap, target, table->handle);
      } else {
        SetMarker(heap, target, kMarkerTable, id);
      }
      break;
    }
    case VARTYPE_DSTRING: {
      const int32_t id = word();
      if (!in.ok()) break;
      auto* text = id != 0 ? static_cast<ScriptDString*>(HashGet(heap.strings, id)) : nullptr;
      if (text != nullptr) {
        // Retain before releasing: the target may hold this very string.
        HeapRetain(heap, VARTYPE_DSTRING, text->handle);
        ReleaseValue(heap, target);
        target->setRaw(VARTYPE_DSTRING, text->handle);
      } else {
        SetMarker(heap, target, kMarkerDString, id);
      }
      break;
    }
    case VARTYPE_OBJECT: {
      const int32_t id = word();
      if (!in.ok()) break;
      if (id == -1) {
        SetValueObject(heap, target, 0);
        break;
      }
      const uint32_t handle = objects != nullptr && objects->findObject != nullptr
                                  ? objects->findObject(objects->context, vm, id)
                                  : MachineFindObject(nullptr, vm, id);
      if (handle != 0) {
        SetValueObject(heap, target, handle);
      } else {
        SetMarker(heap, target, kMarkerObject, id);
      }
      break;
    }
    case VARTYPE_TASK: {
      // Tasks are rebuilt after every other value, so only a task value on
      // a task's own stack can find its task (one listed before it).
      const int32_t id = word();
      if (!in.ok()) break;
      const uint32_t handle = objects != nullptr && objects->findTask != nullptr
                                  ? objects->findTask(objects->context, vm, id)
                                  : MachineFindTask(nullptr, vm, id);
      if (handle != 0) {
        SetValueTask(heap, target, handle);
      } else {
        SetMarker(heap, target, kMarkerTask, id);
      }
      break;
    }
    default:  // VOID, DWSTRING and types no value has: the byte alone
      break;
  }
  return in.ok();
}

int SaveScriptState(ScriptVM& vm, ByteWriter& out, uint32_t callerWord,
                    const ScriptStateObjects* objects) {
  ScriptHeap& heap = vm.heap;
  const char* story = vm.storyName != nullptr ? vm.storyName : "";
  const uint32_t storyLength = static_cast<uint32_t>(std::strlen(story));
  auto counter = [](const foundation::HashTable* hash) {
    return hash != nullptr ? static_cast<uint32_t>(foundation::HashNextId(hash)) : 0u;
  };

  out.tag("STOR");
  const uint32_t header[kScriptStateHeaderWords] = {
      kScriptStateVersion,   callerWord,           storyLength,       0, 0,
      vm.compileTime,        counter(vm.instances), counter(heap.arrays),
      counter(heap.tables),  counter(vm.tasks),    counter(heap.strings),
      vm.flags,              0, 0, 0, 0, 0, 0};
  for (uint32_t w : header) out.be32(w);
  out.bytes(story, storyLength);
  out.u8(0);

  out.tag("STRG");
  out.be32(HashCount(heap.strings));
  for (int32_t key = HashNextKey(heap.strings, 0); key != 0; key = HashNextKey(heap.strings, key)) {
    const auto* s = static_cast<const ScriptDString*>(HashGet(heap.strings, key));
    out.be32(static_cast<uint32_t>(s->id));
    out.be32(static_cast<uint32_t>(HeapRefCount(heap, VARTYPE_DSTRING, s->handle)));
    out.be32(s->length);
    out.bytes(s->text, s->length);
    out.u8(0);
  }

  out.tag("ARRA");
  out.be32(HashCount(heap.arrays));
  for (int32_t key = HashNextKey(heap.arrays, 0); key != 0; key = HashNextKey(heap.arrays, key)) {
    const auto* a = static_cast<const ScriptArray*>(HashGet(heap.arrays, key));
    out.be32(static_cast<uint32_t>(a->id));
    out.be32(static_cast<uint32_t>(a->size));
    out.be32(static_cast<uint32_t>(a->capacity));
  }

  out.tag("TABL");
  out.be32(HashCount(heap.tables));
  for (int32_t key = HashNextKey(heap.tables, 0); key != 0; key = HashNextKey(heap.tables, key)) {
    out.be32(static_cast<uint32_t>(static_cast<const ScriptTable*>(HashGet(heap.tables, key))->id));
  }

  out.tag("INST");
  if (objects != nullptr && objects->writeInstanceIds != nullptr) {
    if (!objects->writeInstanceIds(objects->context, vm, out)) return 0;
  } else {
    MachineWriteInstanceIds(nullptr, vm, out);
  }

  out.tag("ARRA");
  out.be32(HashCount(heap.arrays));
  for (int32_t key = HashNextKey(heap.arrays, 0); key != 0; key = HashNextKey(heap.arrays, key)) {
    const auto* a = static_cast<const ScriptArray*>(HashGet(heap.arrays, key));
    out.be32(static_cast<uint32_t>(a->id));
    for (int32_t i = 0; i < a->size; ++i) {
      if (a->elements != nullptr) {
        WriteSavedValue(vm, a->elements[i], out);
      } else {
        WriteSavedValue(vm, MakeInt(0), out);
      }
    }
  }

  out.tag("TABL");
  out.be32(HashCount(heap.tables));
  for (int32_t key = HashNextKey(heap.tables, 0); key != 0; key = HashNextKey(heap.tables, key)) {
    WriteTableEntries(vm, *static_cast<const ScriptTable*>(HashGet(heap.tables, key)), out);
  }

  if (objects != nullptr && objects->writeObjects != nullptr) {
    return objects->writeObjects(objects->context, vm, out) ? 1 : 0;
  }
  return MachineWriteObjects(nullptr, vm, out);
}

namespace {

// A record that outlived the previous location (held by an engine, or in a
// reference cycle) may hold an id the saved game uses. Values name records
// by handle, not by id, so it moves to a fresh id and the loaded record
// takes the saved one. Ids this load created itself are duplicates in the
// file and are refused.
template <typename Record>
bool ClaimId(foundation::HashTable* hash, const std::vector<int32_t>& created, int32_t id) {
  auto* old = static_cast<Record*>(HashGet(hash, id));
  if (old == nullptr) return true;
  if (std::find(created.begin(), created.end(), id) != created.end()) return false;
  foundation::HashRemove(hash, id);
  const int32_t fresh = foundation::HashAddUnique(hash, old);
  if (fresh == 0) {
    foundation::HashSet(hash, id, old);
    return false;
  }
  old->id = fresh;
  return true;
}

bool ReadHeader(ByteReader& in, ScriptStateHeader& header) {
  if (!in.tag("STOR")) return false;
  uint32_t words[kScriptStateHeaderWords];
  for (uint32_t& w : words) w = in.be32("STOR header");
  if (in.failed()) return false;
  header.version = words[0];
  // Version 1 files carry no counters but the instances'; later versions
  // are read as version 2. Below 1 a section names no story to load.
  if (static_cast<int32_t>(header.version) < 1) {
    in.fail("STOR version");
    return false;
  }
  const uint32_t nameLength = words[2];
  header.compileTime = words[5];
  header.instanceCounter = static_cast<int32_t>(words[6]);
  header.arrayCounter = static_cast<int32_t>(words[7]);
  header.tableCounter = static_cast<int32_t>(words[8]);
  header.taskCounter = static_cast<int32_t>(words[9]);
  header.stringCounter = static_cast<int32_t>(words[10]);
  header.flags = words[11];
  auto name = in.take(size_t{nameLength} + 1, "story name");
  if (in.failed()) return false;
  if (name[nameLength] != 0) {
    in.fail("story name terminator");
    return false;
  }
  header.storyName.assign(reinterpret_cast<const char*>(name.data()), nameLength);
  return true;
}

bool ReadStrings(ScriptVM& vm, ByteReader& in, LoadUndo& undo) {
  if (!in.tag("STRG")) return false;
  const uint32_t n = in.be32("string count");
  if (!in.countFits(n, kMinStringRecord, "string count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("string id");
    in.be32("string reference count");  // recounted from the values read
    const uint32_t length = in.be32("string length");
    if (in.failed()) return false;
    if (id <= 0) {
      in.fail("string id");
      return false;
    }
    if (length >= in.remaining()) {
      in.fail("string length");
      return false;
    }
    auto text = in.take(size_t{length} + 1, "string text");
    if (text[length] != 0) {
      in.fail("string terminator");
      return false;
    }
    const ScriptDString* made =
        ClaimId<ScriptDString>(vm.heap.strings, undo.strings, id)
            ? HeapNewDString(vm.heap, id, reinterpret_cast<const char*>(text.data()), length)
            : nullptr;
    if (made == nullptr) {
      in.fail("string id taken or no memory");
      return false;
    }
    HeapRetain(vm.heap, VARTYPE_DSTRING, made->handle);
    undo.strings.push_back(id);
    undo.stringHandles.push_back(made->handle);
  }
  return true;
}

bool ReadArrayRecords(ScriptVM& vm, ByteReader& in, LoadUndo& undo) {
  if (!in.tag("ARRA")) return false;
  const uint32_t n = in.be32("array count");
  if (!in.countFits(n, kMinArrayRecord, "array count")) return false;
  const uint64_t spareBudget =
      kMinSpareCapacity + kSpareCapacityPerByte * static_cast<uint64_t>(in.size());
  uint64_t spareUsed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("array id");
    const int32_t size = in.beI32("array size");
    int32_t capacity = in.beI32("array capacity");
    if (in.failed()) return false;
    if (id <= 0) {
      in.fail("array id");
      return false;
    }
    if (size < -kMaxArrayElements || size > kMaxArrayElements) {
      in.fail("array size");
      return false;
    }
    if (size < 0) {
      capacity = -size;  // lazy: nothing allocated until touched
    } else {
      // Every element of the size comes with a saved value later, so the
      // size must fit in what is left; the spare room beyond it is
      // allocated too, within the section's budget.
      if (capacity < size || capacity > kMaxArrayElements) {
        in.fail("array capacity");
        return false;
      }
      if (!in.countFits(static_cast<uint64_t>(size), kMinSavedValue, "array size")) return false;
      spareUsed += static_cast<uint64_t>(capacity - size);
      if (spareUsed > spareBudget) {
        in.fail("array capacity");
        return false;
      }
    }
    const ScriptArray* made = ClaimId<ScriptArray>(vm.heap.arrays, undo.arrays, id)
                                  ? HeapNewArray(vm.heap, id, size, capacity)
                                  : nullptr;
    if (made == nullptr) {
      in.fail("array id taken or no memory");
      return false;
    }
    HeapRetain(vm.heap, VARTYPE_ARRAY, made->handle);
    undo.arrays.push_back(id);
    undo.arrayHandles.push_back(made->handle);
  }
  return true;
}

bool ReadTableRecords(ScriptVM& vm, ByteReader& in, LoadUndo& undo) {
  if (!in.tag("TABL")) return false;
  const uint32_t n = in.be32("table count");
  if (!in.countFits(n, kMinTableRecord, "table count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("table id");
    if (in.failed()) return false;
    const ScriptTable* made = id > 0 && ClaimId<ScriptTable>(vm.heap.tables, undo.tables, id)
                                  ? HeapNewTable(vm.heap, id)
                                  : nullptr;
    if (made == nullptr) {
      in.fail("table id");
      return false;
    }
    HeapRetain(vm.heap, VARTYPE_TABLE, made->handle);
    undo.tables.push_back(id);
    undo.tableHandles.push_back(made->handle);
  }
  return true;
}

bool ReadArrayContents(ScriptVM& vm, ByteReader& in, const ScriptStateObjects* objects) {
  if (!in.tag("ARRA")) return false;
  const uint32_t n = in.be32("array count");
  if (!in.countFits(n, kMinArrayContents, "array count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("array id");
    if (in.failed()) return false;
    auto* array = id != 0 ? static_cast<ScriptArray*>(HashGet(vm.heap.arrays, id)) : nullptr;
    if (array == nullptr) {
      in.fail("array id not listed");
      return false;
    }
    // A second listing overwrites the values of the first.
    if (array->size <= 0) continue;
    if (!in.countFits(static_cast<uint64_t>(array->size), kMinSavedValue, "array values")) {
      return false;
    }
    for (int32_t k = 0; k < array->size; ++k) {
      // Values never change this array's size: reading one neither grows
      // nor frees arrays (the load holds every array it made).
      if (!ReadSavedValue(vm, in, &array->elements[k], objects)) return false;
    }
  }
  return true;
}

bool ReadTableContents(ScriptVM& vm, ByteReader& in, const ScriptStateObjects* objects) {
  if (!in.tag("TABL")) return false;
  const uint32_t n = in.be32("table count");
  if (!in.countFits(n, kMinTableContents, "table count")) return false;
  ScriptHeap& heap = vm.heap;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = in.beI32("table id");
    const int32_t flags = in.beI32("table flag word");
    const uint32_t entries = in.be32("table entry count");
    if (in.failed()) return false;
    auto* table = id != 0 ? static_cast<ScriptTable*>(HashGet(heap.tables, id)) : nullptr;
    if (table == nullptr) {
      in.fail("table id not listed");
      return false;
    }
    if (!in.countFits(entries, 2 * kMinSavedValue, "table entry count")) return false;
    table->keyCounter = flags;
    ScriptValue ref;
    ref.setRaw(VARTYPE_TABLE, table->handle);
    for (uint32_t k = 0; k < entries; ++k) {
      ScriptValue key = MakeUndefined();
      ScriptValue value = MakeUndefined();
      const bool read = ReadSavedValue(vm, in, &key, objects) &&
                        ReadSavedValue(vm, in, &value, objects);
      // A repeated key replaces the value stored under it, as the table
      // store does; the table is held by the load meanwhile.
      const int added = read ? TableAdd(heap, &ref, &key, &value) : 0;
      ReleaseValue(heap, &key);
      ReleaseValue(heap, &value);
      if (!read) return false;
      if (added == 0) {
        in.fail("table entry: no memory");
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int LoadScriptState(ScriptVM& vm, ByteReader& in, const ScriptStateObjects* objects) {
  ScriptHeap& heap = vm.heap;
  LoadUndo undo;
  undo.stringCounter = foundation::HashNextId(heap.strings);
  undo.arrayCounter = foundation::HashNextId(heap.arrays);
  undo.tableCounter = foundation::HashNextId(heap.tables);
  undo.instanceCounter = vm.instances != nullptr ? foundation::HashNextId(vm.instances) : 0;
  undo.taskCounter = vm.tasks != nullptr ? foundation::HashNextId(vm.tasks) : 0;
  undo.flags = vm.flags;

  ScriptStateHeader header;
  if (!ReadHeader(in, header)) return 0;
  const int storyLoaded = objects != nullptr && objects->loadStory != nullptr
                              ? objects->loadStory(objects->context, vm, header.storyName.c_str())
                              : MachineLoadStory(nullptr, vm, header.storyName.c_str());
  if (!storyLoaded) {
    in.fail("story cannot be loaded");
    return 0;
  }
  if (header.compileTime != vm.compileTime) {
    vm.flags |= kVmFlagOtherCompileTime;
  } else {
    vm.flags &= ~kVmFlagOtherCompileTime;
  }

  bool ok = ReadStrings(vm, in, undo) && ReadArrayRecords(vm, in, undo) &&
            ReadTableRecords(vm, in, undo);
  if (ok) {
    if (!in.tag("INST")) {
      ok = false;
    } else if (objects != nullptr && objects->readInstanceIds != nullptr) {
      ok = objects->readInstanceIds(objects->context, vm, in, header) != 0 && in.ok();
    } else {
      ok = MachineReadInstanceIds(nullptr, vm, in, header) != 0 && in.ok();
    }
  }
  if (ok && header.version != 1) {
    foundation::HashSetNextId(heap.strings, header.stringCounter);
    foundation::HashSetNextId(heap.arrays, header.arrayCounter);
    foundation::HashSetNextId(heap.tables, header.tableCounter);
    if (vm.instances != nullptr) foundation::HashSetNextId(vm.instances, header.instanceCounter);
  }
  ok = ok && ReadArrayContents(vm, in, objects) && ReadTableContents(vm, in, objects);
  if (ok) {
    if (objects != nullptr && objects->readObjects != nullptr) {
      ok = objects->readObjects(objects->context, vm, in, header) != 0 && in.ok();
    } else {
      ok = MachineReadObjects(nullptr, vm, in, header) != 0 && in.ok();
    }
  }
  if (ok && header.version != 1 && vm.tasks != nullptr) {
    foundation::HashSetNextId(vm.tasks, header.taskCounter);
  }
  if (!ok) {
    if (in.ok()) in.fail("script state");
    // The machine was reset before the load; a reset takes it back there
    // (tasks, instances, classes and story), the roll-back does the rest.
    ResetVm(&vm);
    RollBack(vm, undo);
    return 0;
  }
  Unpin(vm, undo);
  return 1;
}

}  // namespace script
