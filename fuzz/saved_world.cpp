// Whole saved games loaded into the running sample world. The game is
// started once the way the game main starts it (every device and engine,
// headless), in a scratch folder of its own that holds the sample's data;
// the sample's location then plays a few seconds and saves itself, and
// those games join the corpus. Each input is an uncompressed saved game:
// it is loaded as a restored run loads it, and the run plays 30 frames
// (or, when the load refuses the game, none) and ends as runs end, which
// frees everything the game made.
//
// The mutator works at the level of the game's records as well as of its
// bytes: it points a link (a parent, a scene, a container, an instance, a
// cockpit's camera or slot, a waiting task) at another record, at a
// record of another kind or at nothing, changes a count, or gives a record
// another's id (tools/savemaker/link_map.h).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/window_state.h"
#include "game/startup.h"
#include "game/world.h"
#include "link_map.h"
#include "shell/p_engine.h"
#include "shell/run_loop.h"
#include "shell/savegame.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr int kFramesPerInput = 30;
constexpr int kSeedSlot = 7;
constexpr int kSeedFrames[] = {40, 90, 140};

std::string& Scratch() {
  static std::string folder;
  return folder;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A folder of this process beside the sample's data: every file and
// folder of the sample linked into it, but nothing a run writes (traces,
// games, pictures, recordings), which goes into the folder itself.
void MakeScratch() {
  char pattern[] = "/tmp/q7-fuzz-world-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  Scratch() = pattern;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Q7_SAMPLE_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "settings" || EndsWith(name, ".txt") || EndsWith(name, ".sav") ||
        EndsWith(name, ".png") || EndsWith(name, ".rec") || EndsWith(name, ".stamp"))
      continue;
    std::filesystem::create_symlink(entry.path(), Scratch() + "/" + name, ec);
  }
  std::filesystem::create_directories(Scratch() + "/settings", ec);
  // The links go with the folder; what they point at stays.
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(Scratch(), e);
  });
}

std::span<const uint8_t> gInput;
int gFrames = 0;
int gFrameLimit = 0;
// How the inputs fared, said at exit.
int gLoaded = 0, gRefused = 0;

// A restored run's load, of the input instead of a slot's file. A game the
// load refuses would end the program (code 29); here the run is ended at
// once instead, the engines holding nothing of it and the script machine
// reset.
int LoadInput(int32_t) {
  game::GameWorld& w = game::World();
  std::string error;
  if (shell::LoadGameBytes(w.saves, gInput, error)) {
    ++gLoaded;
    return 1;
  }
  ++gRefused;
  // SAVED_WORLD_WHY set: each refusal's reason, to see which edits the
  // load turns away.
  if (std::getenv("SAVED_WORLD_WHY") != nullptr)
    std::fprintf(stderr, "saved_world refused: %s\n", error.c_str());
  if (w.saves.flushWaits != nullptr) w.saves.flushWaits(w.saves.timerContext);
  shell::LeaveLocation(w.program, 0);
  return 0;
}

void RefusedLoad(int16_t) { game::World().game.runStop = 1; }

// Each frame is 40 ms of game time as far as the clock allows (it is
// forced for one update only), so that a slow machine plays much the same.
void ForceFrameTime() { game::World().config->clock.forcedDelta = 40; }

void CountFrame(int) {
  ForceFrameTime();
  if (++gFrames >= gFrameLimit) game::World().game.runStop = 1;
}

std::vector<uint8_t> ReadSlot(int slot) {
  std::vector<uint8_t> bytes;
  foundation::FileHandle* f = foundation::FileOpenCompressed(shell::SaveSlotFileName(slot), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[1 << 16];
  for (size_t got; (got = foundation::FileRead(f, buffer, 1, sizeof buffer)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  foundation::FileClose(f);
  return bytes;
}

// The sample's location as a player starts it, played with the game's
// own hooks (its own save and load included) and saved at a few moments.
std::vector<std::vector<uint8_t>> PlayTheSample() {
  game::GameWorld& w = game::World();
  const shell::RunHooks real = w.run.hooks;
  std::vector<std::vector<uint8_t>> games;
  static std::vector<std::vector<uint8_t>>* out = nullptr;
  out = &games;
  w.run.hooks.present = [](int) {
    ForceFrameTime();
    ++gFrames;
    for (int at : kSeedFrames) {
      if (gFrames != at) continue;
      game::GameWorld& world = game::World();
      if (shell::SaveGame(world.saves, kSeedSlot, "fuzz", "", 0) == 1) out->push_back(ReadSlot(kSeedSlot));
    }
    if (gFrames >= kSeedFrames[std::size(kSeedFrames) - 1]) game::World().game.runStop = 1;
  };
  gFrames = 0;
  shell::ApplyNextRun(w.run, shell::ChooseNextRun(1, w.run.names, false, false, nullptr));
  for (int runs = 0; runs < 4 && gFrames < kSeedFrames[std::size(kSeedFrames) - 1]; ++runs) {
    const int16_t code = shell::RunGame(w.run);
    if (gFrames >= kSeedFrames[std::size(kSeedFrames) - 1]) break;
    // Only the location's own loads (run codes 100 and up) go on: a
    // location that ends leads to the intro, whose menu ends the program.
    if (code < 100) break;
    shell::ApplyNextRun(w.run, shell::ChooseNextRun(code, w.run.names, false, false, nullptr));
  }
  w.run.hooks = real;
  return games;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("Q7_INPUT_SCRIPT");
  MakeScratch();
  setenv("Q7_CONFIG_DIR", (Scratch() + "/settings").c_str(), 1);
  foundation::SetDiskRoot(Scratch());
  foundation::ResetAppState();
  std::vector<std::string> args{"WinCalled", "-noabout", "-window", "-s", "-m"};
  game::StartGame(args);
  game::GameWorld& w = game::World();
  ForceFrameTime();
  const std::vector<std::vector<uint8_t>> games = PlayTheSample();
  // The corpus folder (the first folder named) gets the sample's games.
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    struct stat st;
    if (arg[0] == '-' || ::stat(arg, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (size_t g = 0; g < games.size(); ++g) {
      std::ofstream(std::string(arg) + "/sample-game-" + std::to_string(g), std::ios::binary)
          .write(reinterpret_cast<const char*>(games[g].data()),
                 static_cast<std::streamsize>(games[g].size()));
    }
    break;
  }
  w.run.hooks.present = CountFrame;
  w.run.hooks.loadGame = LoadInput;
  w.run.hooks.exitGame = RefusedLoad;
  std::atexit([] { std::fprintf(stderr, "saved_world: %d games played, %d refused\n", gLoaded, gRefused); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  game::GameWorld& w = game::World();
  gInput = std::span<const uint8_t>(data, size);
  gFrames = 0;
  gFrameLimit = kFramesPerInput;
  w.game.restart = 1;
  w.game.requestFlags = 0;
  shell::RunGame(w.run);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  using namespace savemaker;
  std::minstd_rand rng(seed);
  if (size < 64 || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const LinkMap map = MapLinks(std::span<const uint8_t>(data, size));
  if (map.words.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  auto put = [&](size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    data[at] = static_cast<uint8_t>(u >> 24);
    data[at + 1] = static_cast<uint8_t>(u >> 16);
    data[at + 2] = static_cast<uint8_t>(u >> 8);
    data[at + 3] = static_cast<uint8_t>(u);
  };
  auto get = [&](size_t at) {
    return static_cast<int32_t>(uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
                                uint32_t{data[at + 2]} << 8 | uint32_t{data[at + 3]});
  };
  auto pick = [&](const std::vector<int32_t>& pool) {
    return pool.empty() ? 0 : pool[rng() % pool.size()];
  };
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    const LinkWord& w = map.words[rng() % map.words.size()];
    const int32_t old = get(w.offset);
    int32_t value = old;
    switch (rng() % 10) {
      case 0: case 1: case 2: case 3: case 4:
        value = pick(map.ids[static_cast<size_t>(w.kind)]);  // another record of its kind
        break;
      case 5:
        value = pick(map.ids[rng() % kLinkKinds]);  // a record of any kind
        break;
      case 6:
        value = 0;
        break;
      case 7:
        value = old + static_cast<int32_t>(rng() % 5) - 2;
        break;
      case 8: {  // two links of a kind trade places
        const LinkWord& other = map.words[rng() % map.words.size()];
        if (other.kind == w.kind && other.offset != w.offset) {
          value = get(other.offset);
          put(other.offset, old);
        }
        break;
      }
      default:
        value = static_cast<int32_t>(rng());
        break;
    }
    put(w.offset, value);
  }
  return size;
}
