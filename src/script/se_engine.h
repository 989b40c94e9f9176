#pragma once
// The machine's own engine (row 1): one table of natives indexed like the
// name list, the dispatch over it and its installation on a machine.
//
// The natives are written in families, each with an installer that fills
// its entries; entries left null answer INTEGER 0. Every native answers at
// once (none leaves its task waiting).
#include <cstdint>

#include "script/se_natives.h"

namespace script {

// Calls entry `index` of the table with the arguments (argument i is
// args[i], the first argument first). An index outside the list or a null
// entry stores INTEGER 0. Returns 1, or 0 when the native ended the calling
// task itself (SE_KillTask) so that the scheduler's pass ends.
int SE_Dispatch(const SeNativeTable& table, int32_t index, ScriptVM* vm, int32_t callerEngine,
                ScriptTask* task, int32_t argc, ScriptValue* args);

// The engine-table entry of row 1 (the row's context is the machine): the
// dispatch over StandardSeNatives().
int SE_DispatchEntry(void* context, int32_t callerEngine, ScriptTask* task, int32_t index,
                     int32_t argc, ScriptValue* args);

// Clears the table and fills it from every family's installer.
void FillSeNativeTable(SeNativeTable& table);

// The table every machine's row 1 uses, filled once on first use and never
// changed afterwards.
const SeNativeTable& StandardSeNatives();

// Installs SE_DispatchEntry and the 129 names as the machine's own row.
void InstallStandardNatives(ScriptVM* vm);

// The families of this engine.
void InstallSeTextNatives(SeNativeTable& table);   // text pages, strings, formatting, time
void InstallSeFileNatives(SeNativeTable& table);   // files through the file layer
void InstallSeTaskNatives(SeNativeTable& table);   // tasks, objects, the machine
void InstallSeDebugNatives(SeNativeTable& table);  // debugging, statistics, signatures

// Closes every file a script opened with SE_FOpen and empties the table
// (part of the machine's reset).
void CloseScriptFiles(ScriptVM* vm);

}  // namespace script
