#pragma once
// The machine's own engine, "SE_": its name list in the fixed order scripts
// are compiled against (row 1 of every machine), and the shape of one
// native. The natives are written in families (texts and strings, files,
// tasks and debugging, arrays and tables, mathematics, patterns, XML); each
// family fills its entries of the table with InstallSe...Natives.

#include <cstdint>
#include <span>

#include "script/value.h"

namespace script {

struct ScriptVM;
struct ScriptTask;

inline constexpr int32_t kSeNativeCount = 129;

// Indexes into the name list.
enum SeNative : int32_t {
  kSE_XMLImportText = 0,
  kSE_ReadText = 1,
  kSE_ExistsText = 2,
  kSE_LoadText = 3,
  kSE_LoadTextPage = 4,
  kSE_GetLanguage = 5,
  kSE_FreeText = 6,
  kSE_StringLen = 7,
  kSE_FilteredStringLen = 8,
  kSE_StringReadChar = 9,
  kSE_StringWriteChar = 10,
  kSE_StringStr = 11,
  kSE_StringSub = 12,
  kSE_StringToInt = 13,
  kSE_StringSplit = 14,
  kSE_StringSubst = 15,
  kSE_SPrintf = 16,
  kSE_VSPrintf = 17,
  kSE_strcmp = 18,
  kSE_stricmp = 19,
  kSE_CTime = 20,
  kSE_TimeString = 21,
  kSE_ArrayAlloc = 22,
  kSE_ArraySize = 23,
  kSE_ArrayRead = 24,
  kSE_ArrayWrite = 25,
  kSE_ArrayCopy = 26,
  kSE_ArrayClone = 27,
  kSE_ArraySubClone = 28,
  kSE_ArrayInsert = 29,
  kSE_ArrayAppend = 30,
  kSE_ArrayRemove = 31,
  kSE_ArrayResize = 32,
  kSE_TableAlloc = 33,
  kSE_TableSize = 34,
  kSE_TableNew = 35,
  kSE_TableAdd = 36,
  kSE_TableFind = 37,
  kSE_TableExists = 38,
  kSE_TableNext = 39,
  kSE_TableRemove = 40,
  kSE_TableKeys = 41,
  kSE_TableData = 42,
  kSE_TableFree = 43,
  kSE_GetTaskID = 44,
  kSE_KillTask = 45,
  kSE_Run = 46,
  kSE_ObjectExists = 47,
  kSE_ObjectFunctionExists = 48,
  kSE_GetExprType = 49,
  kSE_LinFunc = 50,
  kSE_LogFunc = 51,
  kSE_LinFuncSum = 52,
  kSE_CubicPoly = 53,
  kSE_GGT = 54,
  kSE_KGV = 55,
  kSE_Distance3 = 56,
  kSE_DistanceA3 = 57,
  kSE_DistanceAA = 58,
  kSE_IsPosInRangeA = 59,
  kSE_IsPosInRange3 = 60,
  kSE_CompressRangeData = 61,
  kSE_MulFix = 62,
  kSE_DivFix = 63,
  kSE_MulDivFix = 64,
  kSE_Sqrt = 65,
  kSE_Random = 66,
  kSE_RandomLowNorm = 67,
  kSE_GetRotMatrixFromAngles = 68,
  kSE_GetAnglesFromRotMatrix = 69,
  kSE_MatrixMultiplySelfRight = 70,
  kSE_MatrixMultiplySelfLeft = 71,
  kSE_MatrixMultiply = 72,
  kSE_ScriptComputeExpression = 73,
  kSE_RegComp = 74,
  kSE_RegExec = 75,
  kSE_RegSub = 76,
  kSE_RegSubGlobal = 77,
  kSE_RegFree = 78,
  kSE_StringXMLEncode = 79,
  kSE_StringXMLEscape = 80,
  kSE_StringXMLQueryDecode = 81,
  kSE_StringXMLQueryToUTF8 = 82,
  kSE_XMLExportObject = 83,
  kSE_XMLImportObject = 84,
  kSE_XMLExportValue = 85,
  kSE_XMLImportValue = 86,
  kSE_XMLImport = 87,
  kSE_FOpen = 88,
  kSE_FClose = 89,
  kSE_FPrintf = 90,
  kSE_ReadFile = 91,
  kSE_WriteFile = 92,
  kSE_DeleteFile = 93,
  kSE_MoveFile = 94,
  kSE_FSize = 95,
  kSE_FTime = 96,
  kSE_GetDir = 97,
  kSE_ChangeDir = 98,
  kSE_DMprintf = 99,
  kSE_XDMprintf = 100,
  kSE_Dprintf = 101,
  kSE_XDprintf = 102,
  kSE_ThisObject = 103,
  kSE_Assert = 104,
  kSE_Trace = 105,
  kSE_ExportPrivateInfo = 106,
  kSE_SetProfiling = 107,
  kSE_GetTaskPC = 108,
  kSE_MemStatistics = 109,
  kSE_TaskList = 110,
  kSE_StackDump = 111,
  kSE_CallStackDump = 112,
  kSE_ShowCallStack = 113,
  kSE_CallerNumber = 114,
  kSE_CallerEngine = 115,
  kSE_AutoDoc = 116,
  kSE_DumpValues = 117,
  kSE_AllocatedMem = 118,
  kSE_AllocatedMemGeneral = 119,
  kSE_Time = 120,
  kSE_QSortByName = 121,
  kSE_QSortByInt = 122,
  kSE_ToInt = 123,
  kSE_GetNum = 124,
  kSE_CalcGalaxyEscortOffset = 125,
  kSE_SetMaxOpCount = 126,
  kSE_VerifyData = 127,
  kSE_SignData = 128,
};

// The names ending with nullptr, as the engine row lists them.
extern const char* const kSeNativeNames[kSeNativeCount + 1];

// One native call: the machine, the calling task, the engine that asked
// (the machine's own row for script calls) and the arguments, first
// argument first.
struct SeCall {
  ScriptVM* vm;
  ScriptTask* task;
  int32_t callerEngine;
  std::span<ScriptValue> args;
};

// A native answers through Return*ToTask (engine.h) and returns what the
// dispatch returns: 1 to go on, 0 only when the machine was reset or the
// calling task was killed during the call.
using SeNativeFn = int (*)(SeCall& call);

using SeNativeTable = SeNativeFn[kSeNativeCount];

}  // namespace script
