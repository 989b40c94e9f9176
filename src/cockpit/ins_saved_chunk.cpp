// The cockpit's chunk of a saved game (layout in cockpit_engine.h). The
// cockpit block is built and read as 298 words at their byte offsets, so
// that each field is converted on its own through the byte-order layer.

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "space/space_engine.h"

namespace cockpit {
namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

constexpr int kBlockWords = kCockpitBlockBytes / 4;
using BlockWords = std::array<int32_t, kBlockWords>;
constexpr int kSlotWords = 4;

constexpr size_t W(int byteOffset) { return static_cast<size_t>(byteOffset / 4); }

int32_t IdOf(const space::SpaceObject* o) { return o != nullptr ? o->id : 0; }

void Put(ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

// ---- writing ----

struct BlockWriter {
  const CockpitManager& manager;
  BlockWords w{};

  void put(int offset, int32_t v) { w[W(offset)] = v; }
  template <size_t N>
  void put(int offset, const std::array<int32_t, N>& values) {
    std::copy(values.begin(), values.end(), &w[W(offset)]);
  }
  void put(int offset, const foundation::Vector3& v) { put(offset, std::array{v.x, v.y, v.z}); }
  void slot(int offset, const HudSlot& s) {
    b3d::B3DInst* inst = HudSlotInst(manager, s);
    put(offset, std::array{s.shown, inst != nullptr ? inst->id : 0, s.body, s.word});
  }
  template <size_t N>
  void slots(int offset, const std::array<HudSlot, N>& list) {
    for (size_t i = 0; i < N; ++i) slot(offset + static_cast<int>(i) * 16, list[i]);
  }
};

BlockWords BlockOf(const CockpitManager& m, const Cockpit& c) {
  BlockWriter b{m};
  b.put(0, c.id);
  b.put(4, c.scene != nullptr ? c.scene->id : 0);
  b.put(8, c.camera != nullptr ? c.camera->id : 0);
  b.put(12, IdOf(c.referenceObject));
  b.put(16, IdOf(c.ownShip));
  b.put(20, kCockpitLights);
  b.put(24, IdOf(c.sectorSpace));
  b.put(28, std::array{c.sectorCamera != nullptr ? c.sectorCamera->id : 0,
                       c.galaxyCamera != nullptr ? c.galaxyCamera->id : 0,
                       c.dustCamera != nullptr ? c.dustCamera->id : 0});
  b.put(40, c.angles);
  b.put(52, c.angleSpeeds);
  b.put(64, c.targetAngles);
  std::copy(c.viewMatrix.m, c.viewMatrix.m + 9, &b.w[W(76)]);
  b.put(112, c.viewLock);
  b.put(116, c.viewPos);
  b.put(128, c.viewMode);
  b.put(132, c.viewCameraOffset);
  b.put(144, c.connectMode);
  b.put(148, c.connectStart);
  b.put(152, c.spare);
  b.put(156, c.randomAngle);
  b.put(160, static_cast<int32_t>(c.viewFlags));
  b.put(164, c.cockpitNumber);
  b.put(168, c.monitorNumber);
  b.put(172, IdOf(c.tracked));
  b.put(176, c.trackingMode);
  b.put(180, c.trackingWord);
  b.put(184, c.trackingStart);
  b.put(188, IdOf(c.scannerLastSeen));
  b.put(192, c.scannerBlinks);
  b.put(196, c.scannerNextBlink);
  b.put(200, c.hitShakeEnd);
  b.put(204, c.hitShakeLevel);
  b.put(208, c.secondShakeEnd);
  b.put(216, c.radarMode);
  b.put(220, c.radarRange);
  b.put(224, c.secondRange);
  b.put(228, std::array{c.inLaserRange, c.shieldLow, c.laserLow});
  b.put(240, c.overSpeedStart);
  b.put(244, c.missileSubtype);  // widened with its sign: -1 stays -1
  b.put(248, c.missileWord);
  b.put(252, c.missileInt);
  b.put(256, c.missileValue);
  b.put(260, c.fieldOfView);
  b.put(268, std::array{c.zoom, c.zoomStart, c.zoomTarget, c.zoomStartTime,
                        static_cast<int32_t>(c.zoomFlags)});
  b.slot(288, c.grid.slot);
  b.put(304, c.grid.flag);
  b.put(308, c.bodies.slots != nullptr ? c.bodies.count : 0);
  b.put(312, std::array{c.bodies.cockpitBodies, c.bodies.radarBody, c.bodies.displayBody});
  b.put(324, c.bodies.word);
  b.put(328, c.swayAngles);
  b.put(340, c.swayOffset);
  b.put(352, c.previousRotSpeeds);
  b.put(364, std::array{c.previousSpeed, c.previousAcceleration});
  b.put(372, c.cockpitCut);
  for (int i = 0; i < kSixBodies; ++i) {
    const HudSlot* s = c.six.order[static_cast<size_t>(i)];
    b.slot(376 + i * 16, s != nullptr ? *s : c.six.slots[static_cast<size_t>(i)]);
  }
  b.put(472, c.six.words[0]);
  b.put(476, c.six.words[2]);
  b.slot(480, c.cameraMessage.slot);
  b.put(496, c.cameraMessage.shown);
  b.slots(500, c.markers.slots);
  b.put(980, c.markers.bodiesOn);
  b.put(984, std::array{c.markers.spare, c.markers.spinnerAngle, c.markers.rangeAngle,
                        c.markers.pulse, c.markers.warningStart, c.markers.landingStart});
  b.slots(1008, c.guideArrows.slots);
  b.put(1072, c.guideArrows.flag);
  b.slots(1076, c.messagePanel.slots);
  b.put(1124, std::array{c.messagePanel.startTime, c.messagePanel.duration,
                         c.messagePanel.state});
  b.slots(1136, c.navMapPanel.slots);
  // The navigation map keeps no duration of its own: its start and state.
  b.put(1184, std::array{c.navMapPanel.startTime, c.navMapPanel.state});
  return b.w;
}

// An entry of the cockpit-body list is there unless the cut's path had no
// body for it (the slot was never filled).
bool EntryPresent(const HudSlot& s) {
  return s.shown != 0 || s.inst != nullptr || s.instId != 0 || s.body != -1 || s.word != 0;
}

void WriteCockpitRecord(CockpitManager& m, Cockpit& c, ByteWriter& out) {
  // Records freed by a script since the last frame are written as none.
  RefreshCockpitRecords(m, c);
  out.tag("ICOC");
  Put(out, kCockpitBlockBytes);
  for (int32_t v : BlockOf(m, c)) Put(out, v);
  if (c.bodies.slots != nullptr) {
    for (int32_t i = 0; i < c.bodies.count; ++i) {
      const HudSlot& s = c.bodies.slots[i];
      if (!EntryPresent(s)) {
        Put(out, 0);
        continue;
      }
      b3d::B3DInst* inst = HudSlotInst(m, s);
      for (int32_t v : {1, s.shown, inst != nullptr ? inst->id : 0, s.body, s.word}) Put(out, v);
    }
  }
  for (const b3d::B3DInst* light : c.lights) Put(out, light != nullptr ? light->id : 0);
  out.tag("/ICO");
}

// ---- reading ----

bool Refuse(ByteReader& in, const char* what) {
  in.fail(what);
  return false;
}

void Claim(b3d::B3DInst* object) {
  if (object != nullptr) object->flags2 |= b3d::kInst2Claimed;
}

struct BlockReader {
  CockpitManager& manager;
  const BlockWords& w;

  int32_t at(int offset) const { return w[W(offset)]; }
  template <size_t N>
  void get(int offset, std::array<int32_t, N>& values) const {
    std::copy_n(&w[W(offset)], N, values.begin());
  }
  foundation::Vector3 vector(int offset) const { return {at(offset), at(offset + 4), at(offset + 8)}; }
  space::SpaceObject* spaceObject(int offset) const {
    const int32_t id = at(offset);
    if (id == 0 || manager.env.space == nullptr) return nullptr;
    return space::SA_FindObjectByID(*manager.env.space, id);
  }
  // A camera other than the cockpit's own: an unknown id leaves it unset.
  b3d::B3DCamera* camera(int offset) const {
    b3d::B3DCamera* found = FindCamera(manager, at(offset));
    Claim(found);
    return found;
  }
  void slot(int offset, HudSlot& s) const { ReadSlot(manager, &w[W(offset)], s); }
  template <size_t N>
  void slots(int offset, std::array<HudSlot, N>& list) const {
    for (size_t i = 0; i < N; ++i) slot(offset + static_cast<int>(i) * 16, list[i]);
  }

  // {shown, instance id, body, word}; the fifth word keeps its constructed
  // value. An instance that is not there leaves the slot without one.
  static void ReadSlot(const CockpitManager& m, const int32_t* v, HudSlot& s) {
    s.shown = v[0];
    b3d::B3DInst* inst = v[1] != 0 && m.env.b3d != nullptr ? b3d::B3D_FindObject(*m.env.b3d, v[1])
                                                           : nullptr;
    if (inst != nullptr && (inst->flags & b3d::kInstCamera) != 0) inst = nullptr;
    Claim(inst);
    s.inst = inst;
    s.instId = inst != nullptr ? inst->id : 0;
    s.body = v[2];
    s.word = v[3];
  }
};

// Everything of the block but the cockpit-body list; false when the
// cockpit's scene or camera id names no such record.
bool ApplyBlock(CockpitManager& m, Cockpit& c, const BlockWords& w, ByteReader& in) {
  const BlockReader b{m, w};
  c.id = b.at(0);
  if (b.at(4) != 0) {
    c.scene = m.env.b3d != nullptr ? b3d::B3D_FindScene(*m.env.b3d, b.at(4)) : nullptr;
    if (c.scene == nullptr) return Refuse(in, "cockpit scene");
    c.sceneId = c.scene->id;
  }
  if (b.at(8) != 0) {
    c.camera = FindCamera(m, b.at(8));
    if (c.camera == nullptr) return Refuse(in, "cockpit camera");
    c.cameraId = c.camera->id;
    Claim(c.camera);
  }
  c.referenceObject = b.spaceObject(12);
  c.ownShip = b.spaceObject(16);
  c.sectorSpace = b.spaceObject(24);
  c.sectorCamera = b.camera(28);
  c.galaxyCamera = b.camera(32);
  c.dustCamera = b.camera(36);
  c.sectorCameraId = c.sectorCamera != nullptr ? c.sectorCamera->id : 0;
  c.galaxyCameraId = c.galaxyCamera != nullptr ? c.galaxyCamera->id : 0;
  c.dustCameraId = c.dustCamera != nullptr ? c.dustCamera->id : 0;
  b.get(40, c.angles);
  b.get(52, c.angleSpeeds);
  b.get(64, c.targetAngles);
  std::copy_n(&w[W(76)], 9, c.viewMatrix.m);
  c.viewLock = b.at(112);
  c.viewPos = b.vector(116);
  c.viewMode = b.at(128);
  c.viewCameraOffset = b.vector(132);
  c.connectMode = b.at(144);
  c.connectStart = b.at(148);
  c.spare = b.at(152);
  c.randomAngle = b.at(156);
  c.viewFlags = static_cast<uint32_t>(b.at(160));
  c.cockpitNumber = b.at(164);
  c.monitorNumber = b.at(168);
  c.tracked = b.spaceObject(172);
  c.trackingMode = static_cast<int16_t>(b.at(176));
  c.trackingWord = b.at(180);
  c.trackingStart = b.at(184);
  c.scannerLastSeen = b.spaceObject(188);
  c.scannerBlinks = static_cast<int16_t>(b.at(192));
  c.scannerNextBlink = b.at(196);
  c.hitShakeEnd = b.at(200);
  c.hitShakeLevel = b.at(204);
  c.secondShakeEnd = b.at(208);
  c.radarMode = b.at(216);
  c.radarRange = b.at(220);
  c.secondRange = b.at(224);
  c.inLaserRange = b.at(228);
  c.shieldLow = b.at(232);
  c.laserLow = b.at(236);
  c.overSpeedStart = b.at(240);
  c.missileSubtype = static_cast<int16_t>(b.at(244));
  c.missileWord = static_cast<int16_t>(b.at(248));
  c.missileInt = b.at(252);
  c.missileValue = b.at(256);
  c.fieldOfView = b.at(260);
  c.zoom = b.at(268);
  c.zoomStart = b.at(272);
  c.zoomTarget = b.at(276);
  c.zoomStartTime = b.at(280);
  c.zoomFlags = static_cast<uint32_t>(b.at(284));
  b.slot(288, c.grid.slot);
  c.grid.flag = b.at(304);
  c.bodies.cockpitBodies = b.at(312);
  c.bodies.radarBody = b.at(316);
  c.bodies.displayBody = b.at(320);
  c.bodies.word = b.at(324);
  b.get(328, c.swayAngles);
  c.swayOffset = b.vector(340);
  b.get(352, c.previousRotSpeeds);
  c.previousSpeed = b.at(364);
  c.previousAcceleration = b.at(368);
  c.cockpitCut = b.at(372);
  for (int i = 0; i < kSixBodies; ++i) {
    HudSlot* s = c.six.order[static_cast<size_t>(i)];
    b.slot(376 + i * 16, s != nullptr ? *s : c.six.slots[static_cast<size_t>(i)]);
  }
  c.six.words[0] = b.at(472);
  b.slot(480, c.cameraMessage.slot);
  c.cameraMessage.shown = b.at(496);
  b.slots(500, c.markers.slots);
  c.markers.bodiesOn = b.at(980);
  c.markers.spare = b.at(984);
  c.markers.spinnerAngle = b.at(988);
  c.markers.rangeAngle = b.at(992);
  c.markers.pulse = b.at(996);
  c.markers.warningStart = b.at(1000);
  c.markers.landingStart = b.at(1004);
  b.slots(1008, c.guideArrows.slots);
  c.guideArrows.flag = b.at(1072);
  b.slots(1076, c.messagePanel.slots);
  c.messagePanel.startTime = b.at(1124);
  c.messagePanel.duration = b.at(1128);
  c.messagePanel.state = b.at(1132);
  b.slots(1136, c.navMapPanel.slots);
  c.navMapPanel.startTime = b.at(1184);
  c.navMapPanel.state = b.at(1188);
  return true;
}

bool ReadBodyList(CockpitManager& m, Cockpit& c, int32_t count, ByteReader& in) {
  if (count < 0 || count > kMaxSavedCockpitBodies ||
      !in.countFits(static_cast<uint64_t>(count), 4, "cockpit-body entries"))
    return Refuse(in, "cockpit-body count");
  if (count == 0) return true;
  c.bodies.slots = new (std::nothrow) HudSlot[static_cast<size_t>(count)];
  if (c.bodies.slots == nullptr) return Refuse(in, "cockpit-body memory");
  c.bodies.count = count;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t present = in.beI32("cockpit-body presence");
    if (present == 0) continue;
    if (present != 1) return Refuse(in, "cockpit-body presence");
    std::array<int32_t, kSlotWords> v{};
    for (int32_t& x : v) x = in.beI32("cockpit-body entry");
    if (!in.ok()) return false;
    BlockReader::ReadSlot(m, v.data(), c.bodies.slots[i]);
  }
  return in.ok();
}

// Every light id must name a light: the cockpit draws with all of them.
bool ReadLights(CockpitManager& m, Cockpit& c, int32_t count, ByteReader& in) {
  if (count < 0 || count > kCockpitLights) return Refuse(in, "cockpit light count");
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = in.beI32("cockpit light");
    if (!in.ok()) return false;
    if (id == 0) continue;
    b3d::B3DInst* light = m.env.b3d != nullptr ? b3d::B3D_FindObject(*m.env.b3d, id) : nullptr;
    if (light == nullptr || (light->flags & b3d::kInstLight) == 0)
      return Refuse(in, "cockpit light");
    Claim(light);
    c.lights[static_cast<size_t>(i)] = light;
    c.lightIds[static_cast<size_t>(i)] = id;
  }
  return true;
}

bool ReadCockpitRecord(CockpitManager& m, Cockpit& c, ByteReader& in) {
  if (!in.tag("ICOC")) return false;
  if (in.beI32("cockpit record length") != kCockpitBlockBytes)
    return Refuse(in, "cockpit record length");
  BlockWords w{};
  for (int32_t& v : w) v = in.beI32("cockpit block");
  if (!in.ok()) return false;
  if (w[W(0)] == 0 || foundation::HashContains(m.cockpits, w[W(0)]))
    return Refuse(in, "cockpit id 0 or used twice");
  if (w[W(20)] < 0 || w[W(20)] > kCockpitLights) return Refuse(in, "cockpit light count");
  if (!ApplyBlock(m, c, w, in)) return false;
  if (!ReadBodyList(m, c, w[W(308)], in)) return false;
  if (!ReadLights(m, c, w[W(20)], in)) return false;
  return in.tag("/ICO");
}

}  // namespace

int INS_SaveChunk(CockpitManager& manager, ByteWriter& out) {
  std::vector<int32_t> keys;
  if (manager.cockpits != nullptr) {
    for (int32_t k = foundation::HashNextKey(manager.cockpits, 0); k != 0;
         k = foundation::HashNextKey(manager.cockpits, k))
      keys.push_back(k);
  }
  out.tag("INS ");
  Put(out, kInsHeaderBytes);
  for (int32_t v : {static_cast<int32_t>(keys.size()), manager.alertLevel,
                    manager.pendingAlertLevel, manager.timeWarp, manager.unitDisplay,
                    manager.activeCockpitId, manager.hudFont, manager.radarFlag,
                    static_cast<int32_t>(manager.hudFlags), manager.crosshair}) {
    Put(out, v);
  }
  for (int32_t k : keys) {
    if (auto* c = static_cast<Cockpit*>(foundation::HashGet(manager.cockpits, k)))
      WriteCockpitRecord(manager, *c, out);
  }
  out.tag("/INS");
  return 1;
}

int INS_LoadChunk(CockpitManager& manager, ByteReader& in) {
  if (!in.tag("INS ")) return 0;
  if (in.beI32("INS header length") != kInsHeaderBytes) {
    in.fail("INS header length");
    return 0;
  }
  std::array<int32_t, kInsHeaderBytes / 4> h{};
  for (int32_t& v : h) v = in.beI32("INS header");
  if (!in.ok()) return 0;
  const int32_t count = h[0];
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kMinCockpitRecordBytes, "cockpits")) {
    in.fail("cockpit count");
    return 0;
  }
  if (manager.cockpits == nullptr) {
    in.fail("cockpit table");
    return 0;
  }
  manager.alertLevel = h[1];
  manager.pendingAlertLevel = h[2];
  manager.timeWarp = h[3];
  manager.unitDisplay = h[4];
  manager.activeCockpitId = h[5];
  // h[6], the HUD font slot of the saving process, names nothing here.
  manager.radarFlag = h[7];
  manager.hudFlags = static_cast<uint32_t>(h[8]);
  manager.crosshair = h[9];
  for (int32_t i = 0; i < count; ++i) {
    Cockpit* c = NewUnlistedCockpit(manager);
    if (c == nullptr) {
      in.fail("cockpit memory");
      return 0;
    }
    if (!ReadCockpitRecord(manager, *c, in)) {
      in.fail("cockpit record");
      FreeUnlistedCockpit(c);
      return 0;
    }
    foundation::HashSet(manager.cockpits, c->id, c);
  }
  return in.tag("/INS") ? 1 : 0;
}

}  // namespace cockpit
