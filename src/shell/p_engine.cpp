/*
 * Carries script calls to the program's own functions and runs the location, loading-screen and
 * detail routines around them. P_Register hands the script machine a row whose context is the
 * PState; a call then arrives at P_DispatchEntry, which wraps the arguments in a NativeCall and
 * lets P_Dispatch choose the case by index. The routines share that PState: its configuration and
 * machine pointers may be null and are tested before use. The governor alone works without it, on
 * its own figures and the configuration.
 */
#include "shell/p_engine.h"

#include <strings.h>

#include <cstring>

#include "foundation/clock.h"
#include "foundation/find_files.h"
#include "foundation/random.h"
#include "script/call.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "shell/engine_adapter.h"

namespace shell {

// The position of a name is its index in P_Dispatch, so the order must match PNative:
// P_ViewEBMFullscreen is entry 13 and case 13. A name inserted in the middle would shift every
// later one onto the wrong case.
const std::array<const char*, kPNativeCount> kPNames = {
    "P_LoadLocation",         "P_Leave",           "P_PrepareInterruption",
    "P_SetEngineFlags",       "P_ClearEngineFlags", "P_GetSysFlags",
    "P_SetSysFlags",          "P_GetSysD3DFlags",  "P_SetSysD3DFlags",
    "P_GetSysD3DFlags2",      "P_SetSysD3DFlags2", "P_GetSysProfilingFlags",
    "P_SetSysProfilingFlags", "P_ViewEBMFullscreen", "P_ViewLoadingScreen",
    "P_InitLoadingScreen",    "P_ShowNextLoadingScreen", "P_ClearScreen",
    "P_GetLocalizedKey",      "P_GetKeyName",
};

const char* const* P_GetNames() { return TerminatedNames<kPNames>(); }

namespace {

constexpr int32_t kResultKindInteger = 1;

// Answers a flag word: reads it, or stores the argument and answers it.
void FlagWord(NativeCall& call, uint32_t* word, bool set) {
  // Without a configuration there is no word: both reading and storing answer 0, and the argument
  // is dropped.
  if (word == nullptr) {
    call.returnInt(0);
    return;
  }
  if (set) *word = static_cast<uint32_t>(call.integer(0));
  call.returnInt(static_cast<int32_t>(*word));
}

void ReturnTextOrZero(NativeCall& call, const char* text) {
  if (text != nullptr) {
    call.returnText(text);
  } else {
    call.returnInt(0);
  }
}

}  // namespace

int P_Dispatch(PState& state, int index, NativeCall& call) {
  foundation::GeneralConfig* config = state.config;
  const PServices& s = state.services;
  switch (index) {
    case P_LoadLocation:
      call.returnInt(1);
      return 0;
    case P_Leave:
      if (s.exitGame != nullptr) s.exitGame(static_cast<int16_t>(call.integer(0)));
      call.returnNothing();
      return 1;
    case P_PrepareInterruption:
      if (s.interruptMovies != nullptr) s.interruptMovies();
      call.returnInt(0);
      return 1;
    case P_SetEngineFlags:
    case P_ClearEngineFlags:
      call.returnInt(0);
      return 1;
    case P_GetSysFlags:
    case P_SetSysFlags:
      FlagWord(call, config ? &config->runFlags : nullptr, index == P_SetSysFlags);
      return 1;
    case P_GetSysD3DFlags:
    case P_SetSysD3DFlags:
      FlagWord(call, config ? &config->videoD3DFlags : nullptr, index == P_SetSysD3DFlags);
      return 1;
    case P_GetSysD3DFlags2:
    case P_SetSysD3DFlags2:
      FlagWord(call, config ? &config->videoD3DFlags2 : nullptr, index == P_SetSysD3DFlags2);
      return 1;
    case P_GetSysProfilingFlags:
    case P_SetSysProfilingFlags:
      FlagWord(call, config ? &config->developerFlags : nullptr, index == P_SetSysProfilingFlags);
      return 1;
    case P_ViewEBMFullscreen: {
      const char* name = call.text(0);
      int shown = 0;
      if (name != nullptr && s.viewFullscreen != nullptr) shown = s.viewFullscreen(name, call.integer(1));
      call.returnInt(shown);
      return 1;
    }
    case P_ViewLoadingScreen:
      call.returnInt(P_ViewLoadingScreenAt(state, call.text(0), call.integer(1)));
      return 1;
    case P_InitLoadingScreen:
      P_InitLoadingScreenTable(state);
      call.returnInt(0);
      return 1;
    case P_ShowNextLoadingScreen:
      P_ShowNextLoadingScreenNow(state);
      call.returnInt(0);
      return 1;
    case P_ClearScreen:
      if (s.clearScreen != nullptr) s.clearScreen();
      call.returnInt(0);
      return 1;
    case P_GetLocalizedKey:
      ReturnTextOrZero(call, s.localizedLastKey ? s.localizedLastKey() : nullptr);
      return 1;
    case P_GetKeyName:
      ReturnTextOrZero(call, s.keyName ? s.keyName(static_cast<uint16_t>(call.integer(0))) : nullptr);
      return 1;
    default:
      call.returnInt(0);
      return 1;
  }
}

int P_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                    int32_t argc, script::ScriptValue* args) {
  auto* state = static_cast<PState*>(context);
  return DispatchNative(callerEngine, task, argc, args, [&](NativeCall& call) {
    const int go = P_Dispatch(*state, index, call);
    if (go == 0) {
      // The pass ends, but the task still gets its answer.
      script::ReturnValueToTask(task, task->vm, &call.result());
    }
    return go;
  });
}

// The row keeps the address of `state`, not a copy, so the PState must stay in place for as long
// as the machine can call this engine.
int32_t P_Register(script::ScriptVM* vm, PState& state) {
  script::EngineEntry entry{};
  entry.dispatch = P_DispatchEntry;
  entry.names = P_GetNames();
  entry.context = &state;
  state.vm = vm;
  state.engineIndex = script::RegisterEngine(vm, entry);
  return state.engineIndex;
}

// Only sound effects receive the flag. The machine is reset but state.vm stays set, so
// StartLocation can call into the same machine afterwards.
void LeaveLocation(PState& state, int flag) {
  const PServices& s = state.services;
  if (state.speech != nullptr) SP_Disable(*state.speech);
  if (s.flushTimers != nullptr) s.flushTimers();
  if (state.vm != nullptr) script::ResetVm(state.vm);
  if (s.sfxReset != nullptr) s.sfxReset(flag);
  if (s.b3dReset != nullptr) s.b3dReset();
  if (s.freeMovieNodes != nullptr) s.freeMovieNodes();
}

void BackgroundStep(PState& state) {
  if (state.services.backgroundBefore != nullptr) state.services.backgroundBefore();
  if (state.vm != nullptr) script::RunAllTasks(state.vm);
  if (state.services.backgroundAfter != nullptr) state.services.backgroundAfter();
}

int StartLocation(PState& state, const char* name) {
  if (name == nullptr) {
    if (state.services.exitGame != nullptr) state.services.exitGame(1);
    return 1;
  }
  if (state.vm != nullptr) {
    // The value must be initialized before a string is stored in it, and released only after the
    // call, because the span passed to the call points at it.
    script::ScriptValue value = script::MakeUndefined();
    script::SetValueCString(state.vm->heap, &value, name);
    script::CallScriptFunctionV(state.vm, 0, 0, 0, "_Init", kResultKindInteger,
                                std::span<const script::ScriptValue>(&value, 1));
    script::ReleaseValue(state.vm->heap, &value);
  }
  BackgroundStep(state);
  return 1;
}

void P_InitLoadingScreenTable(PState& state, const char* directory) {
  LoadingScreens& ls = state.loading;
  // Setting the change time to now makes the first picture due at once.
  ls.nextChange = state.config ? foundation::GetRealClock(state.config->clock) : 0;
  ls.index = 0;
  ls.paths.clear();
  if (foundation::FindRecord* find = foundation::FindFirst(directory, nullptr)) {
    while (const char* name = foundation::FindNext(find)) {
      const size_t n = std::strlen(name);
      // The length test drops a file named just ".jpg"; the comparison ignores case, so "b.JPG"
      // counts.
      if (n > 4 && strcasecmp(name + n - 4, ".jpg") == 0)
        ls.paths.push_back(std::string(directory) + "\\" + name);
    }
    foundation::FindClose(find);
  }
  const int32_t count = static_cast<int32_t>(ls.paths.size());
  // Scales a random number below 32768 to a starting index: with 3 pictures, 20000 gives 60000 /
  // 32768 = 1. The product is taken in 64 bits so that it cannot overflow. Fewer than two pictures
  // leave the index at 0.
  if (count >= 2) ls.index = static_cast<int32_t>((int64_t{count} * foundation::Rand()) / 32768);
}

// Answers 0 without drawing while changeTime is still ahead: at clock 5000 a change time of 6000
// differs by -1000. Without a configuration there is no clock, and so no wait.
int P_ViewLoadingScreenAt(PState& state, const char* path, int32_t changeTime) {
  if (state.config != nullptr) {
    foundation::Clock& clock = state.config->clock;
    foundation::StoreFrameDelta(clock);
    if (foundation::TimeDiffSigned(foundation::GetRealClock(clock), changeTime) < 0) return 0;
  }
  if (state.services.drawLoadingScreen != nullptr) return state.services.drawLoadingScreen(path);
  return 1;  // no picture can be drawn: as when none loads
}

void P_ShowNextLoadingScreenNow(PState& state) {
  LoadingScreens& ls = state.loading;
  const int32_t count = static_cast<int32_t>(ls.paths.size());
  const char* path = nullptr;
  if (count > 0) {
    if (ls.index >= count) ls.index = 0;
    path = ls.paths[static_cast<size_t>(ls.index)].c_str();
  }
  // Only an answer of 1 moves on to the next picture and restarts the interval. After a 0, whether
  // too early or failed, index and time stay, so the next call tries the same picture again. An
  // empty table passes a null path.
  if (P_ViewLoadingScreenAt(state, path, ls.nextChange) == 1) {
    const int32_t now = state.config ? foundation::GetRealClock(state.config->clock) : 0;
    ls.nextChange = foundation::TimeAdd(kLoadingScreenIntervalMs, now);
    if (count > 0) ls.index = (ls.index + 1) % count;
  }
}

void UpdateAutoDetail(DetailGovernor& g, foundation::GeneralConfig& config) {
  int64_t d = config.clock.frameDelay;
  const int32_t warp = config.clock.timeWarp;
  // The warp is a fixed-point factor with 0x10000 as 1.0. Only faster time is scaled back; slower
  // time leaves the delay as measured.
  if (warp > 0x10000) d = d * 65536 / warp;
  // The first frame of a window sets the average, and each later one counts for half: 20, 40, 60
  // ms give 20, 30, 45.
  g.averageMs = g.frames == 0 ? static_cast<double>(d) : (g.averageMs + static_cast<double>(d)) / 2;
  if ((config.videoD3DFlags & kVideoD3DAutoQuality) == 0) {
    config.qualityLevel = 100;
    return;
  }
  // Three frames only feed the average; the fourth goes on to the evaluation, and the count then
  // restarts.
  if (g.frames < 3) {
    ++g.frames;
    return;
  }
  // A zero average is an unmeasurably fast frame: above every bound.
  const double fps = g.averageMs > 0.0 ? 1000.0 / g.averageMs : 1e9;
  const double upper = config.videoUpperAQCFPS;
  const double lower = config.videoLowerAQCFPS;
  if (fps > upper) {
    g.lowers = 0;
    // More than 20 percent above the bound acts at once, since 5 passes the test below. Otherwise
    // `raises` must climb to 5 first, so the sixth evaluation, after 24 frames, is the one that
    // adds 5 to the level. The branch for slow frames mirrors this downwards.
    const uint16_t k = fps > 1.2 * upper ? 5 : g.raises;
    g.raises = static_cast<uint16_t>(k + 1);
    if (k > 4 && config.qualityLevel < 100) {
      config.qualityLevel = config.qualityLevel + 5 > 100 ? 100 : config.qualityLevel + 5;
      g.raises = 0;
    }
  } else if (fps < lower) {
    g.raises = 0;
    const uint16_t k = fps < 0.8 * lower ? 5 : g.lowers;
    g.lowers = static_cast<uint16_t>(k + 1);
    if (k > 4 && config.qualityLevel > 0) {
      config.qualityLevel = config.qualityLevel - 5 < 0 ? 0 : config.qualityLevel - 5;
      g.lowers = 0;
    }
  }
  g.frames = 0;
}

}  // namespace shell
