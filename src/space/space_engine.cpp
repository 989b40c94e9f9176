/*
 * Builds the space state in the caller's storage, ties it to the 3D engine and the program's exit,
 * and takes it down again. Start-up makes the two id tables first, then binds the effects, listens
 * for freed 3D records and registers exit steps that point to the state, so the storage must stay
 * in place until SA_FreeState has run. Teardown frees the objects while the tables still exist,
 * because each object takes its own id out.
 */
#include "space/space_engine.h"

#include "b3d/b3d_engine.h"
#include "b3d/scene/scene.h"
#include "foundation/config.h"
#include "script/value_ops.h"
#include "shell/exit_game.h"
#include "space/docking/takes.h"
#include "space/effects/effects.h"

namespace space {
namespace {

void ExitFreeObjects(void* state) { SA_FreeAllObjects(*static_cast<SAState*>(state)); }

// A 3D record the objects or the effects hold is going: whoever freed it,
// nothing here may use it again. The holds that name it are listed under
// it, so this costs what they are, not the universe.
void ObjectFreed(void* /*context*/, b3d::B3DInst& gone) { ForgetInstance(gone); }

// Compares all three scene fields of each sector without stopping at a match, so a scene named
// twice in one sector is dropped from both.
void SceneFreed(void* context, b3d::B3DScene& gone) {
  auto& state = *static_cast<SAState*>(context);
  if (state.objectsById == nullptr) return;
  // Key 0 both starts the walk and ends it.
  for (int32_t k = foundation::HashNextKey(state.objectsById, 0); k != 0;
       k = foundation::HashNextKey(state.objectsById, k)) {
    auto* o = static_cast<SpaceObject*>(foundation::HashGet(state.objectsById, k));
    if (o == nullptr || o->mainType != kMainSector) continue;
    auto* sector = static_cast<SectorObject*>(o);
    for (b3d::B3DScene** s : {&sector->spaceScene, &sector->galaxyScene, &sector->dustScene})
      if (*s == &gone) *s = nullptr;
  }
}
void ExitFreeState(void* record) {
  auto* state = static_cast<SAState*>(record);
  SA_FreeState(*state, state->exitHeap);
}

}  // namespace

SAState* SA_InitEngine(SAState& storage, script::ScriptHeap* heap) {
  // Tables from an earlier start are overwritten here, not freed, so a state in use goes through
  // SA_FreeState first.
  storage = SAState{};
  foundation::ListInit(&storage.freeObjects);
  storage.objectsById = foundation::HashCreate();
  storage.takesById = foundation::HashCreate();
  if (storage.objectsById == nullptr || storage.takesById == nullptr) {
    SA_FreeState(storage, heap);
    return nullptr;
  }
  SA_BindEffects(&storage);
  storage.engineIndex = kSAEngineRow;
  storage.b3d = b3d::B3DEngineInstance();
  SA_ListenToRecords(storage);
  if (foundation::GeneralConfig* config = foundation::Config()) storage.clock = &config->clock;
  shell::SetExitStep(
      shell::ExitStep::FreeAllEffects, [](void*) { FreeAllEffects(); }, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, ExitFreeObjects, &storage);
  // ExitFreeState hands this heap to SA_FreeState, and SA_FreeObjectTree releases each object's
  // result through it.
  storage.exitHeap = heap;
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, ExitFreeState, &storage);
  return &storage;
}

void SA_ListenToRecords(SAState& state) {
  if (state.b3d == nullptr) return;
  // Removing first keeps a repeated call from listing the same state twice.
  b3d::B3D_RemoveRecordListener(*state.b3d, &state);
  b3d::RecordListener listener;
  listener.context = &state;
  listener.objectFreed = ObjectFreed;
  listener.sceneFreed = SceneFreed;
  b3d::B3D_AddRecordListener(*state.b3d, listener);
}

void SA_FreeState(SAState& state, script::ScriptHeap* heap) {
  SA_FreeAllObjects(state);
  // The listener walks objectsById, so it goes before that table does.
  if (state.b3d != nullptr) b3d::B3D_RemoveRecordListener(*state.b3d, &state);
  // Another state may have been bound since; its binding is left alone.
  if (Effects().state == &state) SA_BindEffects(nullptr);
  foundation::HashFree(state.objectsById);
  foundation::HashFree(state.takesById);
  state.objectsById = nullptr;
  state.takesById = nullptr;
  if (heap != nullptr) script::ReleaseValue(*heap, &state.result);
  state.result = script::MakeUndefined();
  // Cleared so that a later exit does not free this state again through a stale pointer.
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, nullptr, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, nullptr, nullptr);
}

void SA_FreeAllObjects(SAState& state) {
  // The link is null until ListInit has run, and such a list is not walked. In the loop
  // SA_FreeObjectTree unlinks the head it frees, which is what lets the loop end.
  if (state.freeObjects.first.next != nullptr) {
    while (!state.freeObjects.empty()) SA_FreeObjectTree(state, ObjectOfNode(state.freeObjects.head()));
  }
  state.playerObject = nullptr;
  SA_DropAllTakes(state);
}

}  // namespace space
