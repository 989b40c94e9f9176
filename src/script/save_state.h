#pragma once
// The script machine's part of a saved game: the "STOR" section and the
// sub-chunks after it, written and read through the byte-order layer
// (32-bit big-endian words, four-byte tags, no closing tags):
//
//   "STOR" | 18 header words | story name + NUL
//   "STRG" | n | n x (id | ref count | length | text + NUL)
//   "ARRA" | n | n x (id | size | capacity)        records first ...
//   "TABL" | n | n x id
//   "INST" | n | n x object id
//   "ARRA" | n | n x (id | size saved values)       ... contents after
//   "TABL" | n | n x (id | flag word | entries | entries x (key, value))
//   "OBJE" | classes | per class: id | count | values
//   "INST" | n | n x (object id | class id | count | values)
//   "TASK" | n | n x ("task" | 12 words | stack values, top first)
//
// Records are listed before any value refers to them, so references are
// resolved by id while the contents are read; an id that is not known
// then becomes a marker value (types 15..19) holding the id. The load holds
// every record it makes until the whole section is read, so a record comes
// back whole wherever it is held (a variable, a task's stack, another
// record); only then are the ones nothing refers to freed.
//
// The classes, instances and tasks are the machine's own (vm.h, task.h).
// Each part of the section can be replaced through ScriptStateObjects, for
// tests and tools; a null member uses the machine's.
//
// When the saved compile time differs from the loaded script's, every
// task's pc and return addresses are moved through the script's patch
// record of the saved compile time, and the load is refused unless each
// task then waits right after a native call and each return address
// follows a call instruction.
//
// Reading trusts nothing: every count is checked against the bytes left
// before anything is allocated, every length, size, capacity and id is
// checked, and a section that fails any check is refused with the heap
// as it was before (records created by the failed load are freed again and
// the id counters restored).

#include <cstdint>
#include <string>

#include "foundation/byte_reader.h"
#include "script/heap.h"
#include "script/task.h"
#include "script/value.h"
#include "script/vm.h"

namespace script {

// Marker types of saved references whose id was not known when read.
inline constexpr uint8_t kMarkerDString = 15;
inline constexpr uint8_t kMarkerArray = 16;
inline constexpr uint8_t kMarkerTable = 17;
inline constexpr uint8_t kMarkerTask = 18;
inline constexpr uint8_t kMarkerObject = 19;

inline constexpr uint32_t kScriptStateVersion = 2;
inline constexpr int kScriptStateHeaderWords = 18;

// Header words the reader uses.
struct ScriptStateHeader {
  uint32_t version = 0;
  uint32_t compileTime = 0;
  int32_t instanceCounter = 0;
  int32_t arrayCounter = 0;
  int32_t tableCounter = 0;
  int32_t taskCounter = 0;
  int32_t stringCounter = 0;
  uint32_t flags = 0;
  std::string storyName;
};

// Replacements for parts of the section; every member may be null (the
// machine's own routine is used).
struct ScriptStateObjects {
  void* context = nullptr;
  // Loads the compiled script by the saved story name; 1 on success. The
  // machine's: LoadScriptImage through the file layer.
  int (*loadStory)(void* context, ScriptVM& vm, const char* name) = nullptr;
  // The handle of the class or instance with this id (an OBJECT value's
  // payload), 0 when there is none; the caller takes the reference.
  uint32_t (*findObject)(void* context, ScriptVM& vm, int32_t id) = nullptr;
  // The handle of the task with this id, 0 when there is none.
  uint32_t (*findTask)(void* context, ScriptVM& vm, int32_t id) = nullptr;

  // The first "INST": after the tag, the count and the object ids.
  int (*writeInstanceIds)(void* context, ScriptVM& vm, foundation::ByteWriter& out) = nullptr;
  int (*readInstanceIds)(void* context, ScriptVM& vm, foundation::ByteReader& in,
                         const ScriptStateHeader& header) = nullptr;
  // "OBJE", the second "INST" and "TASK", tags included.
  int (*writeObjects)(void* context, ScriptVM& vm, foundation::ByteWriter& out) = nullptr;
  int (*readObjects)(void* context, ScriptVM& vm, foundation::ByteReader& in,
                     const ScriptStateHeader& header) = nullptr;
};

// Largest saved task stack.
inline constexpr int32_t kMaxSavedTaskSlots = 16384;

// The address a code address of the compilation `savedCompileTime` has in
// the loaded script: through the patch record of that compile time (1 for
// 0), unchanged below the first pair or without a record.
uint32_t TranslateAddress(const ScriptVM& vm, uint32_t savedCompileTime, uint32_t address);

// One saved value: the VARTYPE_ byte and, for most types, one word.
void WriteSavedValue(const ScriptVM& vm, const ScriptValue& value, foundation::ByteWriter& out);
// Reads one saved value into `target` (its old content released when it is
// replaced). Unknown ids give markers; USER, VOID, DWSTRING and unknown
// types leave the target as it was. False only when the bytes run out.
bool ReadSavedValue(ScriptVM& vm, foundation::ByteReader& in, ScriptValue* target,
                    const ScriptStateObjects* objects);

// Writes the whole section. `callerWord` goes into header word 1. 1 on
// success, 0 when an object writer failed.
int SaveScriptState(ScriptVM& vm, foundation::ByteWriter& out, uint32_t callerWord,
                    const ScriptStateObjects* objects);

// Reads the section into a machine that has been reset. 1 on success; 0
// for a refused section (the reader's failField() names what was wrong):
// the machine is then reset again, and the dynamic strings, arrays and
// tables are as they were before.
int LoadScriptState(ScriptVM& vm, foundation::ByteReader& in, const ScriptStateObjects* objects);

}  // namespace script
