#pragma once
// Saved games: one gzip stream per slot, "Q%02d.sav" in the working
// directory (never from the catalogs), laid out as 32-bit big-endian words
// and four-byte tags; a string is its length n and n + 1 bytes (text, NUL):
//
//   "QSA3" | name | description | story name | compile time | save value |
//   run class | run parameter |
//   "SYSB" | 6 | frame delay | game clock | real clock | time warp |
//            language | game setting |
//   "TIME" | n | n x (engine | flags | cookie | wake time | interrupt list) |
//   script state ("STOR" ...) | "B3D " | "MOVI" | "GALA" | "SECT" |
//   "INS " (only while a cockpit manager exists) | "/QSA"
//
// The engines above the shell write and read their own chunks; they plug
// in through the chunk table of SaveGameEnv in this fixed order. A game is
// assembled in memory, written to slot 99, read back and compared, and only
// then renamed over its slot: a failed save never costs the previous good
// file. A load parses and checks the whole stream before the Game, the
// clock or the timer waits change; a corrupt game ends the program with
// exit code 29.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/clock.h"
#include "script/heap.h"
#include "script/save_state.h"
#include "script/timer_engine.h"
#include "script/value.h"
#include "shell/native_call.h"

namespace shell {

struct Game;

inline constexpr int kSaveSlotCount = 23;  // slots 0..22 are listed
inline constexpr int kSaveRotationFirst = 20;
inline constexpr int kSaveRotationLast = 22;
inline constexpr int kSaveTempSlot = 99;
// Longest name and description a game may carry, and longest story name.
inline constexpr int32_t kMaxSaveTextLength = 1000;
inline constexpr int32_t kMaxSaveStoryLength = 100;
inline constexpr int32_t kSysbValueCount = 6;
// Bigger uncompressed streams are refused as corrupt.
inline constexpr size_t kMaxSavedGameBytes = size_t{256} << 20;

// "Q%02d.sav" of the slot.
std::string SaveSlotFileName(int slot);

// One timer wait as the "TIME" chunk holds it; the chunk is written and
// read by the timer engine's own routines.
using SavedTimerWait = script::TimerWaitRecord;

// The engines' chunks in the order a game holds them.
enum class SaveChunk : int { Script, B3D, Movies, Galaxy, Sectors, Cockpit, Count };
inline constexpr int kSaveChunkCount = static_cast<int>(SaveChunk::Count);

// An engine's chunk writer and reader. A writer appends its chunk and
// returns 1, or 0 to abandon the save; a reader consumes its chunk from
// the stream and returns 1, or 0 for a chunk it refuses. An empty slot
// fails both ways: a game without that engine's chunk could not be loaded.
struct SaveChunkSlot {
  int (*save)(void* context, foundation::ByteWriter& out) = nullptr;
  int (*load)(void* context, foundation::ByteReader& in) = nullptr;
  void* context = nullptr;
};

// The chunk of an engine whose state is not kept yet: its four-letter tag
// and closing tag ("/" and the tag's first three letters), nothing between,
// so that a game keeps the engine's place and tag. `tag` must outlive the
// slot (a string literal).
SaveChunkSlot EmptyChunkSlot(const char* tag);

// Everything a save or load touches outside the shell. Pointers may be
// null where noted.
struct SaveGameEnv {
  Game* game = nullptr;
  foundation::Clock* clock = nullptr;  // "SYSB"; null writes zeros and restores nothing
  int32_t language = 0;
  int32_t gameSetting = 0;
  // The game's machine: its story name and compile time go into the
  // header when the game is written. Null writes "" and 0.
  const script::ScriptVM* vm = nullptr;

  // Timer engine. Waits are collected for a save, and handed back one by
  // one after a load has been checked whole; restore returns 0 when no
  // wait can be had. flush wakes every wait with 0 and frees it (the
  // failure path of a load). Null: no waits to save, restore or flush.
  void* timerContext = nullptr;
  void (*collectWaits)(void* context, std::vector<SavedTimerWait>& out) = nullptr;
  int (*restoreWait)(void* context, const SavedTimerWait& wait) = nullptr;
  void (*flushWaits)(void* context) = nullptr;
  // Registered engine rows, row 0 included: a restored wait must name a
  // row 1..engineCount - 1.
  int32_t engineCount = 0;

  std::array<SaveChunkSlot, kSaveChunkCount> chunks{};
  // The cockpit chunk is written only while a manager exists; a load makes
  // one first, and reads the chunk only when that succeeds. Null: no
  // manager exists / none can be made.
  void* cockpitContext = nullptr;
  int (*cockpitExists)(void* context) = nullptr;
  int (*cockpitCreate)(void* context) = nullptr;

  // Steps around a save or load: interrupt the movies (both); free the
  // debris and effects (save); let the 3D engine free what no chunk
  // claimed (after a load). Each may be null.
  void* hookContext = nullptr;
  void (*interruptMovies)(void* context) = nullptr;
  void (*freeEffects)(void* context) = nullptr;
  void (*freeUnclaimed)(void* context) = nullptr;
  // Whether every record the engines hold has one owner, as a load needs
  // it: empty when so, else what is wrong. Asked before a game is written
  // (a state a load would refuse is not saved) and once every chunk of a
  // game is read (a game that breaks the rule is refused). Null: no check.
  std::string (*checkOwners)(void* context) = nullptr;
  // After a load passed the check: trees nobody claimed that hold owned
  // records are kept. Null: nothing kept.
  void (*claimOwnedTrees)(void* context) = nullptr;
  // A load refused after its chunks began to fill the engines: what they
  // made is dropped again, so that the engines hold what they held before
  // (nothing, at the start of a run). Null: nothing dropped.
  void (*abandonLoad)(void* context) = nullptr;

  // Calls a function of a script class by name with at most one integer
  // argument (argCount 0 or 1); 1 when the function exists. Null: no
  // script functions.
  void* scriptContext = nullptr;
  int (*callScript)(void* context, int32_t classId, const char* name, int argCount,
                    int32_t arg) = nullptr;
};

// Writes a game into the slot: below 20 the slot itself, 20 and above the
// rotating group 20..22. 1 when the game was written, verified and moved
// into place; 0 otherwise (a negative slot, a state that a load would
// refuse, a chunk writer that failed, a write error), and the slot's
// previous file is untouched. Why a game was not saved goes to stderr.
int SaveGame(SaveGameEnv& env, int slot, const char* name, const char* description,
             int32_t value);

// A save into the group: moves the group's existing games down to 20
// upward without gaps, then renames the file `newGame` into the first free
// slot, or, when all three hold games, drops 20's game once the new one is
// in place at 22. Returns the slot, or -1 when a step failed; every game
// the group held is then still in it. Empty files count as none.
int RotateSaveSlots(const std::string& newGame);

// What a load reads before applying anything.
struct SavedGameHeader {
  std::string name;
  std::string description;
  std::string storyName;
  uint32_t compileTime = 0;
  int32_t value = 0;
  int32_t runClass = 0;
  int32_t runParameter = 0;
  std::array<int32_t, kSysbValueCount> sysb{};
  int32_t sysbCount = 0;  // values the file listed; only the first six are kept
  std::vector<SavedTimerWait> waits;
};

// Parses and checks a whole uncompressed saved game, running the chunk
// readers in order and then the ownership check. 1 on success; 0 with
// `error` naming the first fault.
int ReadSavedGame(SaveGameEnv& env, std::span<const uint8_t> bytes, SavedGameHeader& header,
                  std::string& error);

// Loads the game of slot s: 1 when it was restored (the Game's next
// script, run class and run parameter, the clock and the timer waits
// replaced). Any fault ends the program with exit code 29 after flushing
// the timer waits; the Game, the clock and the waits stay as they were.
int LoadGame(SaveGameEnv& env, int slot);
// The same without the exit: 0 and the reason on any fault.
int TryLoadGame(SaveGameEnv& env, int slot, std::string& error);
// A load of a game's uncompressed bytes as TryLoadGame does it after
// reading its file (the movies are not interrupted here).
int LoadGameBytes(SaveGameEnv& env, std::span<const uint8_t> bytes, std::string& error);

// The worker of Q7_LoadSaveNames: makes `out` an array of 23 elements, the
// integer 0 for a slot without a readable game and otherwise an array of
// name, description, save value, compile time and the file's modification
// time. Always 1.
int LoadSaveNames(script::ScriptHeap& heap, script::ScriptValue* out);
// Q7_LoadSaveNames as the Q7_ engine hands it on: the list as the result.
void LoadSaveNamesNative(NativeCall& call);

// Points the environment's timer hooks at the timer engine: its timed
// waits are saved and restored, and a failed load flushes them.
void UseTimerEngine(SaveGameEnv& env, script::TimerEngine* timers);

// The script machine's chunk: the machine and what the interpreter adds
// to its section (may be null: a machine without classes or tasks).
struct ScriptChunkContext {
  script::ScriptVM* vm = nullptr;
  const script::ScriptStateObjects* objects = nullptr;
};
// A chunk slot that saves and loads the machine of `context`, which must
// outlive the slot's use.
SaveChunkSlot ScriptStateChunk(ScriptChunkContext& context);

// The callScript of a SaveGameEnv for the game's machine: starts the
// function on the run class as a task of the machine (kResultInt, cookie
// 0), on behalf of the Q7_ row, except "Stop", which the shell makes on
// behalf of no engine. 1 when the function exists and was started.
struct RunScriptCalls {
  script::ScriptVM* vm = nullptr;
  int32_t q7Engine = 0;
};
int CallRunFunction(void* calls, int32_t classId, const char* name, int argCount, int32_t arg);

}  // namespace shell
