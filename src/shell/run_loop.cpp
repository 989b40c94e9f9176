/*
 * Drives the program as a chain of runs: a run is a script class started with a parameter and
 * played frame by frame until something stops it. RunLoop takes the code RunGame returns, has
 * ChooseNextRun turn it into the next run, and lets ApplyNextRun write that into Game, where the
 * following RunGame reads it. Script natives leave their requests as flags in Game, which are
 * served at fixed points of the frame. Hooks, program and configuration may be null and their
 * steps are then skipped, but the Game must exist.
 */
#include "shell/run_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "script/call.h"
#include "script/task.h"
#include "script/vm.h"

namespace shell {

namespace {

constexpr int32_t kResultKindInteger = 1;
constexpr int32_t kDefaultClass = 8;
constexpr int32_t kDefaultParameter = 950;

NextRun Run(const char* script, int32_t runClass, int32_t parameter) {
  NextRun next;
  next.script = script;
  next.runClass = runClass;
  next.parameter = parameter;
  return next;
}

NextRun Exit(int16_t code) {
  NextRun next;
  next.kind = NextRun::kExit;
  next.exitCode = code;
  return next;
}

// The number a "%d" scan reads at the start of the text, else `fallback`.
int32_t LeadingNumber(const char* text, int32_t fallback) {
  // The text "42abc" gives 42; "abc", an empty text and null give the fallback.
  int value = 0;
  if (text != nullptr && std::sscanf(text, "%d", &value) == 1) return value;
  return fallback;
}

script::ScriptVM* Vm(RunContext& c) { return c.program != nullptr ? c.program->vm : nullptr; }

// Passes the Q7 engine's index with the call; callers that want the script's answer read it
// afterwards with GameResultInt, not from this return value. CallQuiet passes 0 in that place. The
// arguments live only as long as the call expression, so they must not be kept.
int32_t CallQ7(RunContext& c, int32_t cls, const char* name, std::initializer_list<int32_t> args) {
  script::ScriptVM* vm = Vm(c);
  if (vm == nullptr) return 0;
  return script::CallScriptFunction(vm, c.game->q7EngineIndex, cls, 0, name, kResultKindInteger,
                                    std::span<const int32_t>(args.begin(), args.size()));
}

void CallQuiet(RunContext& c, int32_t cls, const char* name, std::initializer_list<int32_t> args) {
  if (script::ScriptVM* vm = Vm(c))
    script::CallScriptFunction(vm, 0, cls, 0, name, kResultKindInteger,
                               std::span<const int32_t>(args.begin(), args.size()));
}

// Makes an unset hook a no-op. It drops any notion of a result, so hooks that answer something are
// tested by hand where they are called.
template <class... Args>
void Hook(void (*fn)(Args...), Args... args) {
  if (fn != nullptr) fn(args...);
}

// The value 0 stands for no key, also when there is no key hook.
uint16_t NextKey(RunContext& c) { return c.hooks.nextKey != nullptr ? c.hooks.nextKey() : 0; }

bool Paused(const RunContext& c) { return (c.game->requestFlags & kRequestPaused) != 0; }

// Runs the opening steps of a frame, in the same order as the main loop, without simulation, input
// or drawing. RunGame uses it to let the script's tasks work before the first frame.
void BackgroundStep(RunContext& c) {
  Hook(c.hooks.updateTimers);
  Hook(c.hooks.pumpMessages);
  Hook(c.hooks.sfxUpdate);
  if (script::ScriptVM* vm = Vm(c)) script::RunAllTasks(vm);
  Hook(c.hooks.movUpdate);
}

}  // namespace

// Depends on its arguments alone and changes nothing; ApplyNextRun puts the choice into effect.
NextRun ChooseNextRun(int16_t code, const RunNames& names, bool benchmark, bool cutCapture,
                      const char* stringParameter) {
  // Used for codes without a rule of their own, among them the 0 of a run that was quit or
  // stopped.
  const NextRun fallback =
      benchmark ? Exit(kExitBenchmark) : Run(names.intro, kDefaultClass, kDefaultParameter);
  switch (code) {
    case -3:
    case 7:
      return Run(names.intro, 9, 6004);
    case 1:
      return Run(names.story, kStoryClass, -1);
    case 2:
      return Run(names.intro, 3, 0);
    case 3:
      return Exit(0);
    case 4:
      return Run(names.intro, 4, 4000);
    case 5:
      return Run(names.intro, 7, 0);
    case 6:
      return Run(names.intro, 4, 2000);
    case 8:
      return Run(names.galaxyEditor, kStoryClass, -2);
    case 9:
      // A string parameter of "6100" starts the intro with 6100; without a leading number it is
      // 6000.
      return Run(names.intro, cutCapture ? 6 : 9, LeadingNumber(stringParameter, 6000));
    case 10: {
      // A null script means that ApplyNextRun leaves the current one in place.
      NextRun next = Run(nullptr, 9, 6700);
      return next;
    }
    case 11: case 12: case 13: case 21: case 22: case 23: case 31: case 32: case 33: case 99:
      return Run(names.tutorial, kStoryClass, code);
    case 90:
      return Run(names.story, kStoryClass, -2);
    default:
      break;
  }
  // Codes 100 to 122 are load requests for slots 0 to 22. Loading slot 13 ends a run with 113,
  // which becomes parameter 13 here; the class 0 is ignored because keepClass is set.
  if (code >= 100 && code <= 122) {
    if (benchmark) return Exit(kExitBenchmark);
    NextRun next = Run(nullptr, 0, code - 100);
    next.keepClass = true;
    next.restart = true;
    return next;
  }
  return fallback;
}

// Turns pointer input into keys, with later tests winning: movement beats buttons, buttons beat
// the real key, and vertical beats horizontal. The limits are exclusive, so a dy of -50 does
// nothing and -51 means up. With the left button held and a dy of -60 the result is up, not enter.
uint16_t IntroKey(uint16_t key, const PointerInput& p) {
  if (p.leftHeld != 0) {
    key = kKeyEnter;
  } else if (p.rightHeld != 0) {
    key = kKeyEscape;
  }
  if (p.wheel > 0 || p.dy < -50) return p.middleHeld != 0 ? kKeyLeft : kKeyUp;
  if (p.wheel < 0 || p.dy > 50) return p.middleHeld != 0 ? kKeyRight : kKeyDown;
  if (p.dx < -50) return kKeyLeft;
  if (p.dx > 50) return kKeyRight;
  return key;
}

// An answer of -1 also sets runStop, so the run ends whether or not the caller looks at the
// answer.
int32_t Q7_CallInput(RunContext& c, int32_t key) {
  CallQ7(c, kStoryClass, "Input", {key});
  const int32_t answer = GameResultInt(*c.game);
  if (answer == -1) c.game->runStop = 1;
  return answer;
}

int32_t Q7_CallCheckEquipment(RunContext& c, int32_t n) {
  CallQ7(c, kStoryClass, "CheckEquipment", {n});
  return GameResultInt(*c.game);
}

// Returns 0 to end the run and 1 to go on. Unpaused, it handles one key and returns; paused, it
// stays inside this call until a key arrives, so no frame is drawn meanwhile.
int HandlePauseAndKeys(RunContext& c) {
  Game& game = *c.game;
  uint16_t key = NextKey(c);
  if (!Paused(c)) {
    const bool delivered = c.hooks.shipDeliveredInput != nullptr && c.hooks.shipDeliveredInput() != 0;
    int32_t answer = 0;
    // The script is passed over only when the ship has delivered input and no key is waiting; a
    // real key still reaches it.
    if (!(delivered && key == 0)) {
      answer = Q7_CallInput(c, key);
      if (answer == -1) return 0;
    }
    Hook(c.hooks.clearShipDelivered);
    // A run whose script made no cockpit has no ship; the controls take null.
    void* ship = c.hooks.controlledShip != nullptr ? c.hooks.controlledShip() : nullptr;
    // A nonzero answer means the script used the key, so it neither pauses the game nor becomes
    // lastKey. An answer of 2 changes the last argument to 0.
    if (answer != 0) {
      if (c.hooks.shipControls != nullptr) c.hooks.shipControls(ship, key, answer == 2 ? 0 : 1);
      return 1;
    }
    // Paused is asked again because the script's Input may just have called Q7_SetPause, which has
    // already interrupted the movies.
    if ((key == kKeyPause || key == kKeyPauseKey) && !Paused(c)) {
      game.requestFlags |= kRequestPaused;
      Hook(c.hooks.interruptMovies);
    }
    game.lastKey = key;
    if (c.hooks.shipControls != nullptr) c.hooks.shipControls(ship, key, 1);
    return 1;
  }
  if (key == kKeyQuit) {
    // The next run must not inherit the pause: the intro never clears it.
    game.requestFlags &= ~kRequestPaused;
    return 0;
  }
  // Ignores the key that started the pause while it repeats. For the keys pause, pause, 0, pause,
  // the repeat is skipped, the 0 resets lastKey, and the second press ends the wait.
  while (key == 0 || key == game.lastKey) {
    game.lastKey = key;
    Hook(c.hooks.pumpMessages);
    if (game.runStop != 0) return 0;  // the window closed meanwhile
    key = NextKey(c);
  }
  game.requestFlags &= ~kRequestPaused;
  if (c.config != nullptr) foundation::ClockFrameDelta(c.config->clock);
  CallQuiet(c, kStoryClass, "NotifyPause", {0});
  return 1;
}

// Plays one run to its end and returns its code: the intro's nonzero Input answer, 100 plus the
// slot for a load request, or otherwise 0.
int16_t RunGame(RunContext& c) {
  Game& game = *c.game;
  int32_t code = 0;
  game.runStop = 0;
  Hook(c.hooks.interruptMovies);
  Hook(c.hooks.resetGalaxyRun);

  if (game.restart != 0) {
    // Cleared at once so that the flag serves one run; the next starts its script normally unless
    // ApplyNextRun sets it again.
    game.restart = 0;
    Hook(c.hooks.loadEffects);
    if (c.program != nullptr) {
      P_InitLoadingScreenTable(*c.program);
      P_ShowNextLoadingScreenNow(*c.program);
    }
    // Without a load hook the load counts as failed.
    const int loaded = c.hooks.loadGame != nullptr ? c.hooks.loadGame(game.runParameter) : 0;
    if (loaded == 0 && c.hooks.exitGame != nullptr) c.hooks.exitGame(29);
    CallQ7(c, game.runClass, "Restart", {game.runParameter});
  } else {
    if (c.program != nullptr) LeaveLocation(*c.program, 0);
    if (script::ScriptVM* vm = Vm(c)) {
      // A missing script is reported by the loader ("File not found.\n")
      // and the run goes on with the script the machine holds. When it holds
      // none, the run would wait for ever on an empty screen: the program
      // ends instead, naming what it looked for.
      const std::string name = game.nextScript != nullptr ? game.nextScript : "";
      if (script::LoadScriptImage(vm, name, c.readFile) == 0 && vm->image == nullptr &&
          c.hooks.exitGame != nullptr) {
        GetExitState().detail = "No script \"" + name + "\" in the catalogs, nor the file \"" +
                                script::ScriptPathName(script::kScriptPathPattern, name) + "\".\n";
        c.hooks.exitGame(kExitFileNotFound);
      }
    }
    if (c.program != nullptr) StartLocation(*c.program, game.nextScript);
    Hook(c.hooks.loadEffects);
    CallQ7(c, game.runClass, "Init", {game.runParameter});
    // These two hooks come after Init and before Run, so the script's Run can rely on what they
    // set up.
    Hook(c.hooks.prepareSpaceRun);
    Hook(c.hooks.createCockpits);
    CallQ7(c, game.runClass, "Run", {game.runParameter});
    BackgroundStep(c);
    BackgroundStep(c);
  }

  while (game.runStop == 0) {
    // Read once, before the tasks run: a pause raised by a task still lets this pass step the
    // simulation, and HandlePauseAndKeys then starts waiting.
    const bool paused = Paused(c);
    if (paused && c.config != nullptr) {
      foundation::ClockUpdate(c.config->clock);
      foundation::ClockFrameDelta(c.config->clock);
    }
    Hook(c.hooks.updateTimers);
    Hook(c.hooks.pumpMessages);
    Hook(c.hooks.sfxUpdate);
    if (script::ScriptVM* vm = Vm(c)) script::RunAllTasks(vm);
    Hook(c.hooks.movUpdate);
    if (!paused) Hook(c.hooks.stepSimulation);

    // Only the intro gets pointer input as keys and can end a run with a code of its own; other
    // scripts go through HandlePauseAndKeys.
    const bool intro = game.nextScript != nullptr && c.names.intro != nullptr &&
                       std::strcmp(game.nextScript, c.names.intro) == 0;
    if (intro) {
      PointerInput pointer = c.hooks.pointer != nullptr ? c.hooks.pointer() : PointerInput{};
      const uint16_t key = IntroKey(NextKey(c), pointer);
      CallQ7(c, game.runClass, "Input", {key});
      const int32_t answer = GameResultInt(game);
      if (answer != 0) {
        code = answer;
        break;
      }
    } else if (HandlePauseAndKeys(c) == 0) {
      code = 0;
      break;
    }

    // Handled before the load request, because a load leaves the loop and would leave the save
    // undone.
    if ((game.requestFlags & kRequestSave) != 0) {
      game.requestFlags &= ~kRequestSave;
      const int saved = c.hooks.saveGame != nullptr
                            ? c.hooks.saveGame(game.requestSlot, game.saveName,
                                               game.saveDescription, game.saveValue)
                            : 0;
      // Cleared after freeing, since the next Q7_Save hands the old pointers to ReplaceString.
      foundation::MemFree(game.saveName);
      foundation::MemFree(game.saveDescription);
      game.saveName = nullptr;
      game.saveDescription = nullptr;
      script::ScriptVM* vm = Vm(c);
      // A class that has SaveFinished2 learns whether the save worked; one without it is told only
      // that saving is over.
      if (vm != nullptr && script::ObjectHasFunction(*vm, game.runClass, "SaveFinished2")) {
        CallQ7(c, game.runClass, "SaveFinished2", {saved});
      } else {
        CallQ7(c, game.runClass, "SaveFinished", {});
      }
    }
    if ((game.requestFlags & kRequestLoad) != 0) {
      game.requestFlags &= ~kRequestLoad;
      // Any slot a script names; the run code is taken as 16 bits later.
      code = static_cast<int32_t>(100u + static_cast<uint32_t>(game.requestSlot));
      break;
    }

    const bool capture = game.captureRequest != 0;
    int32_t quality = 0;
    // A captured frame is drawn at quality 100. The old level comes back before UpdateAutoDetail
    // runs, so the governor does not see the temporary value.
    if (capture && c.config != nullptr) {
      quality = c.config->qualityLevel;
      c.config->qualityLevel = 100;
    }
    Hook(c.hooks.renderFrame);
    if (capture && c.config != nullptr) c.config->qualityLevel = quality;
    if (c.program != nullptr && c.config != nullptr) UpdateAutoDetail(c.program->governor, *c.config);
    if (c.hooks.present != nullptr) c.hooks.present(capture ? 1 : 0);
    game.captureRequest = 0;
    // Only passes that reach this point count, so one that breaks off for a load or an exit adds
    // no frame.
    if (game.benchmarkRunning != 0) ++game.benchmarkFrames;
  }

  // After a break the flag may still be 0; from here on it reads as stopped, also for the script's
  // Stop.
  game.runStop = 1;
  CallQuiet(c, game.runClass, "Stop", {});
  Hook(c.hooks.endRun);
  if (c.program != nullptr) LeaveLocation(*c.program, 0);
  // Keeps a time warp set during this run from carrying over into the next.
  if (c.config != nullptr) c.config->clock.timeWarp = 0x10000;
  NextKey(c);
  return static_cast<int16_t>(code);
}

// Fields the choice leaves open keep their value: a null script keeps the current script and
// keepClass the class. The restart flag is only set here, and RunGame clears it.
void ApplyNextRun(RunContext& c, const NextRun& next) {
  if (next.kind == NextRun::kExit) {
    if (c.hooks.exitGame != nullptr) c.hooks.exitGame(next.exitCode);
    return;
  }
  Game& game = *c.game;
  if (next.script != nullptr) SetNextScript(game, next.script);
  if (!next.keepClass) game.runClass = next.runClass;
  game.runParameter = next.parameter;
  if (next.restart) game.restart = 1;
}

// A maxRuns of 0 or less sets no limit.
void RunLoop(RunContext& c, int maxRuns) {
  for (int runs = 0; maxRuns <= 0 || runs < maxRuns; ++runs) {
    // Empties the key queue so that keys left from the last run do not reach the new one; messages
    // are pumped at least once.
    do {
      Hook(c.hooks.pumpMessages);
    } while (NextKey(c) != 0);
    const int16_t code = RunGame(c);
    const bool benchmark =
        c.config != nullptr && (c.config->developerFlags & foundation::kDevBenchmark) != 0;
    ApplyNextRun(c, ChooseNextRun(code, c.names, benchmark, c.cutCapture, c.game->stringParameter));
  }
}

}  // namespace shell
