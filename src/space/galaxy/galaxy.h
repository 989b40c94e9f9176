#pragma once
// The galaxy's gate graph: a fixed 20 x 15 grid of sectors, each with up
// to six one-way gates into a gate of another sector. Scripts build it
// through the GS_ natives and ask which gate leads on towards a sector and
// how many jumps the way has. Routes are searched on demand and
// remembered per ordered pair of sectors until the next change of a gate.
// The game shell makes the galaxy once, empties it at every run start and
// keeps it in saved games as the chunk "GALA".

#include <array>
#include <cstdint>

#include "foundation/byte_reader.h"
#include "shell/native_call.h"

namespace space {

inline constexpr int kGalaxyWidth = 20;
inline constexpr int kGalaxyHeight = 15;
inline constexpr int kSectorCount = kGalaxyWidth * kGalaxyHeight;  // index = x * 15 + y
inline constexpr int kGatesPerSector = 6;

// Route cache entries; any other value is first-hop gate << 12 | jumps.
inline constexpr uint16_t kRouteNotComputed = 0xFFFF;
inline constexpr uint16_t kRouteSameSector = 0;
inline constexpr uint16_t kRouteNone = 0x0FFF;

// Search distance of a sector the search has not reached.
inline constexpr int32_t kUnreached = 999;

// "GALA" | 1800 records of three big-endian 32-bit words | "/GAL".
inline constexpr size_t kGalaxyChunkSize = 4 + size_t{kSectorCount} * kGatesPerSector * 12 + 4;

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

// Whether (x, y) is a sector of the grid.
constexpr bool InGalaxy(int32_t x, int32_t y) {
  return x >= 0 && x < kGalaxyWidth && y >= 0 && y < kGalaxyHeight;
}
constexpr int SectorIndex(int32_t x, int32_t y) { return x * kGalaxyHeight + y; }

inline constexpr int kGSEngineRow = 7;
inline constexpr int kGSNativeCount = 4;
enum GSNative : int { kGSRoute = 0, kGSRouteLen, kGSAddGate, kGSRemoveGate };
extern const std::array<const char*, kGSNativeCount> kGSNames;
const char* const* GS_GetNameList();
// Runs native `index` and hands its integer back at once; rows outside the
// list answer 0. Coordinates outside the grid name no sector: routes from
// or to them answer "no route" and gates in or to them are not stored.
// Always returns 1.
int GS_Dispatch(Galaxy& galaxy, int index, shell::NativeCall& call);

// Initialises the galaxy in the caller's storage (the engine row is taken
// when the engine table registers it) and resets it. Returns the galaxy.
Galaxy* GS_InitGalaxy(Galaxy& storage);
// Every gate of the 300 sectors becomes none; every route not computed.
void GS_ResetGalaxy(Galaxy& galaxy);

// The gate to take in the from-sector towards the to-sector: 0 to 5, -1
// for the same sector, -2 when there is no way (or a sector is off the
// grid).
int32_t GalaxyRoute(Galaxy& galaxy, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY);
// The number of jumps of that way: 0 for the same sector, -2 without one.
int32_t GalaxyRouteLen(Galaxy& galaxy, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY);
// Stores the gate when both gate numbers are 0 to 5 and both sectors lie
// in the grid, forgetting every route; otherwise changes nothing.
void GalaxyAddGate(Galaxy& galaxy, int32_t x, int32_t y, int32_t gate, int32_t destX,
                   int32_t destY, int32_t destGate);
// Empties the gate (0 to 5) and forgets every route.
void GalaxyRemoveGate(Galaxy& galaxy, int32_t x, int32_t y, int32_t gate);

// For gate 0 to 5 of a sector of the grid copies its three values and
// returns 1 when it leads somewhere (destination gate 0 or more), else 0;
// other gate numbers and sectors return 0 and write nothing.
int GS_GetGate(const Galaxy& galaxy, int32_t x, int32_t y, int32_t gate, int32_t* destX,
               int32_t* destY, int32_t* destGate);

// Writes the 21,608-byte chunk "GALA". Returns 1.
int GS_SaveChunk(const Galaxy& galaxy, foundation::ByteWriter& out);
// Reads a chunk "GALA": 1 on success, every route forgotten. 0 on a wrong
// tag, a short chunk or a gate leading off the grid (nothing changed), and
// on a wrong end tag (the gates already replaced, as the game shell treats
// the saved game as corrupt anyway).
int GS_LoadChunk(Galaxy& galaxy, foundation::ByteReader& in);

}  // namespace space
