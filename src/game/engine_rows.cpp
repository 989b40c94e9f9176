#include "game/engine_rows.h"

#include "b3d/b3d_engine.h"
#include "b3d/stand_in.h"
#include "shell/engine_adapter.h"

namespace game {

namespace {

using script::ScriptTask;
using script::ScriptValue;

int GSEntry(void* context, int32_t caller, ScriptTask* task, int32_t index, int32_t argc,
            ScriptValue* args) {
  auto* galaxy = static_cast<space::Galaxy*>(context);
  return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
    return space::GS_Dispatch(*galaxy, index, call);
  });
}

// The space engine's answers land on its state; the machine's heap comes
// with the row.
struct SpaceRow {
  space::SAState* state = nullptr;
  script::ScriptVM* vm = nullptr;
};
SpaceRow gSpaceRow;

int SAEntry(void* context, int32_t caller, ScriptTask* task, int32_t index, int32_t argc,
            ScriptValue* args) {
  auto* row = static_cast<SpaceRow*>(context);
  return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
    return space::SA_Dispatch(*row->state, index, call);
  });
}

void SAIntResult(void* context, int32_t cookie, int32_t n) {
  auto* row = static_cast<SpaceRow*>(context);
  space::SA_OnIntResult(*row->state, row->vm->heap, cookie, n);
}

struct CockpitRow {
  cockpit::CockpitManager** manager = nullptr;
  script::ScriptVM* vm = nullptr;
};
CockpitRow gCockpitRow;

int INSEntry(void* context, int32_t caller, ScriptTask* task, int32_t index, int32_t argc,
             ScriptValue* args) {
  auto* row = static_cast<CockpitRow*>(context);
  return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
    return cockpit::INS_Dispatch(*row->manager, index, call);
  });
}

void INSIntResult(void* context, int32_t cookie, int32_t n) {
  auto* row = static_cast<CockpitRow*>(context);
  if (*row->manager != nullptr) cockpit::INS_OnIntResult(**row->manager, row->vm->heap, cookie, n);
}

const char* const kNoNames[] = {nullptr};

gfx2d::Ebm* TextureBitmap(void*, int32_t index) {
  if (index < 0 || index >= b3d::kTextureCount) return nullptr;
  return b3d::TextureTable()[static_cast<size_t>(index)].ebm;
}

}  // namespace

int32_t RegisterGalaxyEngine(script::ScriptVM* vm, space::Galaxy& galaxy) {
  script::EngineEntry entry{};
  entry.dispatch = GSEntry;
  entry.names = shell::TerminatedNames<space::kGSNames>();
  entry.context = &galaxy;
  galaxy.engineIndex = script::RegisterEngine(vm, entry);
  return galaxy.engineIndex;
}

int32_t RegisterSpaceEngine(script::ScriptVM* vm, space::SAState& state) {
  gSpaceRow = SpaceRow{&state, vm};
  script::EngineEntry entry{};
  entry.dispatch = SAEntry;
  entry.intResult = SAIntResult;
  entry.names = shell::TerminatedNames<space::kSANames>();
  entry.context = &gSpaceRow;
  state.engineIndex = script::RegisterEngine(vm, entry);
  return state.engineIndex;
}

int32_t RegisterCockpitEngine(script::ScriptVM* vm, cockpit::CockpitManager** manager) {
  gCockpitRow = CockpitRow{manager, vm};
  script::EngineEntry entry{};
  entry.dispatch = INSEntry;
  entry.intResult = INSIntResult;
  entry.names = shell::TerminatedNames<cockpit::kINSNames>();
  entry.context = &gCockpitRow;
  return script::RegisterEngine(vm, entry);
}

int32_t RegisterAbsentEngine(script::ScriptVM* vm) {
  script::EngineEntry entry{};
  entry.names = kNoNames;
  return script::RegisterEngine(vm, entry);
}

bool RegisterEngineRows(script::ScriptVM* vm, const EngineRowOwners& o) {
  // Row 2 is the 3D engine's, written when it was made.
  const b3d::B3DEngine* engine = b3d::B3DEngineInstance();
  bool ok = engine != nullptr && engine->host.vm == vm && engine->engineIndex == 2 &&
            vm->engineCount == 3;
  ok = shell::P_Register(vm, *o.program) == 3 && ok;
  ok = (o.timers != nullptr ? script::RegisterTimerEngine(vm, o.timers)
                             : RegisterAbsentEngine(vm)) == 4 && ok;
  if (o.sfxSetup != nullptr) {
    o.sfxSetup->vm = vm;
    *o.sfx = shell::SFX_Register(*o.sfxSetup);
    if (*o.sfx == nullptr) return false;
    ok = (*o.sfx)->engineIndex == 5 && ok;
  } else {
    ok = RegisterAbsentEngine(vm) == 5 && ok;  // SFX_
  }
  shell::MovieState* movies = nullptr;
  if (o.movieSetup != nullptr) {
    o.movieSetup->vm = vm;
    movies = shell::MOV_Register(*o.movieSetup);
  }
  if (o.movies != nullptr) *o.movies = movies;
  ok = (movies != nullptr ? movies->engineIndex : RegisterAbsentEngine(vm)) == 6 && ok;  // MOV_
  ok = RegisterGalaxyEngine(vm, *o.galaxy) == 7 && ok;
  ok = RegisterSpaceEngine(vm, *o.space) == 8 && ok;
  ok = shell::RegisterQ7Engine(vm, *o.q7) == 9 && ok;
  ok = RegisterCockpitEngine(vm, o.cockpits) == 10 && ok;
  ok = shell::RegisterSpEngine(vm, *o.speech) == 11 && ok;
  return ok;
}

void UseB3DTextures(shell::MovieTargets& targets) {
  targets.texture = TextureBitmap;
  targets.textureCount = b3d::kTextureCount;
}

void ReattachAfterVideoReset(space::SAState& state, gfx2d::Ebm* surface, int32_t width) {
  if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_SetTarget(*engine, surface, width);
  using foundation::ListHead;
  for (foundation::ListNode* n = state.objects.head(); !ListHead::isEnd(n); n = n->next)
    space::SA_SetupCollisionModels(*reinterpret_cast<space::SpaceObject*>(n));
  for (foundation::ListNode* n = state.objects.head(); !ListHead::isEnd(n); n = n->next)
    space::SA_SetObjectBodySounds(*reinterpret_cast<space::SpaceObject*>(n));
}

}  // namespace game
