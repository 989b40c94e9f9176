#include "space/space_engine.h"

#include "shell/exit_game.h"

namespace space {
namespace {

void ExitFreeObjects(void* state) { SA_FreeAllObjects(*static_cast<SAState*>(state)); }
void ExitFreeState(void* state) { SA_FreeState(*static_cast<SAState*>(state)); }

}  // namespace

const char* const* SA_GetNameList() { return kSANames.data(); }

int SA_Dispatch(SAState&, int, int, const shell::NativeArgs&, shell::NativeResult& result) {
  result.setInteger(0);
  return 1;
}

void SA_OnIntResult(SAState& state, int32_t, int32_t value) {
  state.resultType = 1;  // INTEGER
  state.resultPayload = static_cast<uint32_t>(value);
}

SAState* SA_InitEngine(SAState& storage) {
  storage = SAState{};
  foundation::ListInit(&storage.objects);
  storage.objectsById = foundation::HashCreate();
  storage.takesById = foundation::HashCreate();
  if (storage.objectsById == nullptr || storage.takesById == nullptr) {
    SA_FreeState(storage);
    return nullptr;
  }
  storage.engineIndex = kSAEngineRow;
  shell::SetExitStep(
      shell::ExitStep::FreeAllEffects, [](void*) { FreeAllEffects(); }, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, ExitFreeObjects, &storage);
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, ExitFreeState, &storage);
  return &storage;
}

void SA_FreeState(SAState& state) {
  SA_FreeAllObjects(state);
  foundation::HashFree(state.objectsById);
  foundation::HashFree(state.takesById);
  state.objectsById = nullptr;
  state.takesById = nullptr;
  state.resultType = 0;
  state.resultPayload = 0;
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, nullptr, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, nullptr, nullptr);
}

void SA_FreeAllObjects(SAState& state) { state.playerObject = nullptr; }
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
