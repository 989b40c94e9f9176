#pragma once
// The space simulation as the game shell sees it: the SA_ state and the
// fields the shell touches, the per-run and per-frame operations, the
// saved-game chunk "SECT", the visual effects' lifecycle and the SA_
// engine's full native list. Stand-in until the space simulation replaces
// these files: no object is ever created, the step does nothing, the
// natives answer 0 and the chunk cannot be written or read yet.

#include <array>
#include <cstdint>

#include "foundation/byte_reader.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "script/heap.h"
#include "script/value.h"
#include "shell/native_call.h"

namespace space {

inline constexpr int32_t kMainTypeSector = 1;
inline constexpr uint32_t kObjectDead = 0x8000000;

// A space object; only what the shell and the stand-in read.
struct SpaceObject {
  foundation::ListNode node;  // in the state's object list or a container
  int32_t id = 0;
  int32_t mainType = 0;
  uint32_t flags = 0;
};

struct SAState {
  int32_t engineIndex = 0;
  foundation::ListHead objects;  // objects in no container; sectors stay here
  int32_t effectsOn = 0;         // a new run sets it to 1
  int32_t running = 0;           // a new run sets it to 1; lets SA_StepAllSectors step
  // Nine per-run words that a new run clears; the first is the player.
  SpaceObject* playerObject = nullptr;
  std::array<int32_t, 8> runWords{};
  foundation::HashTable* objectsById = nullptr;
  foundation::HashTable* takesById = nullptr;
  script::ScriptValue result = script::MakeUndefined();  // released at exit
  script::ScriptHeap* exitHeap = nullptr;                // where the exit releases it
};

inline constexpr int kSAEngineRow = 8;
inline constexpr int kSANativeCount = 267;
extern const std::array<const char*, kSANativeCount> kSANames;
const char* const* SA_GetNameList();
// Every native answers the integer 0 at once. Always returns 1.
int SA_Dispatch(SAState& state, int index, shell::NativeCall& call);
// Stores the answer of a script function the simulation called.
void SA_OnIntResult(SAState& state, script::ScriptHeap& heap, int32_t cookie, int32_t value);

// Initialises the state in the caller's storage and registers its exit
// steps; returns the state, or null when its tables cannot be made. The
// exit releases the result into `heap`, the game machine's (may be null).
SAState* SA_InitEngine(SAState& storage, script::ScriptHeap* heap);
// What the exit does last: objects again, the two tables, the result (into
// `heap`; without one the machine frees it when it goes).
void SA_FreeState(SAState& state, script::ScriptHeap* heap);
void SA_FreeAllObjects(SAState& state);
// A new run's start, after its "Init": both run words set, the nine per-run
// words cleared (the player object among them).
void SA_PrepareRun(SAState& state);
void SA_LoadTypeTables();
void SA_PurgeDeadObjects(SpaceObject& sector);
void SA_SetObjectBodySounds(SpaceObject& object);
void SA_SetupCollisionModels(SpaceObject& object);
void SA_StepAllSectors(SAState& state);
// "SECT": not built yet; both answer 0.
int SA_SaveChunk(SAState& state, foundation::ByteWriter& out);
int SA_LoadChunk(SAState& state, foundation::ByteReader& in);

// Visual effects.
void FreeAllEffects();
void FreeDebrisList();
void FreeEffectInstances();
int LoadEffects();
void UpdateEffects();

}  // namespace space
