// SA_ natives of sectors and camera objects, the object tree (moves into
// containers and space, searches over children, freeing and killing),
// cuts and bodies, and the configuration's timer word.

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/text3d.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/fixed_math.h"
#include "space/natives/sa_native_support.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/space_objects.h"

namespace space::natives {
namespace {

using shell::NativeCall;

SectorObject* Sector(const SAState& s, const NativeCall& c) {
  return static_cast<SectorObject*>(ObjOf(s, c, 0, kMainSector));
}
CameraExt* Camera(const SAState& s, const NativeCall& c) {
  return ExtAs<CameraExt>(ObjOf(s, c, 0, kMainCamera));
}
b3d::B3DScene* Scene(const SAState& s, int32_t id) {
  return s.b3d != nullptr ? b3d::B3D_FindScene(*s.b3d, id) : nullptr;
}
int32_t SceneId(const b3d::B3DScene* scene) { return scene != nullptr ? scene->id : 0; }

// The galaxy and dust scenes change only to a scene that exists.
template <b3d::B3DScene* SectorObject::*Member>
void SetScene(SAState& s, NativeCall& c) {
  SectorObject* sector = Sector(s, c);
  b3d::B3DScene* scene = Scene(s, c.integer(1));
  if (sector != nullptr && scene != nullptr) sector->*Member = scene;
  c.returnInt(0);
}

template <b3d::B3DScene* SectorObject::*Member>
void GetScene(SAState& s, NativeCall& c) {
  SectorObject* sector = Sector(s, c);
  c.returnInt(sector != nullptr ? SceneId(sector->*Member) : 0);
}

// The optional "after" object: only with the full argument count and a
// true argument.
SpaceObject* After(const SAState& s, const NativeCall& c, int k) {
  return c.count() > k && c.integer(k) != 0 ? Obj(s, c, k) : nullptr;
}

int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }

void FindTypeInContainer(SAState& s, NativeCall& c) {
  c.returnInt(IdOf(SA_FindChildByMainType(Obj(s, c, 0), After(s, c, 2), c.integer(1))));
}

void FindSubTypeInContainer(SAState& s, NativeCall& c) {
  c.returnInt(
      IdOf(SA_FindChildByType(Obj(s, c, 0), After(s, c, 3), c.integer(1), c.integer(2))));
}

void FindByPathSerial(SAState& s, NativeCall& c) {
  c.returnInt(IdOf(SA_FindChildByPathSerial(Obj(s, c, 0), After(s, c, 2), c.integer(1))));
}

void FindByPathBody(SAState& s, NativeCall& c) {
  c.returnInt(IdOf(SA_FindChildByPathBody(s, Obj(s, c, 0), After(s, c, 2), c.integer(1))));
}

void FindByPathClass(SAState& s, NativeCall& c) {
  c.returnInt(IdOf(SA_FindChildByPathClass(Obj(s, c, 0), After(s, c, 2), c.integer(1))));
}

// Only a sector takes an object into its space (the worker refuses the
// rest); the native answers 0 either way.
void StartObjectInSpace(SAState& s, NativeCall& c) {
  SA_PutIntoSector(s, Obj(s, c, 0), Obj(s, c, 1));
  c.returnInt(0);
}

void MoveObjectIntoContainer(SAState& s, NativeCall& c) {
  c.returnInt(SA_MoveIntoContainer(s, Obj(s, c, 0), Obj(s, c, 1)));
}

void MoveLaserIntoContainer(SAState& s, NativeCall& c) {
  SpaceObject* laser = Obj(s, c, 0);
  const int32_t moved = SA_MoveIntoContainer(s, laser, Obj(s, c, 1));
  if (auto* ext = ExtAs<LaserExt>(laser)) ext->position = static_cast<int16_t>(c.integer(2));
  c.returnInt(moved);
}

// While the sectors are stepped (a script called from the step) the
// object is only marked dead; the purge after the step frees it.
void FreeObject(SAState& s, NativeCall& c) {
  SA_FreeObject(s, Obj(s, c, 0));
  c.returnInt(0);
}

void KillObject(SAState& s, NativeCall& c) {
  SpaceObject* killer = c.integer(2) != 0 ? Obj(s, c, 2) : nullptr;
  SA_KillObjectByCause(s, Obj(s, c, 0), static_cast<int16_t>(c.integer(1)), killer);
  c.returnInt(0);
}

// The cut is fetched (loaded when needed) and placed by the argument
// count: (cut), (cut, object), (cut, x, y, z, a, b, c) or
// (cut, object, x, y, z, a, b, c). A missing object leaves the cut loaded
// but not placed.
void LoadCutScene(SAState& s, NativeCall& c) {
  const int n = c.count();
  if (s.b3d == nullptr || (n != 1 && n != 2 && n != 7 && n != 8)) return c.returnInt(0);
  b3d::J3DCut* cut = b3d::J3D_GetCut(*s.b3d, c.integer(0));
  if (cut == nullptr) return c.returnInt(0);
  SpaceObject* o = n == 2 || n == 8 ? Obj(s, c, 1) : nullptr;
  if ((n == 2 || n == 8) && (o == nullptr || o->inst == nullptr)) return c.returnInt(0);
  if (n == 2) {
    b3d::B3D_CutSetPos(*cut, o->inst->position);
    b3d::B3D_CutSetRot(*cut, o->inst->rotation);
  } else if (n == 7 || n == 8) {
    const int k = n == 8 ? 2 : 1;
    foundation::Matrix3 rot;
    foundation::MatrixFromAngles(rot, c.integer(k + 3), c.integer(k + 4), c.integer(k + 5));
    foundation::Vector3 pos{c.integer(k), c.integer(k + 1), c.integer(k + 2)};
    if (n == 8) {
      foundation::Vector3 turned;
      foundation::VectorMulMatrix(o->inst->rotation, pos, turned);
      const foundation::Vector3& p = o->inst->position;
      pos = {Sat32(int64_t{p.x} + turned.x), Sat32(int64_t{p.y} + turned.y),
             Sat32(int64_t{p.z} + turned.z)};
      foundation::Matrix3 both;
      foundation::MatrixMultiply(rot, o->inst->rotation, both);
      rot = both;
    }
    b3d::B3D_CutSetPos(*cut, pos);
    b3d::B3D_CutSetRot(*cut, rot);
  }
  c.returnInt(1);
}

void FreeCutScene(SAState& s, NativeCall& c) {
  if (s.b3d != nullptr) {
    if (b3d::J3DCut* cut = b3d::B3D_FindCut(*s.b3d, c.integer(0))) b3d::J3D_FreeCut(*s.b3d, cut);
  }
  c.returnInt(0);
}

void AllocTextInst(SAState& s, NativeCall& c) {
  if (s.b3d == nullptr) return c.returnInt(0);
  b3d::B3DInst* anchor = b3d::B3D_CreateTextInst(*s.b3d, c.text(0), b3d::BuiltinGlyphTable(),
                                                 static_cast<uint32_t>(c.integer(1)));
  c.returnInt(anchor != nullptr ? anchor->id : 0);
}

int32_t PackType(int32_t main, int32_t sub) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(main)) << 16) |
         static_cast<int16_t>(sub);
}

void TypeFromBody(SAState& s, NativeCall& c) {
  int32_t main = 0, sub = 0;
  c.returnInt(SA_FindTypeByBody(s.types, c.integer(0), &main, &sub) ? PackType(main, sub) : 0);
}

void TypeFromCut(SAState& s, NativeCall& c) {
  int32_t main = 0, sub = 0;
  c.returnInt(SA_FindTypeByCut(s.types, c.integer(0), &main, &sub) ? PackType(main, sub) : 0);
}

// Only argument 0 names the timer word; any other answers 0 rather than
// leaving the task waiting for an answer that never comes.
void GetTimer(SAState&, NativeCall& c) {
  const foundation::GeneralConfig* config = foundation::Config();
  c.returnInt(c.integer(0) == 0 && config != nullptr ? config->timerWord : 0);
}

// Bodies not asked for in a while are freed between the release and the
// rebuild of every instance's render data; the objects then make their
// collision models and body sounds again (their bodies' were freed). The
// time the pass took is not counted as the next frame's.
void FreeAllBodies(SAState& s, NativeCall& c) {
  if (s.b3d != nullptr) {
    b3d::B3D_DisableAllObjects3D(*s.b3d);
    b3d::B3D_AgeBodyCache(*s.b3d);
    b3d::B3D_EnableAllObjects3D(*s.b3d);
  }
  using foundation::ListHead;
  for (foundation::ListNode* n = s.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    SA_SetupCollisionModels(s, *ObjectOfNode(n));
  for (foundation::ListNode* n = s.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    SA_SetObjectBodySounds(s, *ObjectOfNode(n));
  if (s.clock != nullptr) foundation::ClockFrameDelta(*s.clock);
  c.returnInt(0);
}

const Binding kBindings[] = {
    {"SA_FreeAllBodies", FreeAllBodies},
    {"SA_SetSpaceGalaxyScene", SetScene<&SectorObject::galaxyScene>},
    {"SA_SetSpaceDustScene", SetScene<&SectorObject::dustScene>},
    {"SA_GetSpaceScene", GetScene<&SectorObject::spaceScene>},
    {"SA_GetSpaceGalaxyScene", GetScene<&SectorObject::galaxyScene>},
    {"SA_GetSpaceDustScene", GetScene<&SectorObject::dustScene>},
    {"SA_SetSpaceFlags",
     [](SAState& s, NativeCall& c) {
       SectorObject* sector = Sector(s, c);
       if (sector != nullptr) sector->spaceFlags = static_cast<uint32_t>(c.integer(1));
       c.returnInt(sector != nullptr ? c.integer(1) : 0);
     }},
    {"SA_GetSpaceFlags",
     [](SAState& s, NativeCall& c) {
       SectorObject* sector = Sector(s, c);
       c.returnInt(sector != nullptr ? static_cast<int32_t>(sector->spaceFlags) : 0);
     }},
    {"SA_SetDesiredDistance",
     [](SAState& s, NativeCall& c) {
       if (CameraExt* camera = Camera(s, c)) camera->distance = c.integer(1);
       c.returnInt(0);
     }},
    {"SA_GetDesiredDistance",
     [](SAState& s, NativeCall& c) {
       CameraExt* camera = Camera(s, c);
       c.returnInt(camera != nullptr ? camera->distance : 0);
     }},
    {"SA_SetCameraConnectMode",
     [](SAState& s, NativeCall& c) {
       if (CameraExt* camera = Camera(s, c)) camera->connectMode = c.integer(1);
       c.returnInt(0);
     }},
    {"SA_SetCameraB3DCamera",
     [](SAState& s, NativeCall& c) {
       if (CameraExt* camera = Camera(s, c))
         camera->camera = s.b3d != nullptr ? b3d::B3D_FindObject(*s.b3d, c.integer(1)) : nullptr;
       c.returnInt(0);
     }},
    {"SA_FindObjectTypeInContainer", FindTypeInContainer},
    {"SA_FindObjectSubTypeInContainer", FindSubTypeInContainer},
    {"SA_FindObjectByPathSerial", FindByPathSerial},
    {"SA_FindObjectByPathBody", FindByPathBody},
    {"SA_FindObjectByPathClass", FindByPathClass},
    {"SA_StartObjectInSpace", StartObjectInSpace},
    {"SA_MoveObjectIntoContainer", MoveObjectIntoContainer},
    {"SA_MoveLaserIntoContainer", MoveLaserIntoContainer},
    {"SA_FreeObject", FreeObject},
    {"SA_KillObject", KillObject},
    {"SA_LoadCutScene", LoadCutScene},
    {"SA_FreeCutScene", FreeCutScene},
    {"SA_SetTakeReplaceBody",
     [](SAState& s, NativeCall& c) {
       s.takeReplaceBody = c.integer(0);
       c.returnInt(0);
     }},
    {"SA_AllocTextInst", AllocTextInst},
    {"SA_ObjectTypeFromBody", TypeFromBody},
    {"SA_ObjectTypeFromCut", TypeFromCut},
    {"SA_GetTimer", GetTimer},
};

}  // namespace

std::span<const Binding> WorldBindings() { return kBindings; }

}  // namespace space::natives
