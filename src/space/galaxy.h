#pragma once
// The galaxy's gate graph as the game shell sees it: the record it
// creates, its reset at every run start, the saved-game chunk "GALA" and
// the GS_ engine's full native list. Stand-in until the galaxy with its
// route search replaces these files: the natives answer 0 and the chunk
// cannot be written or read yet.

#include <array>
#include <cstdint>

#include "foundation/byte_reader.h"
#include "shell/native_call.h"

namespace space {

inline constexpr int kGalaxyWidth = 20;
inline constexpr int kGalaxyHeight = 15;
inline constexpr int kSectorCount = kGalaxyWidth * kGalaxyHeight;  // index = x * 15 + y
inline constexpr int kGatesPerSector = 6;
inline constexpr uint16_t kRouteNotComputed = 0xFFFF;

// One direction of a gate; -1, -1, -1 is no gate.
struct GalaxyGate {
  int32_t destX = -1;
  int32_t destY = -1;
  int32_t destGate = -1;
};

struct GalaxySector {
  std::array<GalaxyGate, kGatesPerSector> gates{};
  int32_t searchDistance = 0;  // scratch of the route search
  int32_t firstHop = 0;        // scratch of the route search
};

struct Galaxy {
  int32_t engineIndex = 0;
  std::array<GalaxySector, kSectorCount> sectors{};
  // Entry (from, to) at from * 300 + to.
  std::array<uint16_t, size_t{kSectorCount} * kSectorCount> routeCache{};
};

inline constexpr int kGSEngineRow = 7;
inline constexpr int kGSNativeCount = 4;
extern const std::array<const char*, kGSNativeCount> kGSNames;
const char* const* GS_GetNameList();
// Every native answers the integer 0 at once. Always returns 1.
int GS_Dispatch(Galaxy& galaxy, int index, shell::NativeCall& call);

// Initialises the galaxy in the caller's storage (the engine row is taken
// when the engine table registers it) and resets it. Returns the galaxy.
Galaxy* GS_InitGalaxy(Galaxy& storage);
// Every gate of the 300 sectors becomes none; every route not computed.
void GS_ResetGalaxy(Galaxy& galaxy);
// "GALA": not built yet; both answer 0.
int GS_SaveChunk(Galaxy& galaxy, foundation::ByteWriter& out);
int GS_LoadChunk(Galaxy& galaxy, foundation::ByteReader& in);

}  // namespace space
