#pragma once
// The script machine record: one per running script world (the game's, and
// the configuration script's before the launcher), each with its own heap
// of values, its registries and its loaded program. Nothing is global, so
// machines live side by side; every routine takes its machine explicitly.
//
// Lifecycle: CreateScriptVM (or InitScriptVM on a record of one's own) at
// start-up; a script is installed with VmSetStory and VmSetProgram by the
// loader; ResetVm when a location is left drops what the loaded script
// owns; FreeScriptVM at the end. Dynamic strings, arrays and tables are
// not walked by a reset: each goes with its last reference, and those an
// engine still holds survive in the heap.

#include <cstdint>

#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "script/heap.h"
#include "script/textdb.h"

namespace script {

struct ScriptTask;

inline constexpr int32_t kDefaultMaxOpCount = 10000000;
// Flag-word bit: the last saved game loaded was written under another
// compile time of the script.
inline constexpr uint32_t kVmFlagOtherCompileTime = 8;
// Engine-table rows, and the row of the machine's own engine; row 0 stays
// empty.
inline constexpr int32_t kEngineSlots = 32;
inline constexpr int32_t kScriptEngineIndex = 1;

struct ScriptVM {
  // Values: dynamic strings, arrays and tables with their id hashes, number
  // boxes, handles of tasks and objects, the memory statistics, and the
  // view of the string pool below.
  ScriptHeap heap;
  foundation::HashTable* tasks;      // ScriptTask records by id; ids from 1
  foundation::HashTable* instances;  // instances under key -id - 1
  foundation::HashTable* files;      // files a script has opened
  foundation::HashTable* patches;    // code-address patch records by compile time
  foundation::HashTable* regexes;    // compiled regular expressions

  char* storyName;      // SEALLOCTYPE_9; nullptr while no script is loaded
  uint16_t* code;       // SEALLOCTYPE_PROG
  uint32_t codeLength;  // in words
  char* pool;           // SEALLOCTYPE_PROG: poolSize bytes and a NUL of our own
  uint32_t poolSize;
  uint32_t compileTime;  // "CTIM" of the loaded script, 0 without

  foundation::ListHead runList;
  foundation::ListHead waitList;
  ScriptTask* currentTask;
  uint32_t flags;  // saved with the script state

  int32_t engineCount;  // rows in use, row 0 included
  int32_t ownEngine;    // kScriptEngineIndex, passed to dispatchers as the caller
  int32_t maxOpCount;   // set by scripts, read by nothing

  TextDatabase text;  // the loaded text pages of every language
};

// A new machine (ordinary allocation, not counted), initialised; nullptr
// without memory.
ScriptVM* CreateScriptVM();
// Initialises a record: empty heap, registries, lists, statistics; engine
// rows 0 and 1 taken. nullptr (record left freeable) when a registry cannot
// be made.
ScriptVM* InitScriptVM(ScriptVM* vm);
// Drops the loaded program and story name; the heap and its values stay.
void ResetVm(ScriptVM* vm);
// Frees the registries (not what they hold).
void FreeVmTables(ScriptVM* vm);
// Frees the registries, the program, every value record left in the heap,
// and the record of a machine made by CreateScriptVM.
void FreeScriptVM(ScriptVM* vm);

// Takes a copy of the story name (the name the script was loaded under);
// false without memory, the old name then kept.
bool VmSetStory(ScriptVM* vm, const char* name);
// Installs copies of the code and the string pool, replacing any before;
// STRING values then read this pool. False without memory (nothing
// changed).
bool VmSetProgram(ScriptVM* vm, const uint16_t* code, uint32_t codeLength, const char* pool,
                  uint32_t poolSize);

// The pool text at a STRING offset (see SB_String in value.h).
const char* SB_String(const ScriptVM& vm, int32_t offset);

}  // namespace script
