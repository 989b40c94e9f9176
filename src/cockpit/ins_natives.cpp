// The INS_ natives: scripts make cockpits, bind them to scenes, cameras
// and space objects, switch instruments and drive the HUD. Every native
// answers at once; without a manager (a run's "_Init" and "Init") each
// answers its unknown value and changes nothing.

#include <cmath>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "script/value_ops.h"
#include "space/space_engine.h"

namespace cockpit {
namespace {

// The values are the row numbers of the native table, counted from 0 without gaps, and the
// dispatcher gets its index in these terms. A new row in the middle moves all rows after it, so
// the order has to stay in step with the name list.
enum Native : int {
  kCockpitAlloc = 0,
  kCockpitFree,
  kCockpitGetCamera,
  kCockpitEnableCamera,
  kCockpitGetScene,
  kCockpitSetSectorCamera,
  kCockpitSetGalaxyCamera,
  kCockpitSetDustCamera,
  kCockpitGetSectorCamera,
  kCockpitGetGalaxyCamera,
  kCockpitGetDustCamera,
  kCockpitSetSectorSpace,
  kCockpitSetRefObject,
  kCockpitSetCockpitRefObject,
  kCockpitGetRefObject,
  kCockpitGetCockpitRefObject,
  kCockpitSetShading,
  kCockpitSetCameraMessage,
  kCockpitSetNavMap,
  kCockpitDisplayStaticText,
  kCockpitDisplayText,
  kCockpitSetGrid,
  kCockpitGetGrid,
  kCockpitSetRadarMode,
  kCockpitGetRadarMode,
  kCockpitGetRadarRange,
  kCockpitMoveCockpit,
  kCockpitSetCockpitNumber,
  kCockpitGetCockpitNumber,
  kCockpitSetMonitorNumber,
  kCockpitGetMonitorNumber,
  kCockpitDisplayMessage,
  kCockpitDisplayMessageWithDuration,
  kCockpitSetZooming,
  kSetTimeWarpFactor,
  kCockpitDoTracking,
  kCockpitDoEnemyTracking,
  kCockpitIsTracking,
  kCockpitIsEnemyTracking,
  kCockpitSetTracking,
  kCockpitGetTracking,
  kCockpitGetDistanceToObj,
  kCockpitChangeView,
  kCockpitSetViewConnectMode,
  kCockpitLockView,
  kCockpitSetViewPos,
  kCockpitSetViewMode,
  kCockpitEnable2DDraw,
  kCockpitEnableCockpitBody,
  kCockpitEnableRadarBody,
  kCockpitEnableDisplayBody,
  kCockpitEnableTargetBodies,
  kCockpitSetViewCameraOffset,
  kCockpitGetViewCameraOffsetX,
  kCockpitGetViewCameraOffsetY,
  kCockpitGetViewCameraOffsetZ,
  kCockpitGetViewAlpha,
  kCockpitGetViewBeta,
  kCockpitGetViewGamma,
  kCockpitSetCurrentMissile,
  kBuildGalaxyMap,
  kClearGalaxyMap,
  kDrawObjectSymbol,
  kDrawObjectSymbol3D,
  kInitDustScene,
  kUpdateDustScene,
  kSetActiveControlCockpit,
  kSetUnitDisplay,
  kGetUnitDisplay,
  kAutoDoc,
  kDisplayCameraMessage,
  kDrawRadar,
  kSetBayDoorContent,
  kSetBayDoorStatus,
  kSetExternalView,
  kSetHitRappelDelay,
  kSetCrossHair,
  kGetMaxNumCrossHairs,
  kGetCrossHair,
  kGetBodyForCrossHair,
};
// These two checks hold the enum to the header: one row in the middle and the last one. An
// insertion or removal before them stops the build, but two swapped neighbours would not be
// noticed.
static_assert(kCockpitDisplayText == kINSDisplayTextNative);
static_assert(kGetBodyForCrossHair == kINSNativeCount - 1);

constexpr int32_t kFirstCrossHairBody = 10343;
constexpr int32_t kSecondCrossHairRow = 10400;
constexpr uint32_t kDustCameraFlag = 0x8000;
constexpr uint32_t kSymbolBlink = 0x800;
// A shorter radar range from a script is replaced by the default range.
constexpr int32_t kShortestRadarRange = 1000;

// What a native answers when it cannot do its work.
int32_t UnknownValue(int index) {
  // Monitor 0 is a number a cockpit can have, so an unknown one answers -1.
  if (index == kCockpitGetMonitorNumber) return -1;
  // The count is a constant, so it can be told without a manager too.
  if (index == kGetMaxNumCrossHairs) return kCrossHairCount;
  return 0;
}

// Null becomes id 0, and the lookups below take 0 for no object, so an empty answer can be passed
// back in by a script.
int32_t IdOf(const b3d::B3DInst* o) { return o != nullptr ? o->id : 0; }
int32_t IdOf(const space::SpaceObject* o) { return o != nullptr ? o->id : 0; }

space::SpaceObject* ObjectOf(const CockpitManager& m, int32_t id) {
  // Id 0 and a missing space engine both give null before the lookup is made, so callers have one
  // case to check.
  return m.env.space != nullptr && id != 0 ? space::SA_GetObjectByID(*m.env.space, id) : nullptr;
}

// Only cameras can be the cockpit's sector, galaxy or dust camera.
b3d::B3DCamera* CameraOf(const CockpitManager& m, int32_t id) { return FindCamera(m, id); }

b3d::B3DScene* SceneOf(const CockpitManager& m, int32_t id) {
  return m.env.b3d != nullptr && id != 0 ? b3d::B3D_FindScene(*m.env.b3d, id) : nullptr;
}

bool Flag(shell::NativeCall& call, int k) {
  // Goes by the script's own idea of truth instead of an integer, and a missing argument counts as
  // false.
  const script::ScriptValue* v = call.value(k);
  return v != nullptr && script::IsValueTrue(call.heap(), v);
}

// The natives that take no cockpit.
bool ManagerNative(CockpitManager& m, int index, shell::NativeCall& call) {
  auto arg = [&](int k) { return call.integer(k); };
  // Cases that end in break share the answer 0 after the switch, while those with an answer of
  // their own return at once, so a call is never answered twice.
  switch (index) {
    case kCockpitAlloc: {
      Cockpit* c = CockpitAlloc(m);
      // A failed allocation answers 0, the id that no lookup accepts.
      call.returnInt(c != nullptr ? c->id : 0);
      return true;
    }
    case kSetTimeWarpFactor:
      m.timeWarp = arg(0);
      break;
    case kBuildGalaxyMap:
      // The four sector coordinates are cut to 16 bits before the map sees them, so 65,536 arrives
      // as 0. An unknown scene skips the work and still answers 0.
      if (b3d::B3DScene* scene = SceneOf(m, arg(0)))
        BuildGalaxyMap(m, scene, static_cast<int16_t>(arg(1)), static_cast<int16_t>(arg(2)),
                       static_cast<int16_t>(arg(3)), static_cast<int16_t>(arg(4)), arg(5), arg(6),
                       arg(7));
      break;
    case kClearGalaxyMap:
      if (b3d::B3DScene* scene = SceneOf(m, arg(0))) ClearGalaxyMap(m, scene);
      break;
    case kDrawObjectSymbol:
      // The page is checked first, so a wrong id draws nothing.
      if (TexturePageExists(m, arg(0)))
        DrawObjectSymbol(m, arg(0), arg(1), arg(2), static_cast<int16_t>(arg(3)),
                         static_cast<int16_t>(arg(4)),
                         static_cast<uint32_t>(arg(5)) | (arg(6) != 0 ? kSymbolBlink : 0u));
      break;
    case kDrawObjectSymbol3D: {
      space::SpaceObject* o = ObjectOf(m, arg(0));
      // Narrowed once, before the check, so the page that is tested is the same one that is drawn
      // on.
      const int16_t page = static_cast<int16_t>(arg(1));
      if (o != nullptr && TexturePageExists(m, page))
        DrawObjectSymbol3D(m, o, page, static_cast<int16_t>(arg(2)), static_cast<int16_t>(arg(3)),
                           arg(4));
      break;
    }
    case kInitDustScene:
      if (b3d::B3DScene* scene = SceneOf(m, arg(0))) InitDustScene(m, scene);
      break;
    case kUpdateDustScene: {
      b3d::B3DCamera* dust = CameraOf(m, arg(0));
      space::SpaceObject* sector = ObjectOf(m, arg(1));
      b3d::B3DCamera* camera = CameraOf(m, arg(2));
      // All three records must be found; one missing id leaves the dust as it was.
      if (dust != nullptr && sector != nullptr && camera != nullptr)
        UpdateDustScene(m, dust, sector, camera);
      break;
    }
    case kSetActiveControlCockpit:
      // An unknown cockpit stores 0, so the active id names a cockpit that existed at the time of
      // the call or none.
      m.activeCockpitId = FindCockpit(&m, arg(0)) != nullptr ? arg(0) : 0;
      break;
    case kSetUnitDisplay:
      m.unitDisplay = arg(0);
      break;
    case kGetUnitDisplay:
      call.returnInt(m.unitDisplay);
      return true;
    // These rows are known and answer 0, but have no effect.
    case kAutoDoc:
    case kSetHitRappelDelay:
      break;
    case kDrawRadar:
      m.radarFlag = arg(0);
      break;
    case kSetBayDoorContent: {
      BayDoor& door = TheBayDoor();
      door.a = static_cast<int16_t>(arg(0));
      door.b = static_cast<int16_t>(arg(1));
      door.c = arg(2);
      break;
    }
    case kSetBayDoorStatus: {
      // The status is kept even when there is no player object. With one, the same call also sets
      // or clears its kObjectShieldZero flag and leaves its other flags alone.
      TheBayDoor().status = arg(0);
      space::SpaceObject* player = m.env.space != nullptr ? m.env.space->playerObject : nullptr;
      if (player != nullptr) {
        if (arg(0) != 0) {
          player->flags |= space::kObjectShieldZero;
        } else {
          player->flags &= ~space::kObjectShieldZero;
        }
      }
      break;
    }
    case kSetCrossHair:
      m.crosshair = arg(0);
      break;
    case kGetMaxNumCrossHairs:
      call.returnInt(kCrossHairCount);
      return true;
    case kGetCrossHair:
      call.returnInt(m.crosshair);
      return true;
    case kGetBodyForCrossHair:
      call.returnInt(CrossHairBody(arg(0)));
      return true;
    default:
      // The call is left unanswered here, so that the dispatcher can go on and try it as a
      // cockpit's native.
      return false;
  }
  call.returnInt(0);
  return true;
}

// The natives of one cockpit; false for a row without a case of its own
// (the default path: answer 0, change nothing).
bool CockpitNative(CockpitManager& m, Cockpit& c, int index, shell::NativeCall& call,
                   int32_t task) {
  auto arg = [&](int k) { return call.integer(k); };
  int32_t answer = 0;
  // Runs before any case looks at the cockpit, whose fields hold pointers to cameras, scenes and
  // objects that the cases below follow.
  RefreshCockpitRecords(m, c);
  switch (index) {
    case kCockpitFree:
      // The cockpit must not be touched after this line. What follows uses just the local answer.
      CockpitDelete(m, &c);
      break;
    case kCockpitGetCamera:
      answer = IdOf(c.camera);
      break;
    case kCockpitEnableCamera:
      if (m.env.b3d != nullptr && c.camera != nullptr && c.scene != nullptr) {
        // Comparing the camera's scene first keeps it from being added twice, or taken out of a
        // scene it is not in.
        const bool in = c.camera->scene == c.scene;
        if (Flag(call, 1) && !in) b3d::B3D_CameraAddToScene(*m.env.b3d, c.scene, c.camera);
        if (!Flag(call, 1) && in) b3d::B3D_CameraDeleteFromScene(*m.env.b3d, c.scene, c.camera);
      }
      break;
    case kCockpitGetScene:
      answer = c.scene != nullptr ? c.scene->id : 0;
      break;
    case kCockpitSetSectorCamera:
      c.sectorCamera = CameraOf(m, arg(1));
      // The id is kept beside the pointer and taken from the camera found, so an unknown id clears
      // both.
      c.sectorCameraId = IdOf(c.sectorCamera);
      break;
    case kCockpitSetGalaxyCamera:
      c.galaxyCamera = CameraOf(m, arg(1));
      c.galaxyCameraId = IdOf(c.galaxyCamera);
      break;
    case kCockpitSetDustCamera:
      c.dustCamera = CameraOf(m, arg(1));
      c.dustCameraId = IdOf(c.dustCamera);
      if (c.dustCamera != nullptr) c.dustCamera->cameraFlags |= kDustCameraFlag;
      break;
    case kCockpitGetSectorCamera:
      answer = IdOf(c.sectorCamera);
      break;
    case kCockpitGetGalaxyCamera:
      answer = IdOf(c.galaxyCamera);
      break;
    case kCockpitGetDustCamera:
      answer = IdOf(c.dustCamera);
      break;
    case kCockpitSetSectorSpace: {
      space::SpaceObject* o = ObjectOf(m, arg(1));
      // An unknown object leaves the old sector space in place, unlike the reference object below,
      // which an unknown id clears.
      if (o == nullptr) break;
      c.sectorSpace = o;
      // The type check is what makes the cast to a sector valid. The ambient light is copied at
      // this moment, so a later change in the sector needs another call to reach the scene.
      if (o->mainType == space::kMainSector && c.scene != nullptr) {
        const auto* sector = static_cast<const space::SectorObject*>(o);
        for (size_t i = 0; i < 3; ++i) c.scene->ambient[i] = sector->ambient[i];
      }
      break;
    }
    case kCockpitSetRefObject:
      // Id 0 or an unknown id clears the reference, which is how a script removes it.
      c.referenceObject = ObjectOf(m, arg(1));
      break;
    case kCockpitSetCockpitRefObject:
      c.ownShip = ObjectOf(m, arg(1));
      break;
    case kCockpitGetRefObject:
      answer = IdOf(c.referenceObject);
      break;
    case kCockpitGetCockpitRefObject:
      answer = IdOf(c.ownShip);
      break;
    case kCockpitSetShading:
      c.shading = arg(1);
      break;
    case kCockpitSetCameraMessage:
      SetCameraMessage(m, c, call.text(1));
      break;
    case kCockpitSetNavMap:
      OpenNavMap(m, c, arg(1));
      break;
    case kCockpitDisplayStaticText:
      SetStaticText(c, call.text(1));
      break;
    case kCockpitDisplayText:
      // A text that is queued leaves the caller without an answer for now, and one that is not
      // queued notifies it with zero. Both return here, past the common answer at the end. A call
      // without a text releases the queue and answers 0.
      if (const char* text = call.text(1)) {
        // The caller waits until its text has passed through the ticker.
        if (QueueText(m, c, text, call.callerEngine(), task)) {
          call.returnNothing();
        } else {
          call.notifyCallerZero();
        }
        return true;
      }
      ReleaseTextQueue(m, c);
      break;
    case kCockpitSetGrid:
      SetGrid(m, c, Flag(call, 1) ? 1 : 0);
      break;
    case kCockpitGetGrid:
      answer = c.grid.flag;
      break;
    case kCockpitSetRadarMode:
      c.radarMode = arg(1);
      // 999 gives the default range and 1000 is kept. A missing, zero or negative range also falls
      // back, so radarRange stays positive as long as the default is.
      c.radarRange = arg(2) < kShortestRadarRange ? kDefaultRadarRange : arg(2);
      break;
    case kCockpitGetRadarMode:
      answer = c.radarMode;
      break;
    case kCockpitGetRadarRange:
      answer = c.radarRange;
      break;
    case kCockpitMoveCockpit: {
      // Exactly 1 hides the cockpit, radar and display bodies together, and any other value shows
      // them. The separate enabling rows below can then change each one.
      const int32_t shown = arg(1) == 1 ? 0 : 1;
      c.bodies.cockpitBodies = c.bodies.radarBody = c.bodies.displayBody = shown;
      break;
    }
    case kCockpitSetCockpitNumber:
      // Negative cockpit numbers become 0, while the monitor number below is stored as it comes.
      c.cockpitNumber = arg(1) < 0 ? 0 : arg(1);
      break;
    case kCockpitGetCockpitNumber:
      answer = c.cockpitNumber;
      break;
    case kCockpitSetMonitorNumber:
      c.monitorNumber = arg(1);
      break;
    case kCockpitGetMonitorNumber:
      answer = c.monitorNumber;
      break;
    case kCockpitDisplayMessage:
      DisplayMessage(m, c, call.text(1));
      break;
    case kCockpitDisplayMessageWithDuration: {
      const char* text = call.text(1);
      DisplayMessage(m, c, text);
      // Written after the message is displayed, so the duration given here is the one that
      // remains. Without a text it is 0.
      c.messagePanel.duration = text != nullptr ? arg(2) : 0;
      break;
    }
    case kCockpitSetZooming:
      // Changes the request bit alone, so other zoom flags survive.
      if (arg(1) != 0) {
        c.zoomFlags |= kZoomRequest;
      } else {
        c.zoomFlags &= ~kZoomRequest;
      }
      break;
    case kCockpitDoTracking:
      // The modes are plain numbers: 0 is none, 1 plain tracking, 3 a given object and 4 enemy
      // tracking. The two questions below compare with the same 1 and 4, so they must change
      // together.
      SetTracking(m, c, 1, nullptr);
      break;
    case kCockpitDoEnemyTracking:
      SetTracking(m, c, 4, nullptr);
      break;
    case kCockpitIsTracking:
      answer = c.trackingMode == 1 ? 1 : 0;
      break;
    case kCockpitIsEnemyTracking:
      answer = c.trackingMode == 4 ? 1 : 0;
      break;
    case kCockpitSetTracking:
      // Id 0 stops tracking, but an id that finds no object changes nothing, so a stale id does
      // not lose the present target.
      if (arg(1) == 0) {
        SetTracking(m, c, 0, nullptr);
      } else if (space::SpaceObject* o = ObjectOf(m, arg(1))) {
        SetTracking(m, c, 3, o);
      }
      break;
    case kCockpitGetTracking:
      answer = IdOf(c.tracked);
      break;
    case kCockpitGetDistanceToObj: {
      space::SpaceObject* o = ObjectOf(m, arg(1));
      // The distance is measured in the inside view with an own ship; otherwise the answer stays
      // 0, which a script can't tell from a distance of 0.
      if (o == nullptr || o->inst == nullptr || c.ownShip == nullptr || c.viewMode != kViewInside)
        break;
      const foundation::Vector3 from = GetCockpitViewPos(m, c);
      // The subtraction is done in double, because two 32-bit coordinates far apart would overflow
      // an integer. Offsets of 3, 4 and 12 give 13.
      const double dx = static_cast<double>(o->inst->position.x) - from.x;
      const double dy = static_cast<double>(o->inst->position.y) - from.y;
      const double dz = static_cast<double>(o->inst->position.z) - from.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Opposite corners of space can be over 7 billion units apart, so the result is held at the
      // largest 32-bit value. Smaller distances lose their fraction.
      answer = d >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(d);
      break;
    }
    case kCockpitChangeView:
      ChangeCockpitView(c, arg(1), arg(2), arg(3));
      break;
    case kCockpitSetViewConnectMode:
      SetCockpitViewConnectMode(m, c, arg(1));
      break;
    case kCockpitLockView:
      LockCockpitView(c, arg(1));
      break;
    case kCockpitSetViewPos:
      c.viewPos = {arg(1), arg(2), arg(3)};
      break;
    case kCockpitSetViewMode:
      c.viewMode = arg(1);
      break;
    case kCockpitEnable2DDraw:
      c.draw2D = arg(1);
      break;
    case kCockpitEnableCockpitBody:
      // Stored as given, unlike in kCockpitMoveCockpit, which writes 0 or 1 into this field and
      // the next two.
      c.bodies.cockpitBodies = arg(1);
      break;
    case kCockpitEnableRadarBody:
      c.bodies.radarBody = arg(1);
      break;
    case kCockpitEnableDisplayBody:
      c.bodies.displayBody = arg(1);
      break;
    case kCockpitEnableTargetBodies:
      SetTargetBodies(m, c, arg(1));
      break;
    case kCockpitSetViewCameraOffset:
      c.viewCameraOffset = {arg(1), arg(2), arg(3)};
      break;
    case kCockpitGetViewCameraOffsetX:
      answer = c.viewCameraOffset.x;
      break;
    case kCockpitGetViewCameraOffsetY:
      answer = c.viewCameraOffset.y;
      break;
    case kCockpitGetViewCameraOffsetZ:
      answer = c.viewCameraOffset.z;
      break;
    case kCockpitGetViewAlpha:
      answer = c.angles[0];
      break;
    case kCockpitGetViewBeta:
      answer = c.angles[1];
      break;
    case kCockpitGetViewGamma:
      answer = c.angles[2];
      break;
    case kCockpitSetCurrentMissile:
      // The subtype is kept in 16 bits, the value that goes with it in full.
      c.missileSubtype = static_cast<int16_t>(arg(1));
      c.missileValue = arg(2);
      break;
    default:
      // The call is answered even here, and the false tells the dispatcher that no case did the
      // work.
      call.returnInt(0);
      return false;
  }
  call.returnInt(answer);
  return true;
}

}  // namespace

// A name's place in this list is its row number, the index the dispatcher expects.
const char* const* INS_GetNameList() { return kINSNames.data(); }

int32_t CrossHairBody(int32_t index) {
  // Index 0 has a body of its own, 10343, and the rest follow in steps of two: 1 gives 10400, 2
  // gives 10402 and 5 gives 10408. An index outside the range gives 0.
  if (index < 0 || index >= kCrossHairCount) return 0;
  return index == 0 ? kFirstCrossHairBody : kSecondCrossHairRow + 2 * (index - 1);
}

int INS_DispatchRow(CockpitManager* manager, int index, shell::NativeCall& call, int32_t task,
                    bool* served) {
  // Becomes true when a case of the native's own did the work, so a default answer can be told
  // from a real one.
  bool own = false;
  if (manager == nullptr || index < 0 || index >= kINSNativeCount) {
    // UnknownValue is asked just for rows of the table; an index outside it answers 0.
    call.returnInt(index >= 0 && index < kINSNativeCount ? UnknownValue(index) : 0);
  } else if (ManagerNative(*manager, index, call)) {
    own = true;
  } else if (Cockpit* c = FindCockpit(manager, call.integer(0)); c != nullptr) {
    own = CockpitNative(*manager, *c, index, call, task);
  } else {
    // The first argument named no cockpit, so a script that asks a freed cockpit for its monitor
    // gets -1.
    call.returnInt(UnknownValue(index));
  }
  if (served != nullptr) *served = own;
  // The result is 1 on every path, even for an unknown row; only served tells whether the native
  // was carried out.
  return 1;
}

int INS_Dispatch(CockpitManager* manager, int index, shell::NativeCall& call, int32_t task) {
  return INS_DispatchRow(manager, index, call, task, nullptr);
}

void INS_OnIntResult(CockpitManager& manager, script::ScriptHeap& heap, int32_t, int32_t value) {
  // Script functions the cockpit code asks deliver their integer here. The value is in place
  // before resultReady is set, and each new result replaces the last, so an asker has to read its
  // answer before it asks again.
  script::SetValueInt(heap, &manager.result, value);
  manager.resultReady = 1;
}

}  // namespace cockpit
