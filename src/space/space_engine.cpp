#include "space/space_engine.h"

#include "script/value_ops.h"
#include "shell/exit_game.h"

namespace space {
namespace {

void ExitFreeObjects(void* state) { SA_FreeAllObjects(*static_cast<SAState*>(state)); }
void ExitFreeState(void* record) {
  auto* state = static_cast<SAState*>(record);
  SA_FreeState(*state, state->exitHeap);
}

}  // namespace

const char* const* SA_GetNameList() { return kSANames.data(); }

int SA_Dispatch(SAState&, int, shell::NativeCall& call) {
  call.returnInt(0);
  return 1;
}

void SA_OnIntResult(SAState& state, script::ScriptHeap& heap, int32_t, int32_t value) {
  script::SetValueInt(heap, &state.result, value);
}

SAState* SA_InitEngine(SAState& storage, script::ScriptHeap* heap) {
  storage = SAState{};
  foundation::ListInit(&storage.objects);
  storage.objectsById = foundation::HashCreate();
  storage.takesById = foundation::HashCreate();
  if (storage.objectsById == nullptr || storage.takesById == nullptr) {
    SA_FreeState(storage, heap);
    return nullptr;
  }
  storage.engineIndex = kSAEngineRow;
  shell::SetExitStep(
      shell::ExitStep::FreeAllEffects, [](void*) { FreeAllEffects(); }, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, ExitFreeObjects, &storage);
  storage.exitHeap = heap;
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, ExitFreeState, &storage);
  return &storage;
}

void SA_FreeState(SAState& state, script::ScriptHeap* heap) {
  SA_FreeAllObjects(state);
  foundation::HashFree(state.objectsById);
  foundation::HashFree(state.takesById);
  state.objectsById = nullptr;
  state.takesById = nullptr;
  if (heap != nullptr) script::ReleaseValue(*heap, &state.result);
  state.result = script::MakeUndefined();
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, nullptr, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, nullptr, nullptr);
}

void SA_FreeAllObjects(SAState& state) { state.playerObject = nullptr; }
void SA_PrepareRun(SAState& state) {
  state.effectsOn = 1;
  state.running = 1;
  state.playerObject = nullptr;
  state.runWords.fill(0);
}

void SA_LoadTypeTables() {}
void SA_PurgeDeadObjects(SpaceObject&) {}
void SA_SetObjectBodySounds(SpaceObject&) {}
void SA_SetupCollisionModels(SpaceObject&) {}
void SA_StepAllSectors(SAState&) {}
int SA_SaveChunk(SAState&, foundation::ByteWriter&) { return 0; }
int SA_LoadChunk(SAState&, foundation::ByteReader&) { return 0; }

void FreeAllEffects() {}
void FreeDebrisList() {}
void FreeEffectInstances() {}
int LoadEffects() { return 1; }
void UpdateEffects() {}

}  // namespace space
