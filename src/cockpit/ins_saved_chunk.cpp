// The cockpit's chunk of a saved game (layout in cockpit_engine.h). The
// cockpit block is built and read as 298 words at their byte offsets, so
// that each field is converted on its own through the byte-order layer.

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "gfx2d/font.h"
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

// Whether `slot` holds a font in this game. Slots are numbered in the
// order a game opens its fonts, so a saved slot is only taken where it
// names one; drawing with an empty slot would show no text at all.
bool FontOpen(const CockpitManager& m, int32_t slot) {
  const gfx2d::FontContext* fonts = m.env.b3d != nullptr ? m.env.b3d->host.fonts : nullptr;
  return fonts != nullptr && slot >= 0 && slot < gfx2d::kFontSlots &&
         fonts->slots[static_cast<size_t>(slot)] != nullptr;
}

void Put(ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

// The block's plain words, listed once for both directions: `Io` copies
// each member into its word (writing) or back out of it (reading). Ids of
// records and objects, which reading resolves and checks, are done apart.
template <class Io, class C>
void PlainFields(Io& io, C& c) {
  io(0, c.id);
  io(40, c.angles);
  io(52, c.angleSpeeds);
  io(64, c.targetAngles);
  io(76, c.viewMatrix);
  io(112, c.viewLock);
  io(116, c.viewPos);
  io(128, c.viewMode);
  io(132, c.viewCameraOffset);
  io(144, c.connectMode);
  io(148, c.connectStart);
  io(152, c.spare);
  io(156, c.randomAngle);
  io(160, c.viewFlags);
  io(164, c.cockpitNumber);
  io(168, c.monitorNumber);
  io(176, c.trackingMode);
  io(180, c.trackingWord);
  io(184, c.trackingStart);
  io(192, c.scannerBlinks);
  io(196, c.scannerNextBlink);
  io(200, c.hitShakeEnd);
  io(204, c.hitShakeLevel);
  io(208, c.secondShakeEnd);
  io(216, c.radarMode);
  io(220, c.radarRange);
  io(224, c.secondRange);
  io(228, c.inLaserRange);
  io(232, c.shieldLow);
  io(236, c.laserLow);
  io(240, c.overSpeedStart);
  io(244, c.missileSubtype);  // widened with its sign: -1 stays -1
  io(248, c.missileWord);
  io(252, c.missileInt);
  io(256, c.missileValue);
  io(260, c.fieldOfView);
  io(268, c.zoom);
  io(272, c.zoomStart);
  io(276, c.zoomTarget);
  io(280, c.zoomStartTime);
  io(284, c.zoomFlags);
  io(288, c.grid.slot);
  io(304, c.grid.flag);
  io(312, c.bodies.cockpitBodies);
  io(316, c.bodies.radarBody);
  io(320, c.bodies.displayBody);
  io(324, c.bodies.word);
  io(328, c.swayAngles);
  io(340, c.swayOffset);
  io(352, c.previousRotSpeeds);
  io(364, c.previousSpeed);
  io(368, c.previousAcceleration);
  io(372, c.cockpitCut);
  for (size_t i = 0; i < kSixBodies; ++i) {
    auto* ordered = c.six.order[i];
    io(376 + static_cast<int>(i) * 16, ordered != nullptr ? *ordered : c.six.slots[i]);
  }
  io(472, c.six.words[0]);
  io(480, c.cameraMessage.slot);
  io(496, c.cameraMessage.shown);
  io(500, c.markers.slots);
  io(980, c.markers.bodiesOn);
  io(984, c.markers.spare);
  io(988, c.markers.spinnerAngle);
  io(992, c.markers.rangeAngle);
  io(996, c.markers.pulse);
  io(1000, c.markers.warningStart);
  io(1004, c.markers.landingStart);
  io(1008, c.guideArrows.slots);
  io(1072, c.guideArrows.flag);
  io(1076, c.messagePanel.slots);
  io(1124, c.messagePanel.startTime);
  io(1128, c.messagePanel.duration);
  io(1132, c.messagePanel.state);
  io(1136, c.navMapPanel.slots);
  // The navigation map keeps no duration of its own: its start and state.
  io(1184, c.navMapPanel.startTime);
  io(1188, c.navMapPanel.state);
}

// ---- writing ----

struct BlockWriter {
  const CockpitManager& manager;
  BlockWords w{};

  template <class T>
    requires std::is_integral_v<T>
  void operator()(int offset, T v) {
    w[W(offset)] = static_cast<int32_t>(v);
  }
  template <size_t N>
  void operator()(int offset, const std::array<int32_t, N>& values) {
    std::copy(values.begin(), values.end(), &w[W(offset)]);
  }
  void operator()(int offset, const foundation::Vector3& v) { (*this)(offset, std::array{v.x, v.y, v.z}); }
  void operator()(int offset, const foundation::Matrix3& m) { std::copy_n(m.m, 9, &w[W(offset)]); }
  // {shown, instance id, body, word}.
  void operator()(int offset, const HudSlot& s) {
    b3d::B3DInst* inst = HudSlotInst(manager, s);
    (*this)(offset, std::array{s.shown, inst != nullptr ? inst->id : 0, s.body, s.word});
  }
  template <size_t N>
  void operator()(int offset, const std::array<HudSlot, N>& list) {
    for (size_t i = 0; i < N; ++i) (*this)(offset + static_cast<int>(i) * 16, list[i]);
  }
};

BlockWords BlockOf(const CockpitManager& m, const Cockpit& c) {
  BlockWriter b{m};
  PlainFields(b, c);
  b(4, c.scene != nullptr ? c.scene->id : 0);
  b(8, c.camera != nullptr ? c.camera->id : 0);
  b(12, IdOf(c.referenceObject));
  b(16, IdOf(c.ownShip));
  b(20, kCockpitLights);
  b(24, IdOf(c.sectorSpace));
  b(28, c.sectorCamera != nullptr ? c.sectorCamera->id : 0);
  b(32, c.galaxyCamera != nullptr ? c.galaxyCamera->id : 0);
  b(36, c.dustCamera != nullptr ? c.dustCamera->id : 0);
  b(172, IdOf(c.tracked));
  b(188, IdOf(c.scannerLastSeen));
  b(308, c.bodies.slots != nullptr ? c.bodies.count : 0);
  b(476, c.six.words[2]);  // not read back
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

// {shown, instance id, body, word}; the fifth word keeps its constructed
// value. An instance that is not there leaves the slot without one.
void ReadSlot(const CockpitManager& m, const int32_t* v, HudSlot& s) {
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

struct BlockReader {
  CockpitManager& manager;
  const BlockWords& w;

  int32_t at(int offset) const { return w[W(offset)]; }
  template <class T>
    requires std::is_integral_v<T>
  void operator()(int offset, T& v) const {
    v = static_cast<T>(at(offset));
  }
  template <size_t N>
  void operator()(int offset, std::array<int32_t, N>& values) const {
    std::copy_n(&w[W(offset)], N, values.begin());
  }
  void operator()(int offset, foundation::Vector3& v) const {
    v = {at(offset), at(offset + 4), at(offset + 8)};
  }
  void operator()(int offset, foundation::Matrix3& m) const { std::copy_n(&w[W(offset)], 9, m.m); }
  void operator()(int offset, HudSlot& s) const { ReadSlot(manager, &w[W(offset)], s); }
  template <size_t N>
  void operator()(int offset, std::array<HudSlot, N>& list) const {
    for (size_t i = 0; i < N; ++i) (*this)(offset + static_cast<int>(i) * 16, list[i]);
  }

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
};

// Everything of the block but the cockpit-body list; false when the
// cockpit's scene or camera id names no such record.
bool ApplyBlock(CockpitManager& m, Cockpit& c, const BlockWords& w, ByteReader& in) {
  const BlockReader b{m, w};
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
  c.tracked = b.spaceObject(172);
  c.scannerLastSeen = b.spaceObject(188);
  PlainFields(b, c);
  return true;
}

bool ReadBodyList(CockpitManager& m, Cockpit& c, int32_t count, ByteReader& in) {
  // As many as the cockpit's cut has paths, which its file alone bounds:
  // the rest of the stream must hold a word for each.
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), 4, "cockpit-body entries"))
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
    ReadSlot(m, v.data(), c.bodies.slots[i]);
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
  if (FontOpen(manager, h[6])) manager.hudFont = h[6];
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
