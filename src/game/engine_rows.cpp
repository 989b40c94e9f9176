/*
 * Writes the game's engines into the script machine's table and answers the calls that come back
 * through it. Each Register function fills one entry, or has the engine do it, and compares the
 * resulting index with its fixed row constant, so the steps must run in row order. A script call
 * reaches an entry function, which recovers its engine from the context pointer and dispatches by
 * native index; integer results come back with their cookie. The space and cockpit contexts are
 * static because the table keeps their addresses.
 */
#include "game/engine_rows.h"

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "foundation/config.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/task.h"
#include "script/textdb.h"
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
// Filled by RegisterSpaceRow. A second registration overwrites it, so one space engine is served
// at a time.
SpaceRow gSpaceRow;

int SAEntry(void* context, int32_t caller, ScriptTask* task, int32_t index, int32_t argc,
            ScriptValue* args) {
  auto* row = static_cast<SpaceRow*>(context);
  // Set before the dispatch so that the natives can see which task called; 0 means a call without
  // a task.
  row->state->callerTask = task != nullptr ? task->id : 0;
  return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
    return space::SA_Dispatch(*row->state, index, call);
  });
}

void SAIntResult(void* context, int32_t cookie, int32_t n) {
  auto* row = static_cast<SpaceRow*>(context);
  space::SA_OnIntResult(*row->state, row->vm->heap, cookie, n);
}

// Object names come from the machine's text pages in the game's language.
const char* SAPageText(void* context, int32_t page, int32_t id) {
  auto* vm = static_cast<script::ScriptVM*>(context);
  const foundation::GeneralConfig* config = foundation::Config();
  // Without a configuration the language falls back to 44. The lookup takes the id before the
  // page, the reverse of this hook's own parameters.
  return script::GetPageText(vm->heap, vm->text, config != nullptr ? config->language : 44, id,
                             page);
}

struct CockpitRow {
  // Points at the owner's pointer, so the manager is looked up anew at each call and the row stays
  // valid as runs begin and end.
  cockpit::CockpitManager** manager = nullptr;
  script::ScriptVM* vm = nullptr;
};
CockpitRow gCockpitRow;

int INSEntry(void* context, int32_t caller, ScriptTask* task, int32_t index, int32_t argc,
             ScriptValue* args) {
  auto* row = static_cast<CockpitRow*>(context);
  const int32_t taskId = task != nullptr ? task->id : 0;
  return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
    return cockpit::INS_Dispatch(*row->manager, index, call, taskId);
  });
}

void INSIntResult(void* context, int32_t cookie, int32_t n) {
  auto* row = static_cast<CockpitRow*>(context);
  // An answer that arrives between runs finds no manager and is dropped.
  if (*row->manager != nullptr) cockpit::INS_OnIntResult(**row->manager, row->vm->heap, cookie, n);
}

// Holds only the terminator, so a row with this list counts zero natives.
const char* const kNoNames[] = {nullptr};

gfx2d::Ebm* TextureBitmap(void*, int32_t index) {
  if (index < 0 || index >= b3d::kTextureCount) return nullptr;
  return b3d::TextureTable()[static_cast<size_t>(index)].ebm;
}

}  // namespace

namespace {

// Uses up the next row without names or a dispatch function, so that engines registered later keep
// their numbers.
int32_t RegisterAbsentRow(script::ScriptVM* vm) {
  script::EngineEntry entry{};
  entry.names = kNoNames;
  return script::RegisterEngine(vm, entry);
}

}  // namespace

// The row number alone is not enough: an engine made for another machine can also sit at row 2, so
// its host must name `vm` as well.
bool B3DRowInPlace(script::ScriptVM* vm) {
  const b3d::B3DEngine* engine = b3d::B3DEngineInstance();
  return engine != nullptr && engine->host.vm == vm && engine->engineIndex == kB3DRow;
}

bool RegisterProgramRow(script::ScriptVM* vm, shell::PState& program) {
  return shell::P_Register(vm, program) == kPRow;
}

bool RegisterTimerRow(script::ScriptVM* vm, script::TimerEngine* timers) {
  const int32_t index =
      timers != nullptr ? script::RegisterTimerEngine(vm, timers) : RegisterAbsentRow(vm);
  return index == kTIRow;
}

bool RegisterSfxRow(script::ScriptVM* vm, shell::SfxSetup& setup, shell::SfxState** sfx) {
  setup.vm = vm;
  *sfx = shell::SFX_Register(setup);
  // There is no empty row to fall back on here: a null engine makes the step report false.
  return *sfx != nullptr && (*sfx)->engineIndex == kSFXRow;
}

bool RegisterMovieRow(script::ScriptVM* vm, shell::MovieSetup& setup, shell::MovieState** movies) {
  setup.vm = vm;
  *movies = shell::MOV_Register(setup);
  // A movie engine that could not be made still passes the check when the empty row lands on
  // kMOVRow. The caller learns of it from `*movies` being null.
  const int32_t index = *movies != nullptr ? (*movies)->engineIndex : RegisterAbsentRow(vm);
  return index == kMOVRow;
}

bool RegisterGalaxyRow(script::ScriptVM* vm, space::Galaxy& galaxy) {
  script::EngineEntry entry{};
  entry.dispatch = GSEntry;
  entry.names = shell::TerminatedNames<space::kGSNames>();
  entry.context = &galaxy;
  // Stored before the check, so the galaxy holds its actual row even when the result is false.
  galaxy.engineIndex = script::RegisterEngine(vm, entry);
  return galaxy.engineIndex == kGSRow;
}

bool RegisterSpaceRow(script::ScriptVM* vm, space::SAState& state) {
  gSpaceRow = SpaceRow{&state, vm};
  script::EngineEntry entry{};
  entry.dispatch = SAEntry;
  entry.intResult = SAIntResult;
  entry.names = shell::TerminatedNames<space::kSANames>();
  entry.context = &gSpaceRow;
  state.engineIndex = script::RegisterEngine(vm, entry);
  state.texts = space::NameTexts{vm, SAPageText};
  // A finished command answers the waiting task through the waiter
  // engine's callback, which is silent while no story is loaded.
  state.waiters.context = vm;
  // The lambda captures nothing; the machine reaches it through `waiters.context`.
  state.waiters.complete = [](void* context, int32_t engine, int32_t cookie, int32_t value) {
    script::CallEngineResultInt(static_cast<script::ScriptVM*>(context), engine, cookie, value);
  };
  state.scripts.context = &gSpaceRow;
  state.scripts.call = [](void* context, int32_t target, int32_t cookie, const char* name,
                          std::span<const int32_t> args) {
    auto* row = static_cast<SpaceRow*>(context);
    // The row index is read from the state at call time, so it is the number the registration
    // above stored.
    return script::CallScriptFunction(row->vm, row->state->engineIndex, target, cookie, name,
                                      script::kResultInt, args);
  };
  return state.engineIndex == kSARow;
}

bool RegisterQ7Row(script::ScriptVM* vm, shell::Q7Row& q7) {
  return shell::RegisterQ7Engine(vm, q7) == kQ7Row;
}

bool RegisterCockpitRow(script::ScriptVM* vm, cockpit::CockpitManager** manager) {
  gCockpitRow = CockpitRow{manager, vm};
  script::EngineEntry entry{};
  entry.dispatch = INSEntry;
  entry.intResult = INSIntResult;
  entry.names = shell::TerminatedNames<cockpit::kINSNames>();
  entry.context = &gCockpitRow;
  return script::RegisterEngine(vm, entry) == kINSRow;
}

bool RegisterSpeechRow(script::ScriptVM* vm, shell::SpState& speech) {
  return shell::RegisterSpEngine(vm, speech) == kSPRow;
}

void UseB3DTextures(shell::MovieTargets& targets) {
  targets.texture = TextureBitmap;
  targets.textureCount = b3d::kTextureCount;
}

void ReattachAfterVideoReset(space::SAState& state, gfx2d::Ebm* surface, int32_t width) {
  // Without a 3D engine only the two object passes run.
  if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_SetTarget(*engine, surface, width);
  using foundation::ListHead;
  // The cast needs the list node to sit at the start of SpaceObject. `next` is read after the
  // setup call, so that call must leave the node linked.
  for (foundation::ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    space::SA_SetupCollisionModels(state, *reinterpret_cast<space::SpaceObject*>(n));
  for (foundation::ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    space::SA_SetObjectBodySounds(state, *reinterpret_cast<space::SpaceObject*>(n));
}

}  // namespace game
