#pragma once
// The galaxy map: a 3D scene in which every sector of the 20 x 15 grid
// that the game script puts on the map is a label body on a path of the
// map cut, every gate of its first four a connection body, and the sectors
// around the target sector carry name plates whose text is drawn into a
// texture page. There is one map for the whole program; its instances
// live in the scene of the call that built it and are used only while
// that scene and their ids still name them, so a scene freed by a script
// or by the end of a run leaves nothing dangling.
//
// The scene owns the map's instances: they are saved and loaded with it,
// and the map only refers to them. After a load (the 3D engine was reset,
// so the map's own references are forgotten) the next building or
// clearing call takes the restored instances back from the scene it is
// given, by the map cut's path each one runs on and its body, instead of
// building a second map beside them; instances of an older map found
// beyond the map's own slots are freed then.

#include <array>
#include <cstdint>

#include "cockpit/cockpit_engine.h"
#include "foundation/units.h"

namespace cockpit {

inline constexpr int32_t kMapCut = 749;
inline constexpr int32_t kMapLabelBody = 270;
inline constexpr int32_t kMapConnectionBody = 551;
inline constexpr int32_t kMapPlateBodyBase = 960;  // + plate row 3 to 11
inline constexpr int32_t kMapPlatePage = 340;      // one 256 x 15 strip per plate row
inline constexpr int32_t kSectorNameTextPage = 7;
inline constexpr foundation::Units kMapPlateSize{20000};
inline constexpr int kMapSlots = 300;  // slot 15x + y
inline constexpr int kMapConnections = 4;

// The cut paths of the map, by serial.
constexpr int32_t MapLabelPath(int32_t x, int32_t y) { return (x + 1) * 100 + (y + 1); }
constexpr int32_t MapConnectionPath(int32_t x, int32_t y, int32_t toX, int32_t toY) {
  return (x + 1) * 1'000'000 + (y + 1) * 10'000 + (toX + 1) * 100 + (toY + 1);
}
constexpr int32_t MapPlatePath(int32_t x, int32_t y) { return 10'000 + (x + 1) * 100 + (y + 1); }

struct MapInstance {
  b3d::B3DInst* inst = nullptr;
  int32_t id = 0;
};

struct GalaxyMapState {
  int32_t built = 0;
  const b3d::B3DEngine* engine = nullptr;  // of the scene below
  uint32_t engineResets = 0;               // the engine's reset count then
  b3d::B3DScene* scene = nullptr;          // the building call's
  int32_t sceneId = 0;
  std::array<MapInstance, kMapSlots> labels{};
  std::array<std::array<MapInstance, kMapConnections>, kMapSlots> connections{};
  std::array<MapInstance, kMapSlots> plates{};
  // Set while a call works; the script functions it asks may call the map
  // again, and those calls then do nothing.
  bool busy = false;
};

GalaxyMapState& TheGalaxyMap();
// Drops the map's state without touching any instance (a new engine).
void ForgetGalaxyMap();
// The live instance of a map entry, or null.
b3d::B3DInst* MapEntry(const b3d::B3DEngine& engine, const MapInstance& entry);

}  // namespace cockpit
