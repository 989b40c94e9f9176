#include "game/input_script.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/records.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/clock.h"
#include "foundation/hash_table.h"
#include "foundation/random.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "game/game_screen.h"
#include "game/world.h"
#include "shell/dialog.h"

namespace game {

namespace {

enum class StepKind {
  WaitLine,
  WaitFrames,
  WaitMs,
  Key,
  Tap,
  Hold,
  MouseMove,
  MouseButton,
  Wheel,
  Shot,
  Print,
  Close,
  Click,
  Pick,
};

struct Step {
  StepKind kind = StepKind::WaitFrames;
  int line = 0;        // in the script, for messages
  std::string source;  // the script's line, for messages
  std::string text;
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  bool shift = false;
  bool down = false;
  int a = 0, b = 0;
};

using Clock = std::chrono::steady_clock;

// Frames a step may wait on the game (and the game's end may take after
// the last step) unless the script says otherwise: more than three times
// the longest wait of the program tests, about 290 frames. A script that
// drives the game clock ("frame time") needs as many frames for a line on
// any machine, so the limit holds however slowly the frames come.
constexpr int kDefaultWaitLimit = 1000;
// The status of a game that waited past its limit: not the 0 every end of
// the game itself gives.
constexpr int kGaveUpStatus = 3;

struct Player {
  bool active = false;
  std::deque<Step> steps;
  bool stepStarted = false;
  int startFrame = 0;
  Clock::time_point startTime;  // of the current step
  int frames = 0;
  Clock::time_point readTime;  // of the script
  int reportEveryMs = 0;       // 0: frames are not reported
  int64_t nextReportMs = 0;
  // Debug lines written since the step before the current one was done.
  std::vector<std::string> lines;
  // Keys pressed at the last tick, released at the next.
  std::vector<Step> releases;
  // Held keys, each released once the frame count reaches its `a`.
  std::vector<Step> held;
  int lastKeyFrame = -1;  // the frame of the last key pressed
  uint64_t physicalBytes = 0, pageFileBytes = 0;
  bool memorySet = false;
  int frameMs = 0;  // "frame time": the game clock's step a frame; 0 = the real clock
  int waitLimit = kDefaultWaitLimit;  // "wait limit", in frames
  bool ending = false;                // every step is done: the game should end
  int endFrame = 0;                   // the frame of the last step
  bool seedSet = false;
  uint32_t seed = 0;  // "random seed"
};

Player& ThePlayer() {
  static Player player;
  return player;
}

[[noreturn]] void Refuse(int line, const std::string& why) {
  std::fprintf(stderr, "q7: input script line %d: %s\n", line, why.c_str());
  std::exit(2);
}

uint32_t MainWindowId() { return static_cast<uint32_t>(foundation::AppState().mainWindow); }

void Push(SDL_Event& e) {
  if (SDL_PushEvent(&e) < 0) std::fprintf(stderr, "q7: input script: %s\n", SDL_GetError());
}

void PushKey(SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = MainWindowId();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  Push(e);
}

Step Parse(const std::string& text, int line) {
  std::istringstream in(text);
  std::string verb;
  in >> verb;
  Step s;
  s.line = line;
  s.source = text;
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    const size_t start = r.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : r.substr(start);
  };
  auto number = [&](int& out) {
    if (!(in >> out)) Refuse(line, "a number is missing in \"" + text + "\"");
  };
  if (verb == "wait") {
    std::string what;
    in >> what;
    if (what == "line") {
      s.kind = StepKind::WaitLine;
      s.text = rest();
      if (s.text.empty()) Refuse(line, "\"wait line\" needs a text");
    } else if (what == "frames") {
      s.kind = StepKind::WaitFrames;
      number(s.a);
    } else if (what == "ms") {
      s.kind = StepKind::WaitMs;
      number(s.a);
    } else {
      Refuse(line, "\"wait\" takes \"line\", \"frames\" or \"ms\"");
    }
  } else if (verb == "key" || verb == "tap") {
    s.kind = verb == "key" ? StepKind::Key : StepKind::Tap;
    std::string name = rest();
    if (name.rfind("shift+", 0) == 0) {
      s.shift = true;
      name = name.substr(6);
    }
    s.scancode = SDL_GetScancodeFromName(name.c_str());
    if (s.scancode == SDL_SCANCODE_UNKNOWN) Refuse(line, "no key is named \"" + name + "\"");
  } else if (verb == "hold") {
    s.kind = StepKind::Hold;
    // The name may have blanks ("Left Ctrl"): the count is the last word.
    std::string name = rest();
    const size_t blank = name.find_last_of(' ');
    if (blank == std::string::npos) Refuse(line, "a number is missing in \"" + text + "\"");
    std::istringstream count(name.substr(blank + 1));
    if (!(count >> s.a) || !count.eof()) Refuse(line, "a number is missing in \"" + text + "\"");
    name.erase(name.find_last_not_of(' ', blank) + 1);
    if (s.a < 1) Refuse(line, "\"hold\" needs at least one frame");
    s.scancode = SDL_GetScancodeFromName(name.c_str());
    if (s.scancode == SDL_SCANCODE_UNKNOWN) Refuse(line, "no key is named \"" + name + "\"");
  } else if (verb == "mouse") {
    std::string what;
    in >> what;
    if (what == "move") {
      s.kind = StepKind::MouseMove;
      number(s.a);
      number(s.b);
    } else if (what == "down" || what == "up") {
      s.kind = StepKind::MouseButton;
      s.down = what == "down";
      const std::string button = rest();
      s.a = button == "left" ? SDL_BUTTON_LEFT
            : button == "middle" ? SDL_BUTTON_MIDDLE
            : button == "right" ? SDL_BUTTON_RIGHT
                                : 0;
      if (s.a == 0) Refuse(line, "no mouse button is named \"" + button + "\"");
    } else {
      Refuse(line, "\"mouse\" takes \"move\", \"down\" or \"up\"");
    }
  } else if (verb == "wheel") {
    s.kind = StepKind::Wheel;
    number(s.a);
  } else if (verb == "shot") {
    s.kind = StepKind::Shot;
  } else if (verb == "print") {
    s.kind = StepKind::Print;
    s.text = rest();
  } else if (verb == "close") {
    s.kind = StepKind::Close;
  } else if (verb == "click") {
    s.kind = StepKind::Click;
    number(s.a);
  } else if (verb == "pick") {
    s.kind = StepKind::Pick;
    number(s.a);
    s.text = rest();
  } else {
    Refuse(line, "unknown step \"" + verb + "\"");
  }
  return s;
}

platform::MemoryStatus ScriptedMemory() {
  const Player& p = ThePlayer();
  return {p.physicalBytes, p.pageFileBytes};
}

// Hands the game clock to the script once the configuration holds it;
// `frameShown` gives it the step of a frame.
void DriveClock(const Player& p, bool frameShown) {
  if (p.frameMs <= 0) return;
  foundation::GeneralConfig* config = World().config;
  if (config == nullptr) return;
  foundation::Clock& clock = config->clock;
  clock.driven = true;
  if (frameShown) {
    foundation::SetForcedDelta(
        clock, static_cast<int32_t>((int64_t{p.frameMs} * clock.timeWarp + 0x8000) >> 16));
  }
}

void Done(Player& p) {
  p.steps.pop_front();
  p.stepStarted = false;
  p.lines.clear();
}

// Ends a game that waited past the limit, so that a test waiting for it
// fails in minutes rather than at its runner's timeout: says what it waited
// for and the last few different debug lines it had instead. The game is
// left as it stands, mid-frame, without its tear-down.
[[noreturn]] void GiveUp(const Player& p, const std::string& what) {
  std::fprintf(stderr, "q7: input script %s in %d frames (wait limit); the game is stopped\n",
               what.c_str(), p.waitLimit);
  constexpr size_t kShown = 8;
  std::vector<const std::string*> last;
  for (auto it = p.lines.rbegin(); it != p.lines.rend() && last.size() < kShown; ++it) {
    auto same = [&](const std::string* l) { return *l == *it; };
    if (std::none_of(last.begin(), last.end(), same)) last.push_back(&*it);
  }
  std::fprintf(stderr, "q7: the last debug lines before it:%s\n", last.empty() ? " none" : "");
  for (auto it = last.rbegin(); it != last.rend(); ++it)
    std::fprintf(stderr, "q7:   %s\n", (*it)->c_str());
  std::fflush(nullptr);
  std::_Exit(kGaveUpStatus);
}

// Gives up on a step that waits on the game past the limit.
void CheckWait(const Player& p, const Step& s) {
  if (p.frames - p.startFrame < p.waitLimit) return;
  GiveUp(p, "line " + std::to_string(s.line) + ": \"" + s.source + "\" not done");
}

// Runs the steps that are due at a poll of the input; stops at the first
// that must wait, and after a key, so that each key has a poll of its own.
void Tick(Player& p) {
  for (const Step& r : p.releases) {
    PushKey(r.scancode, false);
    if (r.shift) PushKey(SDL_SCANCODE_LSHIFT, false);
  }
  p.releases.clear();
  for (size_t i = 0; i < p.held.size();) {
    if (p.frames >= p.held[i].a) {
      PushKey(p.held[i].scancode, false);
      p.held.erase(p.held.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  while (!p.steps.empty()) {
    Step& s = p.steps.front();
    if (!p.stepStarted) {
      p.stepStarted = true;
      p.startFrame = p.frames;
      p.startTime = Clock::now();
    }
    switch (s.kind) {
      case StepKind::WaitLine: {
        bool seen = false;
        for (const std::string& line : p.lines) seen = seen || line.find(s.text) != std::string::npos;
        if (!seen) {
          CheckWait(p, s);
          return;
        }
        Done(p);
        break;
      }
      case StepKind::WaitFrames:
        if (p.frames - p.startFrame < s.a) return;
        Done(p);
        break;
      case StepKind::WaitMs:
        if (Clock::now() - p.startTime < std::chrono::milliseconds(s.a)) return;
        Done(p);
        break;
      case StepKind::Key:
        // The frame takes only the newest key of its polls: a key pressed
        // in the same frame as the one before would hide it.
        if (p.lastKeyFrame >= 0 && p.frames == p.lastKeyFrame) return;
        p.lastKeyFrame = p.frames;
        if (s.shift) PushKey(SDL_SCANCODE_LSHIFT, true);
        PushKey(s.scancode, true);
        p.releases.push_back(s);
        Done(p);
        return;
      case StepKind::Tap:
        // Down and up again before the keyboard is read.
        if (p.lastKeyFrame >= 0 && p.frames == p.lastKeyFrame) return;
        p.lastKeyFrame = p.frames;
        if (s.shift) PushKey(SDL_SCANCODE_LSHIFT, true);
        PushKey(s.scancode, true);
        PushKey(s.scancode, false);
        if (s.shift) PushKey(SDL_SCANCODE_LSHIFT, false);
        Done(p);
        return;
      case StepKind::Hold: {
        if (p.lastKeyFrame >= 0 && p.frames == p.lastKeyFrame) return;
        p.lastKeyFrame = p.frames;
        PushKey(s.scancode, true);
        Step release = s;
        release.a = p.frames + s.a;
        p.held.push_back(release);
        Done(p);
        return;
      }
      case StepKind::MouseMove: {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = MainWindowId();
        e.motion.xrel = s.a;
        e.motion.yrel = s.b;
        Push(e);
        Done(p);
        return;
      }
      case StepKind::MouseButton: {
        SDL_Event e{};
        e.type = s.down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = MainWindowId();
        e.button.button = static_cast<uint8_t>(s.a);
        e.button.state = s.down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        Push(e);
        Done(p);
        return;
      }
      case StepKind::Wheel: {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = MainWindowId();
        e.wheel.y = s.a;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        Push(e);
        Done(p);
        return;
      }
      case StepKind::Shot:
        World().game.captureRequest = 1;
        Done(p);
        break;
      case StepKind::Print: {
        // The lines stand in the window only until the next frame, so the
        // window is written out at once.
        foundation::DebugWindowPrint("%s", s.text.c_str());
        GameWorld& w = World();
        if (w.screen != nullptr && w.config != nullptr) {
          w.screenshots.captureFolder = w.config->captureFolder;
          SaveGameScreenshot(*w.screen, w.screenshots, w.config->clock);
        }
        Done(p);
        break;
      }
      case StepKind::Close: {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = MainWindowId();
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        Push(e);
        Done(p);
        return;
      }
      case StepKind::Click:
      case StepKind::Pick:
        CheckWait(p, s);
        return;  // the launcher's steps wait for its frames
    }
  }
  if (!p.ending) {
    p.ending = true;
    p.endFrame = p.frames;
  } else if (p.frames - p.endFrame >= p.waitLimit) {
    GiveUp(p, "done, and the game did not end");
  }
}

}  // namespace

void StartInputScript() {
  const char* path = std::getenv("Q7_INPUT_SCRIPT");
  if (path == nullptr || path[0] == '\0') return;
  std::ifstream in(path);
  if (!in) Refuse(0, std::string("cannot read ") + path);
  Player& p = ThePlayer();
  p.active = true;
  p.readTime = Clock::now();
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    text = text.substr(start);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    if (text.rfind("memory", 0) == 0) {
      std::istringstream numbers(text.substr(6));
      uint64_t physical = 0, page = 0;
      if (!(numbers >> physical >> page)) Refuse(line, "\"memory\" takes two sizes in MB");
      p.physicalBytes = physical << 20;
      p.pageFileBytes = page << 20;
      platform::SetMemoryStatusSource(ScriptedMemory);
      continue;
    }
    if (text.rfind("frame time", 0) == 0) {
      std::istringstream number(text.substr(10));
      if (!(number >> p.frameMs) || p.frameMs < 1 || p.frameMs > 200)
        Refuse(line, "\"frame time\" takes 1 to 200 ms");
      continue;
    }
    if (text.rfind("random seed", 0) == 0) {
      std::istringstream number(text.substr(11));
      int64_t seed = -1;
      if (!(number >> seed) || seed < 0 || seed > 0xFFFFFFFFll)
        Refuse(line, "\"random seed\" takes 0 to 4294967295");
      p.seed = static_cast<uint32_t>(seed);
      p.seedSet = true;
      continue;
    }
    if (text.rfind("wait limit", 0) == 0) {
      std::istringstream number(text.substr(10));
      if (!(number >> p.waitLimit) || p.waitLimit < 1)
        Refuse(line, "\"wait limit\" takes a number of frames");
      continue;
    }
    if (text.rfind("report frames", 0) == 0) {
      std::istringstream numbers(text.substr(13));
      if (!(numbers >> p.reportEveryMs) || p.reportEveryMs < 1)
        Refuse(line, "\"report frames\" takes a period in ms");
      p.nextReportMs = p.reportEveryMs;
      continue;
    }
    p.steps.push_back(Parse(text, line));
  }
}

bool InputScriptDrivesTheClock() {
  const Player& p = ThePlayer();
  return p.active && p.frameMs > 0;
}

void InputScriptSeedRandom() {
  const Player& p = ThePlayer();
  if (p.active && p.seedSet) foundation::SeedRandom(p.seed);
}

void InputScriptPoll() {
  Player& p = ThePlayer();
  if (!p.active) return;
  DriveClock(p, false);
  Tick(p);
}

void InputScriptFrame() {
  Player& p = ThePlayer();
  if (!p.active) return;
  ++p.frames;
  DriveClock(p, true);
  if (p.reportEveryMs == 0) return;
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.readTime).count();
  if (ms < p.nextReportMs) return;
  std::fprintf(stderr, "q7: frames %d at %lld ms\n", p.frames, static_cast<long long>(ms));
  while (p.nextReportMs <= ms) p.nextReportMs += p.reportEveryMs;
}

void InputScriptRunEnded() {
  Player& p = ThePlayer();
  if (!p.active) return;
  for (const Step& h : p.held) PushKey(h.scancode, false);
  p.held.clear();
}

void InputScriptDebugLine(const char* text) {
  Player& p = ThePlayer();
  if (p.active && text != nullptr) p.lines.emplace_back(text);
}

namespace {

// How long the launcher may wait for events before its next pass: at once
// while a step is due or a key is still to be let go, the rest of a "wait
// ms", and without limit when nothing is left for it to do (a "wait line"
// waits for the game, which the launcher precedes).
int LauncherRestMs(const Player& p) {
  if (!p.releases.empty() || !p.held.empty()) return 0;
  if (p.steps.empty()) return -1;
  const Step& s = p.steps.front();
  if (s.kind == StepKind::WaitLine) return -1;
  if (s.kind != StepKind::WaitMs || !p.stepStarted) return 0;
  const auto left = std::chrono::milliseconds(s.a) - (Clock::now() - p.startTime);
  return static_cast<int>(
      std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

}  // namespace

int InputScriptLauncherFrame(shell::Dialog& top, int) {
  Player& p = ThePlayer();
  if (!p.active) return -1;
  ++p.frames;
  Tick(p);
  if (p.steps.empty()) return LauncherRestMs(p);
  const Step s = p.steps.front();
  if (s.kind != StepKind::Click && s.kind != StepKind::Pick) return LauncherRestMs(p);
  shell::DialogControl* control = top.find(s.a);
  if (control == nullptr || !control->enabled) return 0;  // not this dialog, or not yet
  if (s.kind == StepKind::Pick) {
    int32_t index = -1;
    for (size_t i = 0; i < control->items.size() && index < 0; ++i) {
      if (control->items[i].rfind(s.text, 0) == 0) index = static_cast<int32_t>(i);
    }
    if (index < 0) Refuse(s.line, "no item of control " + std::to_string(s.a) + " starts with \"" +
                                      s.text + "\"");
    Done(p);
    shell::SelectItem(top, s.a, index);
    return 0;
  }
  Done(p);
  // A click may open a dialog of its own, which runs here until it closes
  // and plays the steps after this one in its frames.
  shell::ClickControl(top, s.a);
  return 0;
}

namespace {

struct ShakeWatch {
  GameWorld* world = nullptr;
  void (*shake)(void* context, space::SpaceObject* ship, int32_t strength) = nullptr;
};

ShakeWatch& TheShakeWatch() {
  static ShakeWatch watch;
  return watch;
}

// Cockpits of `ship` whose hit shake is still running.
int ShakingCockpits(const cockpit::CockpitManager& manager, const space::SpaceObject* ship) {
  if (manager.cockpits == nullptr) return 0;
  const int32_t now = cockpit::GameTime(manager);
  int count = 0;
  for (int32_t key = foundation::HashNextKey(manager.cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager.cockpits, key)) {
    const auto* c = static_cast<const cockpit::Cockpit*>(foundation::HashGet(manager.cockpits, key));
    if (c != nullptr && c->ownShip == ship && foundation::TimeDiff(c->hitShakeEnd, now) > 0) ++count;
  }
  return count;
}

}  // namespace

void WatchHitShakes(GameWorld& world) {
  ShakeWatch& watch = TheShakeWatch();
  if (!ThePlayer().active || watch.world != nullptr) return;
  watch.world = &world;
  watch.shake = world.space.cockpit.startHitShake;
  world.space.cockpit.startHitShake = [](void* context, space::SpaceObject* ship, int32_t strength) {
    const ShakeWatch& w = TheShakeWatch();
    if (w.shake != nullptr) w.shake(context, ship, strength);
    const cockpit::CockpitManager* manager = w.world->cockpits;
    if (ship == nullptr || manager == nullptr || ShakingCockpits(*manager, ship) == 0) return;
    std::fprintf(stderr, "q7: cockpit of ship %d shakes at level %d\n", ship->id,
                 std::clamp(strength, 0, 100));
  };
}

void InputScriptCockpits(const cockpit::CockpitManager& manager, const char* when) {
  if (!ThePlayer().active || manager.cockpits == nullptr) return;
  for (int32_t key = foundation::HashNextKey(manager.cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager.cockpits, key)) {
    const auto* c = static_cast<const cockpit::Cockpit*>(foundation::HashGet(manager.cockpits, key));
    if (c == nullptr) continue;
    const b3d::B3DInst* grid = cockpit::HudSlotInst(manager, c->grid.slot);
    std::fprintf(stderr,
                 "q7: cockpit %d %s: view %d, zoom %d, zoom flags %u, tracking %d, target %d, "
                 "number %d, connect %d, grid %d shown %d in scene %d, nav map %d\n",
                 c->id, when, c->viewMode, c->zoom, c->zoomFlags, c->trackingMode,
                 c->tracked != nullptr ? c->tracked->id : 0, c->cockpitNumber, c->connectMode,
                 c->grid.flag, c->grid.slot.shown,
                 grid != nullptr && grid->scene != nullptr ? grid->scene->id : 0,
                 c->navMapPanel.state);
  }
}

}  // namespace game
