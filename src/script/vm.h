#pragma once
// The script machine record: one per running script world (the game's, and
// the configuration script's before the launcher), each with its own heap
// of values, its registries and its loaded program. Nothing is global, so
// machines live side by side; every routine takes its machine explicitly.
//
// Lifecycle: CreateScriptVM (or InitScriptVM on a record of one's own) at
// start-up; LoadScriptImage installs a compiled script (code, pool,
// classes with their initialised variables, patch tables); ResetVm when a
// location is left ends the tasks and instances and drops what the loaded
// script owns; FreeScriptVM at the end. Dynamic strings, arrays and tables
// are not walked by a reset: each goes with its last reference, and those
// an engine still holds survive in the heap.

#include <cstdint>
#include <string>

#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "script/engine.h"
#include "script/heap.h"
#include "script/image.h"
#include "script/textdb.h"

namespace script {

struct ScriptTask;

// A class of the loaded script, or an instance of one (the same record).
// Values name it as an OBJECT through `handle`; a destroyed instance is
// gone from the heap at once, so values that still name it read id -1.
struct ScriptClass {
  int32_t id;       // class id >= 0; an instance's object id < -1
  int32_t classId;  // the class of an instance; a class's own id
  uint32_t handle;  // OBJECT handle in the machine's heap
  uint32_t varCount;
  ScriptValue* vars;           // varCount values: the root ancestor's first
  const ImageClass* image;     // symbols and descriptors of the class
  ScriptClass* father;         // nullptr for none
  int32_t fatherId;            // -1 for none
};

// Code-address translations from an older compilation (saved games).
struct ScriptPatch {
  uint32_t compileTime;
  uint32_t pairCount;
  uint32_t* pairs;  // pairCount (old, new) address pairs, ascending by old
};

inline constexpr int32_t kDefaultMaxOpCount = 10000000;
// Flag-word bit: the last saved game loaded was written under another
// compile time of the script.
inline constexpr uint32_t kVmFlagOtherCompileTime = 8;
// Engine-table rows, and the row of the machine's own engine; row 0 stays
// empty.
inline constexpr int32_t kEngineSlots = 32;
inline constexpr int32_t kScriptEngineIndex = 1;

// The operands of a sequence the interpreter runs as one step, decoded
// when the code is prepared: byte offsets of values from the stack top.
struct PreparedStep {
  uint32_t need;  // bytes of values the step needs on the stack
  int32_t a;
  int32_t b;
  int32_t c;
  uint32_t target;  // a jump target inside the code, or the add or sub of the step
  int32_t d;
};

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
  // What the interpreter dispatches on at each code word (padding
  // included): in the low byte the opcode or a sequence it runs as one
  // step, above it the index of the step's decoded operands in
  // stepOperands; derived from the code (PrepareSteps) whenever the code
  // changes.
  uint32_t* steps;
  PreparedStep* stepOperands;
  uint32_t stepOperandCount;
  uint32_t stepOperandCapacity;
  char* pool;           // SEALLOCTYPE_PROG: poolSize bytes and a NUL of our own
  uint32_t poolSize;
  uint32_t compileTime;  // "CTIM" of the loaded script, 0 without

  // Classes of the loaded script sorted by id, class 0 (the top level,
  // whose variables are the globals) first; none while nothing is loaded.
  ScriptClass* classes;
  int32_t classCount;
  ScriptImage* image;  // the checked image the classes refer to

  foundation::ListHead runList;
  foundation::ListHead waitList;
  // The task the scheduler or a call by name is running. When that task
  // ends or starts waiting this moves to its predecessor in the run list,
  // which may be the list's head sentinel: the pass goes on with its
  // successor. Read the task through CurrentTask().
  foundation::ListNode* current;
  uint32_t flags;  // saved with the script state

  int32_t engineCount;  // rows in use, row 0 included
  int32_t ownEngine;    // kScriptEngineIndex, passed to dispatchers as the caller
  EngineEntry engines[kEngineSlots];
  int32_t maxOpCount;  // set by scripts, read by nothing
  int32_t nestedRuns;  // RunTask calls in progress
  // Jumps, switches, calls and returns a task may still execute before it
  // is ended; 0 (the default) means no limit, and once used up (-1) every
  // task ends at its next branch. For tools that run untrusted code (the
  // fuzz target); the game never sets it.
  int64_t branchBudget;

  TextDatabase text;  // the loaded text pages of every language
};

// A new machine (ordinary allocation, not counted), initialised; nullptr
// without memory.
ScriptVM* CreateScriptVM();
// Initialises a record: empty heap, registries, lists, statistics; engine
// rows 0 and 1 taken. nullptr (record left freeable) when a registry cannot
// be made.
ScriptVM* InitScriptVM(ScriptVM* vm);
// Ends everything the loaded script owns, in this order: every task (no
// result callback is made), the text database, every instance, the classes with their
// variables, the files the script opened, the patch records, the compiled
// regular expressions, the code and pool, the story name. The
// engine rows, the compile time and the values still referenced elsewhere
// stay. Called between locations, and by a load that finds no image.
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

// A class by id (>= 0) or an instance by object id (< 0, the instance hash
// key -id - 1); nullptr when there is none (-1 never names an instance).
ScriptClass* FindClass(const ScriptVM& vm, int32_t id);

// A new instance of a class (an instance given stands for its class),
// its variables initialised as the class's are; registered under a fresh
// object id (-3, -4, ...). nullptr without memory.
ScriptClass* NewInstance(ScriptVM* vm, const ScriptClass* cls);
// Destroys the instance with that object id: its variables are released,
// every task whose current object it is ends, and values naming it read
// id -1 from now on. 0 when no such instance exists.
int DestroyInstance(ScriptVM* vm, int32_t id);

// A debug text naming a code address, into `buffer` (always terminated,
// cut to `size`): "#id" of the object when one is given, "(class id)" for
// an instance, then "[%06x]" of the address, then "class id." and the name
// of the function holding it (the own symbol of any class with the greatest
// address not above it), or "**invalid string in SE_GetDebugAddress**"
// when that name is not in the pool. Returns `buffer`.
char* SE_GetDebugAddress(const ScriptVM& vm, const ScriptClass* object, uint32_t address,
                         char* buffer, size_t size);

// The running task, nullptr between runs.
ScriptTask* CurrentTask(const ScriptVM& vm);

// Loads a compiled script into the machine, under `name` as given, else
// under "L\%s.obj" (ScriptPathName): 1 on success, the story name then a
// copy of `name`. 0 when no file has either name ("File not found.\n" on
// standard output, machine unchanged) and when the file holds no image or
// a malformed one (the machine is then reset). A machine that still holds
// a script is reset first. `readFile` defaults to the file layer
// (catalogs, then the disk).
int LoadScriptImage(ScriptVM* vm, const std::string& name, const ReadFileFn& readFile = {});
// Installs an image already parsed (the loader's second half): 1, or 0
// without memory (the machine is then reset).
int InstallScriptImage(ScriptVM* vm, std::unique_ptr<ScriptImage> image, const char* storyName);

}  // namespace script
