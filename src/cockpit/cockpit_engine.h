#pragma once
// The cockpit and HUD as the game shell sees them: the cockpit manager of
// a run with the fields the shell reads, its lifecycle, the per-frame
// update, the player ship controls, the saved-game chunk "INS " and the
// INS_ engine's full native list. Stand-in until the cockpit replaces these
// files: no cockpit is ever made, the natives answer 0, the chunk written
// is a valid empty one and reading one is not built yet.

#include <array>
#include <cstdint>

#include "foundation/byte_reader.h"
#include "foundation/hash_table.h"
#include "script/heap.h"
#include "script/value.h"
#include "shell/native_call.h"

namespace space {
struct SpaceObject;
}  // namespace space

namespace cockpit {

inline constexpr uint32_t kCockpitOwnShip = 0x4;  // the view is the own ship's

struct Cockpit {
  int32_t id = 0;
  uint32_t flags = 0;
  space::SpaceObject* referenceObject = nullptr;
  space::SpaceObject* ownShip = nullptr;
};

struct CockpitManager {
  foundation::HashTable* cockpits = nullptr;  // Cockpit* by cockpit id
  int32_t activeCockpitId = 0;                // the active control cockpit
  int32_t alertLevel = 0;
  int32_t pendingAlertLevel = 0;
  int32_t timeWarp = 0;
  int32_t unitDisplay = 0;
  int32_t hudFont = -1;  // font slot; -1 when the font cannot be opened
  int32_t radarFlag = 0;
  uint32_t hudFlags = 0;
  int32_t crosshair = 0;
  // The answer of the last script function the cockpit called.
  script::ScriptValue result = script::MakeUndefined();
  int32_t resultReady = 0;
};

inline constexpr int kINSEngineRow = 10;
inline constexpr int kINSNativeCount = 80;
extern const std::array<const char*, kINSNativeCount> kINSNames;
const char* const* INS_GetNameList();
// Every native answers the integer 0 at once. Always returns 1.
int INS_Dispatch(CockpitManager* manager, int index, shell::NativeCall& call);
// Stores the integer as the manager's answer and marks it ready.
void INS_OnIntResult(CockpitManager& manager, script::ScriptHeap& heap, int32_t cookie,
                     int32_t value);

// Makes a manager in the caller's storage and registers its exit step (the
// exit frees it); null when its table cannot be created.
CockpitManager* CockpitManagerNew(CockpitManager& storage);
// Frees every cockpit and the table and releases the answer into `heap`
// (without one the machine frees it when it goes); the caller frees the
// storage.
void CockpitManagerFree(CockpitManager& manager, script::ScriptHeap* heap);
void UpdateCockpits(CockpitManager& manager);
// Player ship control for one frame; `ship` may be null (no player ship).
void HandleShipControls(space::SpaceObject* ship, int32_t key, int32_t flag);

// Writes an "INS " chunk of the manager's header and no cockpits:
//   "INS " | 40 | cockpits | alert | pending alert | time warp |
//   unit display | active cockpit | HUD font | radar | HUD flags |
//   crosshair | "/INS"   (32-bit big-endian words)
void INS_SaveChunk(CockpitManager& manager, foundation::ByteWriter& out);
// Not built yet: answers 0, as for a wrong tag.
int INS_LoadChunk(CockpitManager& manager, foundation::ByteReader& in);

}  // namespace cockpit
