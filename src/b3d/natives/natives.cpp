/*
 * Serves the 3D engine's script natives: a row number and a call come in, and one switch turns the
 * arguments into engine work and an answer. Scripts handle objects and scenes as integer ids,
 * which a per-call context looks up and turns into null when the id is unknown or of the wrong
 * kind. Rows therefore mostly do nothing and answer 0 on a bad id. Rows for cuts, jobs and takes
 * go through a table of optional workers, and those for cuts fall back on the engine's own when a
 * worker is absent. Flag words that scripts may write are masked where the engine relies on some
 * of their bits.
 */
#include "b3d/natives/natives.h"

#include <algorithm>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/natives/stand_in.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/text3d.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/texture_page.h"
#include "foundation/memory.h"
#include "gfx2d/font.h"
#include "script/array.h"
#include "script/value_ops.h"

namespace b3d {
namespace {

using shell::NativeCall;

// The bits of an object's flag word that say what the record is and what
// the back end holds for it: a camera bit on an instance record would have
// the engine read a camera beyond the record, and a kind or device-data bit
// that no longer matches what was made frees the wrong device data or
// none. Scripts may not change them.
constexpr uint32_t kEngineObjectBits = kInstCamera | kInstLight | kInstDeviceData;
// Scene bits that follow device data the engine made: a scene marked
// enabled without its device data would be drawn without buffers, and one
// marked disabled with them would keep them across a display reset.
constexpr uint32_t kEngineSceneBits = kSceneEnabled | kSceneParticleBatch;
// A bit of the camera's flag word, which kCameraSetFlags replaces whole. A script can therefore
// switch fog there as well, while the stored colour and distances stay.
constexpr uint32_t kCameraFogOn = 0x10000;

// A name's place in this list is its row number, so a name inserted or moved shifts the rows
// behind it.
enum Native : int {
  kInstAlloc, kLightAlloc, kInstFree, kInstSetBody, kLightFree, kCameraAlloc, kCameraFree,
  kSceneAlloc, kSceneClear, kSceneFree, kSceneEnable, kSceneDisable, kInstAddToScene,
  kInstDeleteFromScene, kLightAddToScene, kLightDeleteFromScene, kCameraAddToScene,
  kCameraDeleteFromScene, kInstAddToInst, kSetEngineFlags, kClearEngineFlags, kGetEngineFlags,
  kInstSetPos, kInstSetRot, kInstCopyRot, kLightSetColor, kLightSetRange, kLightSetParameters,
  kLightSetAttenuation, kSceneGetCamera, kInstSetSize, kInstSetScale, kInstSetOverrideEffect,
  kInstSetOverrideEffectPar, kInstSetAlphaOverride, kInstSetInvis, kInstSetSizeUsed,
  kInstGetFlags, kInstGetFlags2, kInstSetFlags, kInstSetFlags2, kInstFindByBodyID, kInstFind,
  kSceneSetViewPort, kSceneSetFlags, kSceneGetFlags, kFreeAllBodies, kCameraSetViewPort,
  kCameraGetFlags, kCameraSetFlags, kCameraSetPri, kCameraSetFocus, kCameraGetFocus,
  kCameraSetBackgroundColor, kCameraSetAspectRatio, kCameraSetAspect, kCameraSetFog,
  kCameraSetCausticAnim, kSceneSetSystemScale, kInstSetName, kInstMakeRapidBox, kInstGetSize,
  kInstGetTotalSize, kInstGetBody, kInstGetPos, kFindBody, kMemStatistics, kInitRecording,
  kExitRecording, kInitReplay, kExitReplay, kSetFlags, kGetFlags, kTexRectFill, kTexTextBlock,
  kTexNearestPen, kTexTextWidth, kTexTextBlockHeight, kTexSetTextBGColor, kTexGetTextArray,
  kTexGetWidth, kTexGetHeight, kSceneSetName, kTexLine, kTexBltBlock, kTexBltBlockMask,
  kOpenFont, kDisableAllObjects3D, kEnableAllObjects3D, kScreenGetAspectX, kScreenGetAspectY,
  kScreenGetBorderX, kScreenGetBorderY, kSetFadeValue, kTexCircle, kTexCircleFill,
  kSetShadowAlpha, kInstGetChildren, kGetNumPaths, kGetPathBody, kGetPathSerial, kGetPathFather,
  kGetPathFlags, kGetPathName, kJobStart, kJobStartS, kJobStop, kJobGetRemainingTime, kPathFind,
  kLoadCut, kFreeCut, kSetCutPos, kTakeAlloc, kTakeStart, kTakeStop, kTakeFree,
};
// Catches a name added or dropped, but not two that have changed places.
static_assert(kTakeFree + 1 == kB3DNativeCount);

// Lives for one call and holds no objects itself. Each getter looks its id up afresh, so a row
// that keeps a pointer must not use it after a call that may free the object.
struct Context {
  B3DEngine& engine;
  NativeCall& call;
  int32_t taskId;
  bool served = true;  // false once the row took the default path

  int32_t arg(int k) const { return call.integer(k); }
  // The same integer read as a bit pattern, so -1 stands for all 32 bits set.
  uint32_t bits(int k) const { return static_cast<uint32_t>(call.integer(k)); }

  // Any object: instance, light or camera.
  B3DInst* object(int k) const { return B3D_FindObject(engine, arg(k)); }
  // An instance or light, never a camera.
  B3DInst* inst(int k) const {
    // Instances, lights and cameras share one id space, so the kind has to be read from the flags
    // and not from the id.
    B3DInst* o = object(k);
    return o != nullptr && (o->flags & kInstCamera) == 0 ? o : nullptr;
  }
  B3DInst* light(int k) const {
    // Built on inst(), so a camera is refused here whatever its other flag bits say.
    B3DInst* o = inst(k);
    return o != nullptr && (o->flags & kInstLight) != 0 ? o : nullptr;
  }
  // An instance's or light's id gives null, which keeps camera fields from being read beyond a
  // smaller record.
  B3DCamera* camera(int k) const { return AsCamera(object(k)); }
  // A script's scene; the engine's lens-flare scene is not one.
  B3DScene* scene(int k) const {
    // Hiding the flare scene here covers the rows that take a scene, as they fetch it through this
    // getter.
    B3DScene* s = B3D_FindScene(engine, arg(k));
    return s != engine.flareScene ? s : nullptr;
  }

  void answer(int32_t n) { call.returnInt(n); }
};

// The backend holds its own copy of a light, so a changed record has no effect there until it is
// sent. Without device data there is nothing to refresh.
void ResendLight(B3DEngine& engine, B3DInst& light) {
  if (light.deviceData != nullptr) engine.backend->updateLight(engine, light);
}

void SetLightColour(B3DEngine& engine, B3DInst& light, int32_t r, int32_t g, int32_t b) {
  // One component above 255 makes all three count as wide values, of which bits 8 to 15 are used.
  // So 255, 128, 0 stay as they are, 65280, 32768, 0 give the same colour, and a 200 beside a wide
  // value becomes 0.
  const bool small = r <= 255 && g <= 255 && b <= 255;
  const int32_t values[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    const int32_t v = small ? values[i] : (values[i] >> 8) & 0xFF;
    light.lightColour[i] = static_cast<int16_t>(v);
  }
  ResendLight(engine, light);
}

void SetLightParameters(B3DEngine& engine, B3DInst& light, int32_t type) {
  // The range check guards the index into the type table. An unknown type changes no flag, yet the
  // light is still sent again.
  if (type >= 0 && type < kLightTypeCount) {
    const LightType& t = engine.lightTypes[static_cast<size_t>(type)];
    // The kind adds its own flag to the word and clears none of the others.
    switch (t.kind) {
      case 1:
        light.flags |= 0x800000;
        break;
      case 2:
        light.flags |= kInstPointLight;
        break;
      case 3:
        light.flags |= kInstSpotLight;
        break;
      default:
        break;
    }
    // A positive second value both switches shadows on and sets their range. It is stored as raw
    // fixed point, without conversion.
    if (t.values[1] > 0) {
      light.flags |= kInstShadows;
      light.shadowRange = foundation::Fixed::Raw(t.values[1]);
    }
    if (t.values[0] > 0) light.flags |= 0x80000;
  }
  ResendLight(engine, light);
}

// The viewport arguments (left, right, top, bottom) from `first` on.
void SetViewport(const Context& c, B3DCamera* camera, int first) {
  if (camera == nullptr) return;
  // The arguments come as left, right, top, bottom but are stored as top, bottom, left, right: 0,
  // 640, 0, 480 become {0, 480, 0, 640}.
  camera->viewport[2] = c.arg(first);
  camera->viewport[3] = c.arg(first + 1);
  camera->viewport[0] = c.arg(first + 2);
  camera->viewport[1] = c.arg(first + 3);
}

B3DCamera* FirstCamera(B3DScene* scene) {
  // An empty list has only its end node at the head, which must not be cast to a camera.
  if (scene == nullptr || scene->cameras.empty()) return nullptr;
  return reinterpret_cast<B3DCamera*>(scene->cameras.head());
}

// The optional object argument of the two finders: present and true, the
// object it names (null with `named` false when it names none).
bool OptionalObject(const Context& c, int k, B3DInst** out) {
  *out = nullptr;
  const script::ScriptValue* v = c.call.value(k);
  // The argument counts only as the last one given, so for k = 1 the call must have exactly two.
  // If it is absent or false, the search starts from the beginning.
  if (c.call.count() != k + 1 || v == nullptr || !script::IsValueTrue(c.call.heap(), v))
    return true;
  *out = c.object(k);
  return *out != nullptr;
}

// Steps through a scene one call at a time: with the scene alone it gives the first instance, and
// with the previous answer as second argument the one after it. An answer of 0 ends the walk, and
// passing that 0 back starts again.
int32_t InstFind(const Context& c) {
  B3DScene* scene = c.scene(0);
  if (scene == nullptr) return 0;
  B3DInst* after = nullptr;
  // A named object that no longer exists gives 0. Starting over from the first instance would make
  // a script's loop run on without end.
  if (!OptionalObject(c, 1, &after)) return 0;
  // The object after the named one in whatever list holds it: a child's
  // next sibling, a camera's next camera.
  foundation::ListNode* next = after != nullptr ? after->link.next : scene->instances.head();
  // The list's end node is not an object, so it has to be caught before the cast.
  if (foundation::ListHead::isEnd(next)) return 0;
  return reinterpret_cast<B3DInst*>(next)->id;
}

int32_t InstFindByBody(const Context& c) {
  B3DScene* scene = c.scene(0);
  if (scene == nullptr) return 0;
  B3DInst* after = nullptr;
  if (!OptionalObject(c, 2, &after)) return 0;
  // Takes the same optional object as InstFind, one argument later, since the body id comes
  // between.
  B3DInst* found = B3D_InstFindByBodyID(scene, c.arg(1), after);
  return found != nullptr ? found->id : 0;
}

void ReturnIntArray(NativeCall& call, const int32_t* values, int32_t n) {
  script::ScriptHeap& heap = call.heap();
  script::ScriptValue array = script::MakeInt(0);
  // The array gets its full size here, so callers must know the number of values beforehand.
  script::NewArray(heap, &array, n);
  for (int32_t i = 0; i < n; ++i) script::ArraySetInt(heap, &array, i, values[i]);
  call.returnValue(array);
}

void InstGetChildren(Context& c) {
  B3DInst* o = c.object(0);
  // A childless object answers the integer 0 and not an empty array, so scripts must test the
  // answer before indexing it.
  if (o == nullptr || o->children.empty()) return c.answer(0);
  std::vector<int32_t> ids;
  // Direct children only, in list order. Collecting them first gives the count that the array is
  // made with.
  for (foundation::ListNode* n = o->children.head(); !foundation::ListHead::isEnd(n); n = n->next)
    ids.push_back(reinterpret_cast<B3DInst*>(n)->id);
  ReturnIntArray(c.call, ids.data(), static_cast<int32_t>(ids.size()));
}

// The selector is a pair: half of it picks bodies, objects or cuts, and its parity picks the
// present amount or the peak. Selector 3 gives counter 1 and odd, which is the objects' peak.
int32_t MemStatistics(const B3DEngine& e, int32_t selector) {
  const MemoryCounter* counters[3] = {&e.bodyMemory, &e.objectMemory, &e.cutMemory};
  // Must come before the division: -1 / 2 is 0 and would pass for the first counter, while 6 / 2
  // would read beyond the third.
  if (selector < 0 || selector > 5) return 0;
  const MemoryCounter& m = *counters[selector / 2];
  return selector % 2 == 0 ? m.now : m.peak;
}

int32_t ScreenValue(const B3DEngine& e, int which) {
  int32_t values[4] = {};
  // The host fills all four values at once and one is picked. No host function, or one that
  // reports failure, gives 0.
  if (e.host.screenValues == nullptr || !e.host.screenValues(e.host.user, values)) return 0;
  return values[which];
}

void CameraSetFog(const Context& c, B3DCamera* camera) {
  if (camera == nullptr) return;
  if (c.arg(1) != 0) {
    // Packs the three components into one number: 1, 2, 3 give 65536 + 512 + 3 = 66051. Unsigned
    // arithmetic lets negative arguments wrap without overflow.
    const int32_t colour = static_cast<int32_t>(
        static_cast<uint32_t>(c.arg(2)) * 65536u + static_cast<uint32_t>(c.arg(3)) * 256u +
        static_cast<uint32_t>(c.arg(4)));
    camera->fogColour = colour;
    camera->fogStart = foundation::Units(c.arg(5));
    camera->fogEnd = foundation::Units(c.arg(6));
    // A negative colour stands for no fog even when fog was asked for. Components of -1, -1, -1
    // pack to a value with its top bit set and so end up here as off.
    if (colour >= 0) {
      camera->cameraFlags |= kCameraFogOn;
    } else {
      camera->cameraFlags &= ~kCameraFogOn;
    }
  } else {
    // Switching off also resets the colour to -1 and both distances to zero, so nothing of the
    // earlier fog is left to be taken up again.
    camera->cameraFlags &= ~kCameraFogOn;
    camera->fogColour = -1;
    camera->fogStart = camera->fogEnd = foundation::Units(0);
  }
}

void SetName(char*& name, const char* text) {
  // An argument that is no text leaves the old name in place.
  if (text == nullptr) return;
  // The result has to be stored back, as the name may now lie at another address. That is why the
  // pointer is passed by reference.
  name = foundation::ReplaceString(name, text);
}

// --- Cuts, jobs and takes -------------------------------------------------

const CutWorkers* Workers(const B3DEngine& e) { return e.cutWorkers; }

// The cut engine's own cuts unless the workers bring theirs.
int32_t PathCount(B3DEngine& e, int32_t cut, bool load) {
  // -1 means that the cut is not there, while 0 is a loaded cut without paths. With `load` false
  // the engine's cuts are only looked up, so asking does not bring one into memory.
  const CutWorkers* w = Workers(e);
  if (w != nullptr && w->pathCount != nullptr) return w->pathCount(e, cut, load);
  const J3DCut* c = load ? J3D_GetCut(e, cut) : B3D_FindCut(e, cut);
  return c != nullptr ? c->pathCount : -1;
}

bool Path(B3DEngine& e, int32_t cut, int32_t index, CutPathInfo* out) {
  // Asking for the count also loads the cut, so a plain lookup is enough further down.
  if (index < 0 || index >= PathCount(e, cut, true)) return false;
  const CutWorkers* w = Workers(e);
  if (w != nullptr && w->path != nullptr) return w->path(e, cut, index, out);
  const J3DCut* c = B3D_FindCut(e, cut);
  if (c == nullptr || c->paths == nullptr) return false;
  // The name handed out still belongs to the cut, so it must be used before the cut can be freed.
  const J3DPath& p = c->paths[index];
  *out = CutPathInfo{p.bodyId, p.serial, p.father, p.flags, p.name};
  return true;
}

void FreeCut(B3DEngine& e, int32_t cut) {
  const CutWorkers* w = Workers(e);
  if (w != nullptr && w->freeCut != nullptr) {
    // Tested without loading, so that a cut is not read in merely to be freed.
    if (PathCount(e, cut, false) >= 0) w->freeCut(e, cut);
    return;
  }
  if (J3DCut* c = B3D_FindCut(e, cut)) J3D_FreeCut(e, c);
}

void SetCutPos(B3DEngine& e, int32_t cut, int32_t x, int32_t y, int32_t z) {
  const CutWorkers* w = Workers(e);
  if (w != nullptr && w->setCutPos != nullptr) {
    // Only a loaded cut is moved. A position given for one that is not loaded is dropped and not
    // kept for later.
    if (PathCount(e, cut, false) >= 0) w->setCutPos(e, cut, x, y, z);
    return;
  }
  if (J3DCut* c = B3D_FindCut(e, cut)) B3D_CutSetPos(*c, foundation::Vector3{x, y, z});
}

// The last path (searching from the last) whose body id, or serial number,
// is `key`; -1 when none.
int32_t FindPath(B3DEngine& e, int32_t cut, int32_t key, bool bySerial) {
  // A missing cut has count -1, so the loop starts at -2 and does not run. Going backwards makes
  // the highest index win among equal keys.
  for (int32_t i = PathCount(e, cut, true) - 1; i >= 0; --i) {
    CutPathInfo info;
    if (!Path(e, cut, i, &info)) continue;
    if ((bySerial ? info.serial : info.body) == key) return i;
  }
  return -1;
}

void JobStart(Context& c, bool bySerial) {
  B3DEngine& e = c.engine;
  B3DInst* object = c.object(0);
  const CutWorkers* w = Workers(e);
  // The engine has no fallback for jobs here: without a worker the start fails and the object
  // stays as it was.
  if (object == nullptr || w == nullptr || w->jobStart == nullptr) return c.answer(0);
  const int32_t path = FindPath(e, c.arg(1), c.arg(2), bySerial);
  if (path < 0) return c.answer(0);
  // Owner and notice flag must be set before the start, because a short job can end inside it and
  // its notice has to find the calling task.
  object->ownerEngine = c.call.callerEngine();
  object->ownerHandle = c.taskId;
  object->job.flags |= kJobOwnerNotices;
  // A running job returns no value, and one that ended inside the start answers the stop code
  // directly. In neither case is the object touched again, as a notice may have freed it.
  switch (w->jobStart(e, *object, c.arg(1), path)) {
    case kJobRunningNow:
      return c.call.returnNothing();
    case kJobEndedAtOnce:
      return c.answer(kJobStoppedCode);
    default:
      // Nothing was started, so the flag is taken back. The owner fields keep the calling task.
      object->job.flags &= ~kJobOwnerNotices;
      return c.answer(0);
  }
}

void TakeStart(Context& c) {
  B3DEngine& e = c.engine;
  const CutWorkers* w = Workers(e);
  if (w == nullptr || w->takeStart == nullptr) return c.answer(0);
  // The object of the first path without a body of its own may be any
  // object: a take often moves the scene's camera.
  B3DInst* object = c.call.count() >= 4 ? c.object(3) : nullptr;
  // The caller's engine and task go along with the start in the same way that JobStart records
  // them on its object.
  if (!w->takeStart(e, c.arg(0), c.arg(1), c.scene(2), object, c.call.callerEngine(), c.taskId))
    return c.answer(0);
  // Same convention as a running job: success returns no value and only failure answers 0.
  c.call.returnNothing();
}

// A row reads its arguments, does its work and leaves by answering, so control does not run from
// one row into the next. Rows with nothing to report answer 0.
void Dispatch(Context& c, int index) {
  B3DEngine& e = c.engine;
  NativeCall& call = c.call;
  switch (index) {
    case kInstAlloc: {
      B3DInst* o = B3D_InstAlloc(e);
      // Id 0 names no object, so scripts can read 0 as a failed allocation.
      return c.answer(o != nullptr ? o->id : 0);
    }
    case kLightAlloc: {
      B3DInst* o = B3D_LightAlloc(e);
      return c.answer(o != nullptr ? o->id : 0);
    }
    case kCameraAlloc: {
      B3DCamera* o = B3D_CameraAlloc(e);
      return c.answer(o != nullptr ? o->id : 0);
    }
    case kSceneAlloc: {
      B3DScene* s = B3D_SceneAlloc(e);
      return c.answer(s != nullptr ? s->id : 0);
    }
    case kInstFree:
    case kLightFree:
      // Any object, a camera too: code 2 to its owner, its children freed
      // with it.
      B3D_InstFree(e, c.object(0));
      return c.answer(0);
    case kCameraFree:
      // Resolves cameras only, whereas the two rows above take any object.
      B3D_CameraFree(e, c.camera(0));
      return c.answer(0);
    case kInstSetBody: {
      B3DInst* o = c.inst(0);
      // The id is resolved as an instance or light, so a camera cannot be given a body here.
      return c.answer(o != nullptr ? B3D_InstSetBody(e, o, c.arg(1)) : 0);
    }
    case kSceneClear:
      B3D_SceneClear(e, c.scene(0));
      return c.answer(0);
    case kSceneFree:
      B3D_SceneFree(e, c.scene(0));
      return c.answer(0);
    case kSceneEnable:
      B3D_SceneEnable(e, c.scene(0));
      return c.answer(0);
    case kSceneDisable:
      B3D_SceneDisable(e, c.scene(0));
      return c.answer(0);
    case kInstAddToScene:
    case kLightAddToScene: {
      // Cameras are refused because a scene keeps them in a list of their own, which
      // kCameraAddToScene serves.
      B3D_InstAddToScene(e, c.inst(0), c.scene(1));
      return c.answer(0);
    }
    case kInstDeleteFromScene:
    case kLightDeleteFromScene:
      B3D_InstDeleteFromScene(e, c.inst(0), c.scene(1));
      return c.answer(0);
    case kCameraAddToScene:
      // The arguments come as camera, then scene. The scene is tested here, so an unknown one adds
      // nothing.
      if (B3DScene* s = c.scene(1)) B3D_CameraAddToScene(e, s, c.camera(0));
      return c.answer(0);
    case kCameraDeleteFromScene:
      B3D_CameraDeleteFromScene(e, c.scene(1), c.camera(0));
      return c.answer(0);
    case kInstAddToInst:
      // The child must be an instance or light, but the parent may be any object, so things can be
      // hung on a camera.
      B3D_InstAddToInst(e, c.inst(0), c.object(1));
      return c.answer(0);
    // The recording and replay bits go with the rest: a recording or
    // replay lives in its record, the bits only let its frames run (so a
    // script may pause either), and its start and end follow the record.
    case kSetEngineFlags:
      e.flags |= c.bits(0);
      // Answers only the low 16 bits, with their sign: flags of 0x18001 give -32767. The other
      // flag rows answer the whole word.
      return c.answer(static_cast<int16_t>(e.flags & 0xFFFF));
    case kClearEngineFlags:
      e.flags &= ~c.bits(0);
      return c.answer(static_cast<int32_t>(e.flags));
    case kGetEngineFlags:
    case kGetFlags:
      return c.answer(static_cast<int32_t>(e.flags));
    case kSetFlags:
      // Replaces the whole word, so bits not named in the argument are cleared.
      e.flags = c.bits(0);
      return c.answer(static_cast<int32_t>(e.flags));
    case kInstSetPos:
      // Sets the position only. A running job whose path has position keys writes over it at its
      // next step.
      if (B3DInst* o = c.object(0)) o->position = {c.arg(1), c.arg(2), c.arg(3)};
      return c.answer(0);
    case kInstSetRot:
      B3D_InstSetRot(c.object(0), c.arg(1), c.arg(2), c.arg(3));
      return c.answer(0);
    case kInstCopyRot: {
      B3DInst* o = c.object(0);
      B3DInst* source = c.object(1);
      // Copies the matrix alone. The angles or quaternion kept in the job block do not follow.
      if (o != nullptr && source != nullptr) o->rotation = source->rotation;
      return c.answer(0);
    }
    case kLightSetColor:
      if (B3DInst* l = c.light(0)) SetLightColour(e, *l, c.arg(1), c.arg(2), c.arg(3));
      return c.answer(0);
    case kLightSetRange:
      if (B3DInst* l = c.light(0)) {
        // The range arrives in whole units, unlike the scale factors of kInstSetScale, which are
        // raw fixed point.
        l->lightRange = foundation::Units(c.arg(1));
        ResendLight(e, *l);
        ResendLight(e, *l);
      }
      return c.answer(0);
    case kLightSetParameters:
      if (B3DInst* l = c.light(0)) SetLightParameters(e, *l, c.arg(1));
      return c.answer(0);
    case kLightSetAttenuation:
      if (B3DInst* l = c.light(0)) {
        // Arguments 1 to 3 are stored as they come, without conversion or range check.
        for (int i = 0; i < 3; ++i) l->lightAttenuation[i] = c.arg(1 + i);
        ResendLight(e, *l);
      }
      return c.answer(0);
    case kSceneGetCamera: {
      // Gives the first camera in list order, whatever the priorities of the others.
      B3DCamera* camera = FirstCamera(c.scene(0));
      return c.answer(camera != nullptr ? camera->id : 0);
    }
    case kInstSetSize:
      B3D_InstSetSize(c.inst(0), foundation::Units(c.arg(1)));
      return c.answer(0);
    case kInstSetScale:
      // The three factors are already in fixed-point form and go in unconverted.
      B3D_InstSetScale(c.inst(0), foundation::Fixed::Raw(c.arg(1)), foundation::Fixed::Raw(c.arg(2)),
                       foundation::Fixed::Raw(c.arg(3)));
      return c.answer(0);
    case kInstSetOverrideEffect:
      B3D_InstSetOverrideEffect(c.inst(0), c.arg(1));
      // Answers 1 even when the id names no instance, so the answer does not show whether anything
      // was set.
      return c.answer(1);
    case kInstSetOverrideEffectPar:
      B3D_InstSetOverrideEffectPar(c.inst(0), c.arg(1), c.arg(2));
      return c.answer(1);
    case kInstSetAlphaOverride:
      if (B3DInst* o = c.inst(0)) o->alphaOverride = c.arg(1);
      // Gives the argument back whether or not an object was found.
      return c.answer(c.arg(1));
    case kInstSetInvis:
      B3D_InstSetInvis(c.inst(0), c.arg(1));
      return c.answer(0);
    case kInstSetSizeUsed: {
      B3DInst* o = c.inst(0);
      // A negative body id means no body, so the lookup is left out for it.
      B3DBody* body = o != nullptr && o->bodyId >= 0 ? B3D_GetBody(e, o->bodyId) : nullptr;
      const int32_t mesh = c.arg(1);
      // The mesh number must lie within the body: with three meshes 0, 1 and 2 are accepted.
      // Anything else answers 0 and changes neither flag nor level.
      if (body == nullptr || mesh < 0 || mesh >= body->meshCount) return c.answer(0);
      // The flag goes with the chosen level and marks it as fixed by the script.
      o->flags |= kInstFixedLod;
      o->lod = mesh;
      return c.answer(1);
    }
    case kInstGetFlags: {
      B3DInst* o = c.object(0);
      return c.answer(o != nullptr ? static_cast<int32_t>(o->flags) : 0);
    }
    case kInstGetFlags2: {
      B3DInst* o = c.object(0);
      return c.answer(o != nullptr ? static_cast<int32_t>(o->flags2) : 0);
    }
    case kInstSetFlags:
      // The engine's bits are taken from the old word and the rest from the argument. Passing 0
      // thus clears all but the camera, light and device-data bits.
      if (B3DInst* o = c.object(0))
        o->flags = (o->flags & kEngineObjectBits) | (c.bits(1) & ~kEngineObjectBits);
      return c.answer(0);
    // The second word holds no kind bits: scripts replace it whole (and so
    // may clear the group-member mark).
    case kInstSetFlags2:
      if (B3DInst* o = c.object(0)) o->flags2 = c.bits(1);
      return c.answer(0);
    case kInstFindByBodyID:
      return c.answer(InstFindByBody(c));
    case kInstFind:
      return c.answer(InstFind(c));
    case kSceneSetViewPort:
      // Works on the scene's first camera, so a scene without one is left as it is.
      SetViewport(c, FirstCamera(c.scene(0)), 1);
      return c.answer(0);
    case kCameraSetViewPort:
      SetViewport(c, c.camera(0), 1);
      return c.answer(0);
    case kSceneSetFlags:
      // Same masking as for objects: a script can neither set nor clear the enabled and batch bits
      // this way and has to use the enable and disable rows.
      if (B3DScene* s = c.scene(0))
        s->flags = (s->flags & kEngineSceneBits) | (c.bits(1) & ~kEngineSceneBits);
      return c.answer(0);
    case kSceneGetFlags: {
      B3DScene* s = c.scene(0);
      return c.answer(s != nullptr ? static_cast<int32_t>(s->flags) : 0);
    }
    case kFreeAllBodies:
      // The order matters: objects are disabled before their bodies are freed, and enabled again
      // only afterwards.
      B3D_DisableAllObjects3D(e);
      B3D_FreeBodies(e);
      B3D_EnableAllObjects3D(e);
      return c.answer(0);
    case kCameraGetFlags: {
      B3DCamera* k = c.camera(0);
      return c.answer(k != nullptr ? static_cast<int32_t>(k->cameraFlags) : 0);
    }
    case kCameraSetFlags:
      // Replaces the whole word, fog bit included, so a script that wants to keep fog must read
      // the flags first.
      if (B3DCamera* k = c.camera(0)) k->cameraFlags = c.bits(1);
      return c.answer(0);
    case kCameraSetPri:
      if (B3DCamera* k = c.camera(0)) k->priority = c.arg(1);
      return c.answer(0);
    case kCameraSetFocus:
      // Writes the same field that a cut path's field-of-view keys write, so a running job with
      // such keys overrides it at its next step.
      if (B3DCamera* k = c.camera(0)) k->fieldOfView = c.arg(1);
      return c.answer(0);
    case kCameraGetFocus: {
      B3DCamera* k = c.camera(0);
      return c.answer(k != nullptr ? k->fieldOfView : 0);
    }
    case kCameraSetBackgroundColor:
      if (B3DCamera* k = c.camera(0)) {
        for (int i = 0; i < 3; ++i) k->background[i] = c.arg(1 + i);
      }
      return c.answer(0);
    case kCameraSetAspectRatio:
      if (B3DCamera* k = c.camera(0)) {
        // The first part is fixed at 65536, which is 1.0 in 16.16, so the argument alone sets the
        // proportion. kCameraSetAspect sets both parts.
        k->aspect[0] = 0x10000;
        k->aspect[1] = c.arg(1);
      }
      return c.answer(0);
    case kCameraSetAspect:
      if (B3DCamera* k = c.camera(0)) {
        k->aspect[0] = c.arg(1);
        k->aspect[1] = c.arg(2);
      }
      return c.answer(0);
    case kCameraSetFog:
      CameraSetFog(c, c.camera(0));
      return c.answer(0);
    case kCameraSetCausticAnim:
      // Number 0 is ignored, so it does not take away an animation set earlier.
      if (c.arg(1) != 0) B3D_CameraSetCausticAnim(e, c.arg(1), c.camera(0));
      return c.answer(0);
    case kSceneSetSystemScale:
      if (B3DScene* s = c.scene(0)) {
        const script::ScriptValue* v = call.value(1);
        // A float is taken as the scale itself. Any other value is read as 16.16 fixed point, so
        // the integer 98304 gives 1.5.
        if (v != nullptr && v->type == script::VARTYPE_FLOAT) {
          s->systemScale = static_cast<float>(script::GetValueFloat(call.heap(), v));
        } else {
          s->systemScale = static_cast<float>(c.arg(1) / 65536.0);
        }
      }
      return c.answer(0);
    case kInstSetName:
      if (B3DInst* o = c.object(0)) SetName(o->name, call.text(1));
      return c.answer(0);
    case kSceneSetName:
      if (B3DScene* s = c.scene(0)) SetName(s->name, call.text(1));
      return c.answer(0);
    case kInstMakeRapidBox:
      // The box is made by the host, and without that function the row does nothing.
      if (B3DInst* o = c.inst(0); o != nullptr && e.host.makeCollisionBox != nullptr)
        e.host.makeCollisionBox(e.host.user, *o, c.arg(1));
      return c.answer(0);
    case kInstGetSize: {
      B3DInst* o = c.object(0);
      return c.answer(o != nullptr ? o->size.value() : 0);
    }
    case kInstGetTotalSize: {
      B3DInst* o = c.object(0);
      return c.answer(o != nullptr ? B3D_InstGetTotalSize(o).value() : 0);
    }
    case kInstGetBody: {
      B3DInst* o = c.object(0);
      // A missing object answers 0, while an object's own body id can be negative when it has no
      // body.
      return c.answer(o != nullptr ? o->bodyId : 0);
    }
    case kInstGetPos: {
      B3DInst* o = c.object(0);
      // Answers the integer 0 for a missing object and an array of x, y, z otherwise, so the type
      // of the answer tells the two apart.
      if (o == nullptr) return c.answer(0);
      const int32_t p[3] = {o->position.x, o->position.y, o->position.z};
      return ReturnIntArray(call, p, 3);
    }
    case kFindBody:
      // Only asks whether the body can be found and does not hand out anything of it.
      return c.answer(B3D_FindBody(e, c.arg(0)) != nullptr ? 1 : 0);
    case kMemStatistics:
      return c.answer(MemStatistics(e, c.arg(0)));
    // Scripts learn whether a recording runs from the engine flags; the
    // two answers are always 0.
    case kInitRecording:
      B3D_InitRecording(e, call.text(0));
      return c.answer(0);
    case kExitRecording:
      B3D_ExitRecording(e);
      return c.answer(0);
    case kInitReplay:
      return c.answer(
          B3D_InitReplay(e, call.text(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5)));
    case kExitReplay:
      B3D_ExitReplay(e);
      return c.answer(0);
    case kTexRectFill:
      B3D_TexRectFill(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.bits(5));
      return c.answer(0);
    case kTexTextBlock: {
      const char* text = call.text(1);
      // Without a text nothing is drawn, and the answer is 0.
      if (text == nullptr) return c.answer(0);
      return c.answer(B3D_TexTextBlock(e, c.arg(0), text, c.arg(2), c.arg(3), c.arg(4), c.arg(5),
                                       c.bits(6), c.bits(7)));
    }
    case kTexNearestPen:
      return c.answer(B3D_TexNearestPen(e, c.arg(0), c.arg(1)));
    case kTexTextWidth:
      return c.answer(B3D_TexTextWidth(e, call.text(0), c.arg(1), c.bits(2)));
    case kTexTextBlockHeight:
      return c.answer(
          B3D_TexTextBlockHeight(e, c.arg(0), call.text(1), c.arg(2), c.arg(3), c.bits(4)));
    case kTexSetTextBGColor: {
      const int32_t slot = c.arg(0);
      gfx2d::FontContext* fonts = e.host.fonts;
      // The slot is checked before it is used as an index, and a valid slot may still hold no
      // font.
      if (fonts == nullptr || slot < 0 || slot >= gfx2d::kFontSlots) return c.answer(0);
      gfx2d::Font* font = fonts->slots[static_cast<size_t>(slot)];
      if (font == nullptr) return c.answer(0);
      // The colour is kept in the font and not in the call, so it holds for later text drawn with
      // that slot.
      font->shadowColour = c.arg(1);
      return c.answer(1);
    }
    case kTexGetTextArray: {
      // Starts as the integer 0, which is what the script receives if no array is put in its
      // place.
      script::ScriptValue lines = script::MakeInt(0);
      B3D_TexGetTextArray(e, call.heap(), &lines, c.arg(0), call.text(1), c.arg(2), c.arg(3),
                          c.bits(4));
      return call.returnValue(lines);
    }
    case kTexGetWidth:
      return c.answer(B3D_TexGetWidth(e, c.arg(0)));
    case kTexGetHeight:
      return c.answer(B3D_TexGetHeight(e, c.arg(0)));
    case kTexLine:
      B3D_TexLine(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.bits(5));
      return c.answer(0);
    case kTexBltBlock:
      B3D_TexBltBlock(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), c.arg(6),
                      c.arg(7));
      return c.answer(0);
    case kTexBltBlockMask:
      B3D_TexBltBlockMask(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5),
                          c.arg(6), c.arg(7), c.arg(8));
      return c.answer(0);
    case kOpenFont:
      return c.answer(B3D_OpenFont(e, call.text(0), c.arg(1), c.arg(2), c.arg(3)));
    case kDisableAllObjects3D:
      B3D_DisableAllObjects3D(e);
      return c.answer(0);
    case kEnableAllObjects3D:
      B3D_EnableAllObjects3D(e);
      return c.answer(0);
    case kScreenGetAspectX:
    case kScreenGetAspectY:
    case kScreenGetBorderX:
    case kScreenGetBorderY:
      // The four names must stay next to each other in this order, as their distance from the
      // first is the index into the host's values.
      return c.answer(ScreenValue(e, index - kScreenGetAspectX));
    case kSetFadeValue:
      e.fadeValue = c.arg(0);
      return c.answer(0);
    case kTexCircle:
      B3D_TexCircle(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.bits(4), c.arg(5));
      return c.answer(0);
    case kTexCircleFill:
      B3D_TexCircleFill(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.bits(5));
      return c.answer(0);
    case kSetShadowAlpha:
      e.shadowAlpha = c.arg(0);
      return c.answer(0);
    case kInstGetChildren:
      return InstGetChildren(c);
    case kGetNumPaths:
      // A cut that cannot be loaded counts -1 and is answered as 0, just like an empty one.
      // kLoadCut tells the two apart.
      return c.answer(std::max(PathCount(e, c.arg(0), true), 0));
    case kGetPathBody:
    case kGetPathSerial:
    case kGetPathFather:
    case kGetPathFlags:
    case kGetPathName: {
      CutPathInfo info;
      // The five rows share one lookup, which loads the cut if needed. A bad cut or index answers
      // 0, which a real field may also hold.
      if (!Path(e, c.arg(0), c.arg(1), &info)) return c.answer(0);
      switch (index) {
        case kGetPathBody:
          return c.answer(info.body);
        case kGetPathSerial:
          return c.answer(info.serial);
        case kGetPathFather:
          return c.answer(info.father);
        case kGetPathFlags:
          return c.answer(info.flags);
        default:
          // A path without a name answers the integer 0 in place of a text.
          if (info.name == nullptr) return c.answer(0);
          return call.returnText(info.name);
      }
    }
    case kJobStart:
      return JobStart(c, false);
    case kJobStartS:
      return JobStart(c, true);
    case kJobStop:
      // Both the worker table and this single entry may be absent, so each is tested before the
      // call.
      if (B3DInst* o = c.object(0); o != nullptr && Workers(e) != nullptr &&
                                    Workers(e)->jobStop != nullptr)
        Workers(e)->jobStop(e, *o);
      return c.answer(0);
    case kJobGetRemainingTime: {
      B3DInst* o = c.object(0);
      const CutWorkers* w = Workers(e);
      // A missing object or worker answers 0, the same as a job with nothing left.
      if (o == nullptr || w == nullptr || w->jobRemaining == nullptr) return c.answer(0);
      return c.answer(w->jobRemaining(e, *o));
    }
    case kPathFind:
      // Tells only whether a path with that body exists. The index, which may be 0, is not handed
      // out.
      return c.answer(FindPath(e, c.arg(0), c.arg(1), false) >= 0 ? 1 : 0);
    case kLoadCut:
      // Asking for the count loads the cut, and a loaded cut without paths still counts as
      // success.
      return c.answer(PathCount(e, c.arg(0), true) >= 0 ? 1 : 0);
    case kFreeCut:
      // May free a cut that jobs still follow. They keep its id, and their next lookup then finds
      // no path.
      FreeCut(e, c.arg(0));
      return c.answer(0);
    case kSetCutPos:
      SetCutPos(e, c.arg(0), c.arg(1), c.arg(2), c.arg(3));
      return c.answer(0);
    case kTakeAlloc: {
      const CutWorkers* w = Workers(e);
      return c.answer(w != nullptr && w->takeAlloc != nullptr ? w->takeAlloc(e) : 0);
    }
    case kTakeStart:
      return TakeStart(c);
    case kTakeStop:
    case kTakeFree: {
      const CutWorkers* w = Workers(e);
      // With no worker table neither entry is read. The pointer may also be null when the table
      // lacks that worker.
      auto fn = w == nullptr ? nullptr : index == kTakeStop ? w->takeStop : w->takeFree;
      if (fn != nullptr) fn(e, c.arg(0));
      return c.answer(0);
    }
    default:
      // A row number without a case still gets an answer, and the flag lets the caller tell this 0
      // from a served row's 0.
      c.served = false;
      return c.answer(0);
  }
}

}  // namespace

// The result is 1 for any row, served or not, so only `served` tells them apart. It may be null
// when the caller does not need to know.
int B3D_DispatchRow(B3DEngine& engine, int index, NativeCall& call, int32_t taskId,
                    bool* served) {
  Context c{engine, call, taskId};
  Dispatch(c, index);
  if (served != nullptr) *served = c.served;
  return 1;
}

int B3D_Dispatch(B3DEngine& engine, int index, NativeCall& call, int32_t taskId) {
  return B3D_DispatchRow(engine, index, call, taskId, nullptr);
}

}  // namespace b3d
