#include "cockpit/cockpit_engine.h"

#include "script/value_ops.h"
#include "shell/exit_game.h"

namespace cockpit {
namespace {

constexpr uint32_t kInsHeaderBytes = 40;

// At exit the machine is freed after the manager and takes the answer with
// it.
void ExitFreeManager(void* manager) {
  CockpitManagerFree(*static_cast<CockpitManager*>(manager), nullptr);
}

}  // namespace

const char* const* INS_GetNameList() { return kINSNames.data(); }

int INS_Dispatch(CockpitManager*, int, shell::NativeCall& call) {
  call.returnInt(0);
  return 1;
}

void INS_OnIntResult(CockpitManager& manager, script::ScriptHeap& heap, int32_t, int32_t value) {
  script::SetValueInt(heap, &manager.result, value);
  manager.resultReady = 1;
}

CockpitManager* CockpitManagerNew(CockpitManager& storage) {
  storage = CockpitManager{};
  storage.cockpits = foundation::HashCreate();
  if (storage.cockpits == nullptr) return nullptr;
  storage.radarFlag = 1;
  shell::SetExitStep(shell::ExitStep::FreeCockpitManager, ExitFreeManager, &storage);
  return &storage;
}

void CockpitManagerFree(CockpitManager& manager, script::ScriptHeap* heap) {
  // The stand-in never adds a cockpit, so the table holds nothing to free.
  foundation::HashFree(manager.cockpits);
  manager.cockpits = nullptr;
  manager.activeCockpitId = 0;
  if (heap != nullptr) script::ReleaseValue(*heap, &manager.result);
  manager.result = script::MakeUndefined();
  shell::SetExitStep(shell::ExitStep::FreeCockpitManager, nullptr, nullptr);
}

void UpdateCockpits(CockpitManager&) {}
void HandleShipControls(space::SpaceObject*, int32_t, int32_t) {}

void INS_SaveChunk(CockpitManager& manager, foundation::ByteWriter& out) {
  out.tag("INS ");
  out.be32(kInsHeaderBytes);
  out.be32(0);  // no cockpit records follow
  out.be32(static_cast<uint32_t>(manager.alertLevel));
  out.be32(static_cast<uint32_t>(manager.pendingAlertLevel));
  out.be32(static_cast<uint32_t>(manager.timeWarp));
  out.be32(static_cast<uint32_t>(manager.unitDisplay));
  out.be32(static_cast<uint32_t>(manager.activeCockpitId));
  out.be32(static_cast<uint32_t>(manager.hudFont));
  out.be32(static_cast<uint32_t>(manager.radarFlag));
  out.be32(manager.hudFlags);
  out.be32(static_cast<uint32_t>(manager.crosshair));
  out.tag("/INS");
}

int INS_LoadChunk(CockpitManager&, foundation::ByteReader&) { return 0; }

}  // namespace cockpit
