#include "cockpit/cockpit_engine.h"

#include "shell/exit_game.h"

namespace cockpit {
namespace {

constexpr uint32_t kInsHeaderBytes = 40;

void ExitFreeManager(void* manager) { CockpitManagerFree(*static_cast<CockpitManager*>(manager)); }

}  // namespace

const char* const* INS_GetNameList() { return kINSNames.data(); }

int INS_Dispatch(CockpitManager*, int, int, const shell::NativeArgs&, shell::NativeResult& result) {
  result.setInteger(0);
  return 1;
}

void INS_OnIntResult(CockpitManager& manager, int32_t, int32_t value) {
  manager.resultType = 1;  // INTEGER
  manager.resultPayload = static_cast<uint32_t>(value);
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

void CockpitManagerFree(CockpitManager& manager) {
  // The stand-in never adds a cockpit, so the table holds nothing to free.
  foundation::HashFree(manager.cockpits);
  manager.cockpits = nullptr;
  manager.activeCockpitId = 0;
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
