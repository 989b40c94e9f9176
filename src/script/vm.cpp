#include "script/vm.h"

#include <cstring>

#include "foundation/memory.h"

namespace script {
namespace {

void FreeProgram(ScriptVM* vm) {
  if (vm->pool != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_PROG, vm->poolSize + 1, vm->pool);
  if (vm->code != nullptr) {
    VmFree(vm->heap.stats, SEALLOCTYPE_PROG, vm->codeLength * 2, vm->code);
  }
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

}  // namespace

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
  vm->engineCount = kScriptEngineIndex + 1;
  vm->ownEngine = kScriptEngineIndex;
  if (!heapReady || vm->tasks == nullptr || vm->instances == nullptr || vm->files == nullptr ||
      vm->patches == nullptr || vm->regexes == nullptr) {
    return nullptr;
  }
  return vm;
}

void ResetVm(ScriptVM* vm) {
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
  FreeVmTables(vm);
  FreeProgram(vm);
  FreeStory(vm);
  HeapFree(vm->heap);
  foundation::MemFree(vm);
}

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
  uint16_t* newCode = nullptr;
  if (codeLength > 0) {
    newCode = static_cast<uint16_t*>(
        VmAlloc(vm->heap.stats, SEALLOCTYPE_PROG, size_t{codeLength} * 2, 0));
    if (newCode == nullptr) return false;
  }
  auto* newPool =
      static_cast<char*>(VmAlloc(vm->heap.stats, SEALLOCTYPE_PROG, size_t{poolSize} + 1, 0));
  if (newPool == nullptr) {
    if (newCode != nullptr) VmFree(vm->heap.stats, SEALLOCTYPE_PROG, codeLength * 2, newCode);
    return false;
  }
  if (codeLength > 0) std::memcpy(newCode, code, size_t{codeLength} * 2);
  if (poolSize > 0) std::memcpy(newPool, pool, poolSize);
  // Every offset inside the pool then names a terminated text.
  newPool[poolSize] = '\0';
  FreeProgram(vm);
  vm->code = newCode;
  vm->codeLength = codeLength;
  vm->pool = newPool;
  vm->poolSize = poolSize;
  vm->heap.pool = StringPool{newPool, poolSize};
  return true;
}

const char* SB_String(const ScriptVM& vm, int32_t offset) {
  return SB_String(vm.heap.pool, offset);
}

}  // namespace script
