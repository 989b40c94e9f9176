/*
 * Builds, loads, resets and frees a script machine, and finds or makes the classes and instances
 * in it. A load parses an image first; InstallScriptImage then copies code, pool and name and
 * builds class records, variables and patch tables, and a failure on the way ends in ResetVm.
 * Allocation and freeing share the heap's statistics, so a block must be freed under the category
 * and byte count it was counted with. Teardown goes from users to what they use: tasks, instances,
 * classes, then the image, and the heap after the registries.
 */
#include "script/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/regex.h"
#include "script/se_engine.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace script {
namespace {

// Zero words after the code: an instruction whose operands run past the
// end reads opcode 0 next, which ends the task, so the interpreter checks
// jump targets and return addresses but never sequential fetches.
constexpr uint32_t kCodePadWords = 8;
// Nominal size of a class or instance record (15 words).
constexpr uint32_t kClassRecordSize = 60;

// The byte counts must match what VmSetProgram counted: the pool with its extra NUL, the code
// without its padding, so 3 code words give back 6 bytes though 11 words were allocated. The step
// arrays stay outside the statistics. The heap's pool view is cleared as well, since STRING values
// would otherwise read freed memory.
void FreeProgram(ScriptVM* vm) {
  if (vm->pool != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_PROG, vm->poolSize + 1, vm->pool);
  if (vm->code != nullptr) {
    VmFree(vm->heap.stats, SEALLOCTYPE_PROG, vm->codeLength * 2, vm->code);
  }
  delete[] vm->steps;
  vm->steps = nullptr;
  delete[] vm->stepOperands;
  vm->stepOperands = nullptr;
  vm->stepOperandCount = 0;
  vm->stepOperandCapacity = 0;
  vm->pool = nullptr;
  vm->poolSize = 0;
  vm->code = nullptr;
  vm->codeLength = 0;
  vm->heap.pool = StringPool{};
}

void FreeStory(ScriptVM* vm) {
  if (vm->storyName != nullptr) {
    VmFree(vm->heap.stats, SEALLOCTYPE_9, static_cast<uint32_t>(std::strlen(vm->storyName)) + 1,
           vm->storyName);
  }
  vm->storyName = nullptr;
}

// Serves classes and instances; the category must be the one InitClassVars was given. A record
// with null vars is skipped, which lets failure paths call this when the variables were never
// made.
void FreeVars(ScriptVM* vm, int category, ScriptClass* cls) {
  if (cls->vars == nullptr) return;
  for (uint32_t i = 0; i < cls->varCount; ++i) ReleaseValue(vm->heap, &cls->vars[i]);
  VmFree(vm->heap.stats, category, cls->varCount * kValueSize, cls->vars);
  cls->vars = nullptr;
  cls->varCount = 0;
}

void FreeInstances(ScriptVM* vm) {
  if (vm->instances == nullptr) return;
  // Key 0 means no entry is left. The search starts again from 0 each time because the entry just
  // found is removed, so no position in a changing table is kept.
  for (int32_t key = foundation::HashNextKey(vm->instances, 0); key != 0;
       key = foundation::HashNextKey(vm->instances, 0)) {
    auto* inst = static_cast<ScriptClass*>(foundation::HashRemove(vm->instances, key));
    FreeVars(vm, SEALLOCTYPE_INST, inst);
    HeapEndExternal(vm->heap, VARTYPE_OBJECT, inst->handle, -1);
    VmFree(vm->heap.stats, SEALLOCTYPE_INST, kClassRecordSize, inst);
  }
}

// classCount must still be intact here: it bounds the loop and gives the bytes to return, 240 for
// 4 classes. The image goes last because the records point into it.
void FreeClasses(ScriptVM* vm) {
  for (int32_t i = 0; i < vm->classCount; ++i) {
    ScriptClass* cls = &vm->classes[i];
    FreeVars(vm, SEALLOCTYPE_OBJECT, cls);
    HeapEndExternal(vm->heap, VARTYPE_OBJECT, cls->handle, -1);
  }
  if (vm->classes != nullptr) {
    VmFree(vm->heap.stats, SEALLOCTYPE_OBJECT,
           static_cast<uint32_t>(vm->classCount) * kClassRecordSize, vm->classes);
  }
  vm->classes = nullptr;
  vm->classCount = 0;
  delete vm->image;
  vm->image = nullptr;
}

void FreePatches(ScriptVM* vm) {
  if (vm->patches == nullptr) return;
  for (int32_t key = foundation::HashNextKey(vm->patches, 0); key != 0;
       key = foundation::HashNextKey(vm->patches, 0)) {
    auto* patch = static_cast<ScriptPatch*>(foundation::HashRemove(vm->patches, key));
    VmFree(vm->heap.stats, SEALLOCTYPE_2, patch->pairCount * 8, patch->pairs);
    VmFree(vm->heap.stats, SEALLOCTYPE_2, 12, patch);
  }
}

// The compiled regular expressions scripts made; ids they still hold then
// name nothing.
void FreeRegexes(ScriptVM* vm) {
  if (vm->regexes == nullptr) return;
  for (int32_t key = foundation::HashNextKey(vm->regexes, 0); key != 0;
       key = foundation::HashNextKey(vm->regexes, 0)) {
    foundation::RegFree(static_cast<foundation::RegexProgram*>(foundation::HashRemove(vm->regexes, key)));
  }
}

// A float payload is the bit pattern of a 32-bit float and is stored through SetValueFloat; other
// types keep the payload word as it is. There the old content is released first, so the target
// must already hold a valid value.
void SetFromConst(ScriptHeap& heap, const ImageConst& c, ScriptValue* target) {
  if (c.type == VARTYPE_FLOAT) {
    float f;
    std::memcpy(&f, &c.payload, 4);
    SetValueFloat(heap, target, f);
  } else {
    ReleaseValue(heap, target);
    target->setRaw(c.type, c.payload);
  }
}

// These three handlers fill the machine's own engine row. Their context is the machine itself, set
// by InitScriptVM, so a result reaches the right machine without a global.
void OwnEngineInt(void* context, int32_t cookie, int32_t n) {
  SE_OnIntResult(static_cast<ScriptVM*>(context), cookie, n);
}
void OwnEngineString(void* context, int32_t cookie, const char* text) {
  SE_OnStringResult(static_cast<ScriptVM*>(context), cookie, text);
}
void OwnEngineValue(void* context, int32_t cookie, const ScriptValue* value) {
  SE_OnValueResult(static_cast<ScriptVM*>(context), cookie, value);
}

}  // namespace

namespace {

// With no variables, or without memory, the record is left with null vars and count 0, the state
// FreeVars skips. The array must start cleared because SetFromConst releases what a slot holds
// before writing to it.
bool InitClassVars(ScriptVM* vm, ScriptClass* record, const ImageClass& cls, int category) {
  const auto count = static_cast<uint32_t>(cls.initialValues.size());
  record->varCount = 0;
  record->vars = nullptr;
  if (count == 0) return true;
  record->vars = static_cast<ScriptValue*>(
      VmAlloc(vm->heap.stats, category, size_t{count} * kValueSize, foundation::kMemClear));
  if (record->vars == nullptr) return false;
  record->varCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    SetFromConst(vm->heap, cls.initialValues[i], &record->vars[i]);
  }
  return true;
}

}  // namespace

// InitScriptVM sets every field even when it fails, so the ordinary teardown can free whatever was
// made.
ScriptVM* CreateScriptVM() {
  auto* vm = static_cast<ScriptVM*>(foundation::MemAlloc(sizeof(ScriptVM), foundation::kMemClear));
  if (vm == nullptr) return nullptr;
  if (InitScriptVM(vm) == nullptr) {
    FreeScriptVM(vm);
    return nullptr;
  }
  return vm;
}

ScriptVM* InitScriptVM(ScriptVM* vm) {
  *vm = ScriptVM{};
  vm->maxOpCount = kDefaultMaxOpCount;
  foundation::ListInit(&vm->runList);
  foundation::ListInit(&vm->waitList);
  const bool heapReady = HeapInit(vm->heap);
  vm->tasks = foundation::HashCreate();
  vm->instances = foundation::HashCreate();
  vm->files = foundation::HashCreate();
  vm->patches = foundation::HashCreate();
  vm->regexes = foundation::HashCreate();
  EngineEntry& own = vm->engines[kScriptEngineIndex];
  own.intResult = OwnEngineInt;
  own.stringResult = OwnEngineString;
  own.valueResult = OwnEngineValue;
  // The row points back at the record, so an initialised machine must stay at its address; a copy
  // would send its results to the old one.
  own.context = vm;
  vm->engineCount = kScriptEngineIndex + 1;
  vm->ownEngine = kScriptEngineIndex;
  if (!heapReady || vm->tasks == nullptr || vm->instances == nullptr || vm->files == nullptr ||
      vm->patches == nullptr || vm->regexes == nullptr) {
    return nullptr;
  }
  return vm;
}

// Tasks end while the instances and code they use still exist, and instances go before the classes
// because their image pointers lead into the image FreeClasses deletes. The registries themselves
// stay for the next load.
void ResetVm(ScriptVM* vm) {
  RemoveAllTasks(vm);
  FreeAllText(vm->heap, vm->text);
  FreeInstances(vm);
  FreeClasses(vm);
  CloseScriptFiles(vm);
  FreePatches(vm);
  FreeRegexes(vm);
  FreeProgram(vm);
  FreeStory(vm);
}

void FreeVmTables(ScriptVM* vm) {
  for (foundation::HashTable** table :
       {&vm->tasks, &vm->instances, &vm->files, &vm->patches, &vm->regexes}) {
    foundation::HashFree(*table);
    *table = nullptr;
  }
}

void FreeScriptVM(ScriptVM* vm) {
  if (vm == nullptr) return;
  ResetVm(vm);
  FreeVmTables(vm);
  // The heap outlives the steps above because they release values into it and update the
  // statistics it holds.
  HeapFree(vm->heap);
  foundation::MemFree(vm);
}

// A null name is stored as an empty text, so storyName is non-null after any success. The copy is
// finished before the old name is freed, which keeps the old one on failure and lets `name` point
// at it.
bool VmSetStory(ScriptVM* vm, const char* name) {
  const size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length >= 0x7FFFFFFF) return false;
  auto* copy = static_cast<char*>(VmAlloc(vm->heap.stats, SEALLOCTYPE_9, length + 1, 0));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, name, length);
  copy[length] = '\0';
  FreeStory(vm);
  vm->storyName = copy;
  return true;
}

bool VmSetProgram(ScriptVM* vm, const uint16_t* code, uint32_t codeLength, const char* pool,
                  uint32_t poolSize) {
  if (codeLength > 0x7FFFFFFFu / 2 || poolSize >= 0x7FFFFFFFu) return false;
  // Only the script's own words are counted, but the padding is allocated too. kMemClear supplies
  // its zeros, since the copy below writes just codeLength words.
  auto* newCode = static_cast<uint16_t*>(
      VmAllocCounted(vm->heap.stats, SEALLOCTYPE_PROG, codeLength * 2,
                     (size_t{codeLength} + kCodePadWords) * 2, foundation::kMemClear));
  if (newCode == nullptr) return false;
  auto* newPool =
      static_cast<char*>(VmAlloc(vm->heap.stats, SEALLOCTYPE_PROG, size_t{poolSize} + 1, 0));
  // The prepared steps are the interpreter's own, outside the script's
  // memory statistics.
  auto* newSteps = new (std::nothrow) uint32_t[size_t{codeLength} + kCodePadWords];
  if (newPool == nullptr || newSteps == nullptr) {
    if (newPool != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_PROG, poolSize + 1, newPool);
    delete[] newSteps;
    VmFree(vm->heap.stats, SEALLOCTYPE_PROG, codeLength * 2, newCode);
    return false;
  }
  if (codeLength > 0) std::memcpy(newCode, code, size_t{codeLength} * 2);
  if (poolSize > 0) std::memcpy(newPool, pool, poolSize);
  // Every offset inside the pool then names a terminated text.
  newPool[poolSize] = '\0';
  // The old program goes only once the three new blocks exist. PrepareSteps is given just the
  // machine and a range, so code, length and steps must be in place before it runs; the range
  // includes the padding.
  FreeProgram(vm);
  vm->code = newCode;
  vm->codeLength = codeLength;
  vm->steps = newSteps;
  PrepareSteps(vm, 0, codeLength + kCodePadWords);
  vm->pool = newPool;
  vm->poolSize = poolSize;
  vm->heap.pool = StringPool{newPool, poolSize};
  return true;
}

const char* SB_String(const ScriptVM& vm, int32_t offset) {
  return SB_String(vm.heap.pool, offset);
}

// Classes are found by binary search, so vm.classes must stay sorted by id. An instance's key is
// -id - 1, so object id -3 has key 2. The sum is done in 64 bits because negating the lowest
// int32_t would overflow; its key, 2147483647, fits again.
ScriptClass* FindClass(const ScriptVM& vm, int32_t id) {
  if (id < 0) {
    if (id == -1 || vm.instances == nullptr) return nullptr;
    const auto key = static_cast<int32_t>(-(int64_t{id}) - 1);
    return static_cast<ScriptClass*>(foundation::HashGet(vm.instances, key));
  }
  ScriptClass* first = vm.classes;
  ScriptClass* last = vm.classes + vm.classCount;
  ScriptClass* it = std::lower_bound(first, last, id,
                                     [](const ScriptClass& c, int32_t v) { return c.id < v; });
  return it != last && it->id == id ? it : nullptr;
}

ScriptClass* NewInstance(ScriptVM* vm, const ScriptClass* cls) {
  if (cls->id < 0) cls = FindClass(*vm, cls->classId);
  if (cls == nullptr) return nullptr;
  auto* inst = static_cast<ScriptClass*>(VmAllocCounted(
      vm->heap.stats, SEALLOCTYPE_INST, kClassRecordSize, sizeof(ScriptClass), foundation::kMemClear));
  if (inst == nullptr) return nullptr;
  *inst = *cls;
  // The copy above brought the class's own vars pointer along. Unless it is cleared before the
  // failure paths below, FreeVars would release the class's variables.
  inst->vars = nullptr;
  inst->varCount = 0;
  const int32_t key = foundation::HashAddUnique(vm->instances, inst);
  if (key == 0 || !InitClassVars(vm, inst, *cls->image, SEALLOCTYPE_INST)) {
    if (key != 0) foundation::HashRemove(vm->instances, key);
    FreeVars(vm, SEALLOCTYPE_INST, inst);
    VmFree(vm->heap.stats, SEALLOCTYPE_INST, kClassRecordSize, inst);
    return nullptr;
  }
  // This is the inverse of the key formula in FindClass: key 2 becomes object id -3.
  inst->id = -1 - key;
  inst->classId = cls->id;
  inst->handle = HeapAddExternal(vm->heap, VARTYPE_OBJECT, inst, inst->id);
  if (inst->handle == 0) {
    foundation::HashRemove(vm->instances, key);
    FreeVars(vm, SEALLOCTYPE_INST, inst);
    VmFree(vm->heap.stats, SEALLOCTYPE_INST, kClassRecordSize, inst);
    return nullptr;
  }
  return inst;
}

int DestroyInstance(ScriptVM* vm, int32_t id) {
  if (id >= -1) return 0;
  const auto key = static_cast<int32_t>(-(int64_t{id}) - 1);
  auto* inst = static_cast<ScriptClass*>(foundation::HashRemove(vm->instances, key));
  if (inst == nullptr) return 0;
  FreeVars(vm, SEALLOCTYPE_INST, inst);
  // The tasks are looked up by the record itself, so it must not be freed before this call.
  EndTasksOfObject(vm, inst);
  inst->id = -1;
  HeapEndExternal(vm->heap, VARTYPE_OBJECT, inst->handle, -1);
  VmFree(vm->heap.stats, SEALLOCTYPE_INST, kClassRecordSize, inst);
  return 1;
}

char* SE_GetDebugAddress(const ScriptVM& vm, const ScriptClass* object, uint32_t address,
                         char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  std::string text;
  char part[48];
  if (object != nullptr) {
    std::snprintf(part, sizeof part, "#%d", object->id);
    text += part;
    if (object->id < 0) {
      std::snprintf(part, sizeof part, "(%d)", object->classId);
      text += part;
    }
  }
  const ImageSymbol* best = nullptr;
  int32_t bestClass = 0;
  for (int32_t i = 0; i < vm.classCount; ++i) {
    const ImageClass* ic = vm.classes[i].image;
    if (ic == nullptr) continue;
    for (const ImageSymbol& s : ic->ownSymbols) {
      // Keeps the nearest symbol at or below the address: with symbols at 1 and 3, address 2 picks
      // the first and address 4 the second. The comparison is strict, so on equal addresses the
      // one met first stays.
      if (s.address <= address && (best == nullptr || s.address > best->address)) {
        best = &s;
        bestClass = ic->id;
      }
    }
  }
  std::snprintf(part, sizeof part, "[%06x]", address);
  text += part;
  if (best != nullptr) {
    std::snprintf(part, sizeof part, "%d.", bestClass);
    text += part;
    const char* name = vm.image != nullptr ? vm.image->text(best->name) : nullptr;
    text += name != nullptr ? name : "**invalid string in SE_GetDebugAddress**";
  }
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

ScriptTask* CurrentTask(const ScriptVM& vm) {
  foundation::ListNode* node = vm.current;
  // The list heads belong to the machine, not to a task, so TaskOfNode must not be given them; a
  // node without a successor is not taken for a task either.
  if (node == nullptr || node == &vm.runList.first || node == &vm.waitList.first ||
      node->next == nullptr) {
    return nullptr;
  }
  return TaskOfNode(node);
}

int InstallScriptImage(ScriptVM* vm, std::unique_ptr<ScriptImage> image, const char* storyName) {
  if (vm->image != nullptr || vm->code != nullptr || vm->storyName != nullptr) ResetVm(vm);
  const ScriptImage& img = *image;
  const auto classCount = static_cast<int32_t>(img.classes.size());
  bool ok = VmSetProgram(vm, img.code.data(), static_cast<uint32_t>(img.code.size()),
                         img.pool.data(), img.poolSize) &&
            VmSetStory(vm, storyName);
  if (ok) {
    vm->compileTime = img.compileTime;
    vm->classes = static_cast<ScriptClass*>(
        VmAllocCounted(vm->heap.stats, SEALLOCTYPE_OBJECT,
                       static_cast<uint32_t>(classCount) * kClassRecordSize,
                       sizeof(ScriptClass) * static_cast<size_t>(classCount), foundation::kMemClear));
    ok = vm->classes != nullptr;
  }
  if (ok) {
    vm->classCount = classCount;
    // The machine owns the image from here, and the records may point into it. Count and image are
    // set before the loop so that ResetVm can undo one that stops halfway; records not yet reached
    // are still zero, with null vars.
    vm->image = image.release();
    for (int32_t i = 0; i < classCount && ok; ++i) {
      const ImageClass& ic = vm->image->classes[i];
      ScriptClass* cls = &vm->classes[i];
      cls->id = ic.id;
      cls->classId = ic.id;
      cls->image = &ic;
      cls->fatherId = ic.fatherId;
      // ic.father is an index into the class array. Only an address is taken, so the father's
      // record may be filled later in the loop, but the array must not move afterwards.
      cls->father = ic.father >= 0 ? &vm->classes[ic.father] : nullptr;
      cls->handle = HeapAddExternal(vm->heap, VARTYPE_OBJECT, cls, ic.id);
      ok = cls->handle != 0 && InitClassVars(vm, cls, ic, SEALLOCTYPE_OBJECT);
    }
    for (const ImagePatch& p : vm->image->patches) {
      if (!ok) break;
      const auto pairCount = static_cast<uint32_t>(p.pairs.size());
      auto* patch = static_cast<ScriptPatch*>(VmAllocCounted(vm->heap.stats, SEALLOCTYPE_2, 12,
                                                             sizeof(ScriptPatch), 0));
      // The block is 8 bytes larger than counted, so a patch without pairs still asks for a
      // non-zero size.
      auto* pairs = static_cast<uint32_t*>(VmAllocCounted(
          vm->heap.stats, SEALLOCTYPE_2, pairCount * 8, size_t{pairCount} * 8 + 8, 0));
      if (patch == nullptr || pairs == nullptr) {
        if (patch != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_2, 12, patch);
        if (pairs != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_2, pairCount * 8, pairs);
        ok = false;
        break;
      }
      patch->compileTime = p.compileTime;
      patch->pairCount = pairCount;
      patch->pairs = pairs;
      for (uint32_t k = 0; k < pairCount; ++k) {
        // Pairs are laid out flat: 10:12 as the first pair gives pairs[0] = 10 and pairs[1] = 12.
        pairs[2 * k] = p.pairs[k].first;
        pairs[2 * k + 1] = p.pairs[k].second;
      }
      foundation::HashSet(vm->patches, static_cast<int32_t>(p.compileTime), patch);
    }
  }
  foundation::ListInit(&vm->runList);
  foundation::ListInit(&vm->waitList);
  if (!ok) {
    ResetVm(vm);
    return 0;
  }
  return 1;
}

int LoadScriptImage(ScriptVM* vm, const std::string& name, const ReadFileFn& readFile) {
  ReadFileFn reader = readFile;
  if (!reader) {
    reader = [](const std::string& file) -> std::optional<std::vector<uint8_t>> {
      void* bytes = foundation::LoadFile(file, 0);
      if (bytes == nullptr) return std::nullopt;
      // LoadFileSize names no file, so it is read before another load can happen. A negative size
      // gives an empty vector.
      const int32_t size = foundation::LoadFileSize();
      std::vector<uint8_t> out(static_cast<const uint8_t*>(bytes),
                               static_cast<const uint8_t*>(bytes) + std::max(size, 0));
      foundation::MemFree(bytes);
      return out;
    };
  }
  // Parsing finishes before the machine is touched, which is what lets a missing file leave the
  // loaded script in place.
  ImageResult result = LoadScriptImageFile(name, reader);
  if (result.status == ImageStatus::kFileNotFound) return 0;
  if (result.status != ImageStatus::kOk) {
    ResetVm(vm);
    return 0;
  }
  return InstallScriptImage(vm, std::move(result.image), name.c_str());
}

}  // namespace script
