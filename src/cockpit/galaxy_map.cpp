#include "cockpit/galaxy_map.h"

#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "script/value_ops.h"
#include "space/galaxy/galaxy.h"

namespace cockpit {
namespace {

int Slot(int32_t x, int32_t y) { return x * space::kGalaxyHeight + y; }
int32_t Sign(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
int32_t Mul16(int64_t p, int64_t q) { return static_cast<int32_t>((p * q + 0x8000) >> 16); }

// The map's state refers to a scene of this engine that still exists;
// otherwise (the scene freed, the engine reset or made anew) it is
// forgotten: its instances went with the scene.
void CheckMapScene(GalaxyMapState& map, const b3d::B3DEngine& engine) {
  if (map.built == 0) return;
  if (map.engine != &engine || map.engineResets != engine.resets ||
      b3d::B3D_FindScene(engine, map.sceneId) != map.scene) {
    const bool busy = map.busy;
    map = GalaxyMapState{};
    map.busy = busy;
  }
}

const b3d::J3DPath* PathBySerial(const b3d::J3DCut& cut, int32_t serial, int32_t* index) {
  for (int32_t i = 0; i < cut.pathCount; ++i) {
    if (cut.paths[i].serial == serial) {
      *index = i;
      return &cut.paths[i];
    }
  }
  return nullptr;
}

// A new instance of `body` on the map cut's path `serial`, in the scene;
// an empty entry when the cut has no such path or no instance can be had.
MapInstance MakeOnPath(b3d::B3DEngine& engine, b3d::B3DScene* scene, int32_t serial,
                       int32_t body) {
  b3d::J3DCut* cut = b3d::J3D_GetCut(engine, kMapCut);
  int32_t index = 0;
  if (cut == nullptr || PathBySerial(*cut, serial, &index) == nullptr) return {};
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(engine);
  if (inst == nullptr) return {};
  b3d::B3D_InstSetBody(engine, inst, body);
  // Loading the body may have loaded others; the cut is looked up again.
  cut = b3d::J3D_GetCut(engine, kMapCut);
  if (cut != nullptr && index < cut->pathCount) b3d::jobs::J3D_JobStart(engine, *inst, *cut, index, 0, 0);
  b3d::B3D_InstAddToScene(engine, inst, scene);
  return {inst, inst->id};
}

void FreeEntry(b3d::B3DEngine& engine, MapInstance& entry) {
  if (b3d::B3DInst* inst = MapEntry(engine, entry)) b3d::B3D_InstFree(engine, inst);
  entry = {};
}

int32_t SectorState(CockpitManager& manager, int32_t x, int32_t y) {
  const int32_t args[2] = {x, y};
  return AskScript(manager, "GetMapSectorState", args, 2);
}

int32_t SectorNameId(CockpitManager& manager, int32_t x, int32_t y) {
  manager.resultReady = 0;
  if (manager.env.callScriptOn == nullptr) return 0;
  const int32_t args[2] = {x, y};
  manager.env.callScriptOn(manager.env.user, 0, "ConvertSectorNameID", args, 2);
  return manager.resultReady != 0 ? script::GetValueInt(&manager.result) : 0;
}

// A fixed level of detail, as B3D_InstSetSizeUsed gives it: only a mesh
// the instance's body has.
void SetFixedLod(b3d::B3DEngine& engine, b3d::B3DInst* inst, int32_t mesh) {
  b3d::B3DBody* body = inst->bodyId >= 0 ? b3d::B3D_GetBody(engine, inst->bodyId) : nullptr;
  if (body == nullptr || mesh < 0 || mesh >= body->meshCount) return;
  inst->flags |= b3d::kInstFixedLod;
  inst->lod = mesh;
}

// The first four gates of a sector; empty entries (-1, -1, -1) point at
// the diagonal neighbour (x - 1, y - 1) like any other.
space::GalaxyGate MapGate(const CockpitManager& manager, int slot, int k) {
  if (manager.env.galaxy == nullptr) return {};
  return manager.env.galaxy->sectors[static_cast<size_t>(slot)].gates[static_cast<size_t>(k)];
}

// True while the map's scene still stands after a script was asked.
bool StillThere(GalaxyMapState& map, const b3d::B3DEngine& engine) {
  CheckMapScene(map, engine);
  return map.built != 0 || map.scene != nullptr;
}

void Claim(GalaxyMapState& map, const b3d::B3DEngine& engine, b3d::B3DScene* scene) {
  map.engine = &engine;
  map.engineResets = engine.resets;
  map.scene = scene;
  map.sceneId = scene->id;
}

// The entry of the map that an instance on the map cut's path `serial`
// with body `body` fills (possibly taken already); null for any other
// instance. A connection takes the first free gate entry of its sector
// that leads its way; when no entry leads its way any more (the gates
// changed since the map was built) any free one.
MapInstance* PlaceOf(GalaxyMapState& map, const CockpitManager& manager, int32_t serial,
                     int32_t body) {
  if (body == kMapLabelBody) {
    const int32_t x = serial / 100 - 1, y = serial % 100 - 1;
    if (!space::InGalaxy(x, y) || MapLabelPath(x, y) != serial) return nullptr;
    return &map.labels[static_cast<size_t>(Slot(x, y))];
  }
  if (body >= kMapPlateBodyBase + 3 && body <= kMapPlateBodyBase + 11) {
    const int32_t x = (serial - 10'000) / 100 - 1, y = (serial - 10'000) % 100 - 1;
    if (!space::InGalaxy(x, y) || MapPlatePath(x, y) != serial) return nullptr;
    return &map.plates[static_cast<size_t>(Slot(x, y))];
  }
  if (body != kMapConnectionBody) return nullptr;
  const int32_t x = serial / 1'000'000 - 1, y = serial / 10'000 % 100 - 1;
  const int32_t toX = serial / 100 % 100 - 1, toY = serial % 100 - 1;
  if (!space::InGalaxy(x, y) || MapConnectionPath(x, y, toX, toY) != serial) return nullptr;
  const int s = Slot(x, y);
  auto& row = map.connections[static_cast<size_t>(s)];
  MapInstance* taken = nullptr;
  for (int k = 0; k < kMapConnections; ++k) {
    const space::GalaxyGate g = MapGate(manager, s, k);
    if (x + Sign(g.destX - x) != toX || y + Sign(g.destY - y) != toY) continue;
    if (row[static_cast<size_t>(k)].inst == nullptr) return &row[static_cast<size_t>(k)];
    taken = &row[static_cast<size_t>(k)];
  }
  if (taken != nullptr) return taken;
  for (MapInstance& c : row)
    if (c.inst == nullptr) return &c;
  return &row[0];
}

// Takes the map's instances back from `scene`, where a loaded game
// restored them; true when the scene held a map. A second map's instances
// (left by a load that built the map again beside the restored one) have
// no place left and are freed.
bool Adopt(CockpitManager& manager, b3d::B3DEngine& engine, b3d::B3DScene* scene) {
  const b3d::J3DCut* cut = b3d::J3D_GetCut(engine, kMapCut);
  if (cut == nullptr) return false;
  GalaxyMapState& map = TheGalaxyMap();
  std::vector<int32_t> extra;
  bool found = false;
  using foundation::ListHead;
  for (foundation::ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next) {
    auto* inst = reinterpret_cast<b3d::B3DInst*>(n);
    const int32_t path = inst->job.pathIndex;
    if (inst->job.cutId != kMapCut || path < 0 || path >= cut->pathCount) continue;
    MapInstance* place = PlaceOf(map, manager, cut->paths[path].serial, inst->bodyId);
    if (place == nullptr) continue;
    if (place->inst != nullptr) {
      extra.push_back(inst->id);
      continue;
    }
    *place = {inst, inst->id};
    found = true;
  }
  for (int32_t id : extra) b3d::B3D_InstFree(engine, b3d::B3D_FindObject(engine, id));
  if (!found) return false;
  Claim(map, engine, scene);
  map.built = 1;
  return true;
}

void Build(CockpitManager& manager, b3d::B3DEngine& engine, b3d::B3DScene* scene) {
  GalaxyMapState& map = TheGalaxyMap();
  if (b3d::J3D_GetCut(engine, kMapCut) == nullptr) return;
  Claim(map, engine, scene);
  for (int32_t x = 0; x < space::kGalaxyWidth; ++x) {
    for (int32_t y = 0; y < space::kGalaxyHeight; ++y) {
      const int s = Slot(x, y);
      map.labels[static_cast<size_t>(s)] = {};
      map.plates[static_cast<size_t>(s)] = {};
      for (MapInstance& c : map.connections[static_cast<size_t>(s)]) c = {};
      const int32_t state = SectorState(manager, x, y);
      if (b3d::B3D_FindScene(engine, map.sceneId) != scene) {
        map = GalaxyMapState{.busy = true};
        return;
      }
      if (state == 0) continue;
      map.labels[static_cast<size_t>(s)] = MakeOnPath(engine, scene, MapLabelPath(x, y), kMapLabelBody);
      for (int k = 0; k < kMapConnections; ++k) {
        const space::GalaxyGate g = MapGate(manager, s, k);
        const int32_t nx = x + Sign(g.destX - x);
        const int32_t ny = y + Sign(g.destY - y);
        map.connections[static_cast<size_t>(s)][static_cast<size_t>(k)] =
            MakeOnPath(engine, scene, MapConnectionPath(x, y, nx, ny), kMapConnectionBody);
      }
    }
  }
  map.built = 1;
}

// Puts the scene's first camera between the source and the target label.
void FlyCamera(const GalaxyMapState& map, b3d::B3DEngine& engine, b3d::B3DScene* scene,
               int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t factor, int32_t a,
               int32_t b) {
  if (!space::InGalaxy(fromX, fromY) || !space::InGalaxy(toX, toY) || scene->cameras.empty()) return;
  const b3d::B3DInst* from = MapEntry(engine, map.labels[static_cast<size_t>(Slot(fromX, fromY))]);
  const b3d::B3DInst* to = MapEntry(engine, map.labels[static_cast<size_t>(Slot(toX, toY))]);
  b3d::B3DCamera* camera = b3d::AsCamera(reinterpret_cast<b3d::B3DInst*>(scene->cameras.head()));
  if (from == nullptr || to == nullptr || camera == nullptr) return;
  auto along = [factor](int32_t f, int32_t t) {
    return static_cast<int32_t>(f + static_cast<int64_t>(Mul16(factor, int64_t{t} - f)));
  };
  camera->position.x = along(from->position.x, to->position.x);
  camera->position.y = along(from->position.y, to->position.y);
  camera->position.z = along(from->position.z, to->position.z) - Mul16(a, b);
  foundation::MatrixIdentity(camera->rotation);
}

void DrawPlate(CockpitManager& manager, b3d::B3DEngine& engine, b3d::B3DInst* plate, int32_t x,
               int32_t y, int32_t row) {
  const int32_t nameId = SectorNameId(manager, x, y);
  // The script may have freed the plate meanwhile.
  GalaxyMapState& map = TheGalaxyMap();
  if (!StillThere(map, engine) || MapEntry(engine, map.plates[static_cast<size_t>(Slot(x, y))]) != plate)
    return;
  b3d::B3D_InstSetBody(engine, plate, kMapPlateBodyBase + row);
  b3d::B3D_InstSetSize(plate, kMapPlateSize);
  b3d::B3D_TexRectFill(engine, kMapPlatePage, 0, 15 * row, 256, 15, 0);
  const char* name = manager.env.pageText != nullptr
                         ? manager.env.pageText(manager.env.user, nameId, kSectorNameTextPage)
                         : nullptr;
  if (name == nullptr) name = "=TextIDNotFound=";
  const int32_t width = b3d::B3D_TexTextWidth(engine, name, manager.hudFont, 1);
  b3d::B3D_TexTextBlock(engine, kMapPlatePage, name, manager.hudFont, (256 - width) / 2 + 2,
                        15 * row + 2, 0, 0xFFFFFF, 1);
}

void Update(CockpitManager& manager, b3d::B3DEngine& engine, b3d::B3DScene* scene, int32_t fromX,
            int32_t fromY, int32_t toX, int32_t toY, int32_t factor, int32_t a, int32_t b) {
  GalaxyMapState& map = TheGalaxyMap();
  FlyCamera(map, engine, scene, fromX, fromY, toX, toY, factor, a, b);
  for (int32_t x = 0; x < space::kGalaxyWidth; ++x) {
    for (int32_t y = 0; y < space::kGalaxyHeight; ++y) {
      const size_t s = static_cast<size_t>(Slot(x, y));
      if (MapEntry(engine, map.labels[s]) == nullptr) continue;
      const int32_t state = SectorState(manager, x, y);
      if (!StillThere(map, engine)) return;
      if (b3d::B3DInst* label = MapEntry(engine, map.labels[s])) SetFixedLod(engine, label, state - 1);
      const int32_t dx = x - toX;
      const int32_t dy = y - toY;
      if (dx < -1 || dx > 1 || dy < -1 || dy > 1) {
        FreeEntry(engine, map.plates[s]);
        continue;
      }
      const int32_t row = 3 * dy + dx + 7;
      if (MapEntry(engine, map.plates[s]) == nullptr)
        map.plates[s] = MakeOnPath(engine, map.scene, MapPlatePath(x, y), kMapPlateBodyBase + row);
      if (b3d::B3DInst* plate = MapEntry(engine, map.plates[s]))
        DrawPlate(manager, engine, plate, x, y, row);
      if (!StillThere(map, engine)) return;
    }
  }
}

}  // namespace

GalaxyMapState& TheGalaxyMap() {
  static GalaxyMapState map;
  return map;
}

void ForgetGalaxyMap() { TheGalaxyMap() = GalaxyMapState{}; }

b3d::B3DInst* MapEntry(const b3d::B3DEngine& engine, const MapInstance& entry) {
  if (entry.inst == nullptr || entry.id == 0) return nullptr;
  return b3d::B3D_FindObject(engine, entry.id) == entry.inst ? entry.inst : nullptr;
}

void BuildGalaxyMap(CockpitManager& manager, b3d::B3DScene* scene, int16_t fromX, int16_t fromY,
                    int16_t toX, int16_t toY, int32_t factor, int32_t a, int32_t b) {
  b3d::B3DEngine* engine = manager.env.b3d;
  GalaxyMapState& map = TheGalaxyMap();
  if (engine == nullptr || scene == nullptr || map.busy) return;
  map.busy = true;
  CheckMapScene(map, *engine);
  if (map.built == 0 && !Adopt(manager, *engine, scene)) Build(manager, *engine, scene);
  CheckMapScene(map, *engine);
  if (map.built != 0) Update(manager, *engine, scene, fromX, fromY, toX, toY, factor, a, b);
  TheGalaxyMap().busy = false;
}

void ClearGalaxyMap(CockpitManager& manager, b3d::B3DScene* scene) {
  b3d::B3DEngine* engine = manager.env.b3d;
  GalaxyMapState& map = TheGalaxyMap();
  if (engine == nullptr || map.busy) return;
  CheckMapScene(map, *engine);
  // A map restored by a load is taken back, so that clearing it frees it.
  if (map.built == 0 && (scene == nullptr || !Adopt(manager, *engine, scene))) return;
  for (size_t s = 0; s < kMapSlots; ++s) {
    FreeEntry(*engine, map.labels[s]);
    for (MapInstance& c : map.connections[s]) FreeEntry(*engine, c);
    FreeEntry(*engine, map.plates[s]);
  }
  map = GalaxyMapState{};
}

}  // namespace cockpit
