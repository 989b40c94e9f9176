// The own engine's file natives. Every name goes through the file layer:
// reads look in the catalogs first, writes and removals only ever touch
// disk files (the layer never opens an archive for writing).
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/find_files.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/packed_file.h"
#include "script/array.h"
#include "script/se_common.h"
#include "script/se_engine.h"

namespace script {
namespace {

using se::Argc;
using se::ArgInt;
using se::ArgText;

// Saturates instead of wrapping, so a 64-bit size or time stays in the script's int range:
// 3000000000 becomes 2147483647 rather than a negative number.
int32_t Clamp32(int64_t n) {
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

// The script gets a key into vm->files, not the handle itself, and 0 stands for every failure. The
// entry lasts until FClose removes it or CloseScriptFiles empties the table.
int FOpen(SeCall& call) {
  // A wrong argument count leaves both pointers null, so it takes the same exit as an argument
  // that yields no text.
  const char* name = Argc(call) == 2 ? ArgText(call, 0) : nullptr;
  const char* mode = Argc(call) == 2 ? ArgText(call, 1) : nullptr;
  if (name == nullptr || mode == nullptr || call.vm->files == nullptr) return se::Int(call, 0);
  foundation::FileHandle* file = foundation::FileOpen(name, mode);
  if (file == nullptr) return se::Int(call, 0);
  const int32_t id = foundation::HashAddUnique(call.vm->files, file);
  // With no table entry there is no key to close the file by later, so the handle has to be closed
  // here.
  if (id == 0) {
    foundation::FileClose(file);
    return se::Int(call, 0);
  }
  return se::Int(call, id);
}

// The entry leaves the table before the handle is closed, so its key cannot lead FPrintf to a
// closed file. The answer is 0 whether or not something was closed.
int FClose(SeCall& call) {
  if (Argc(call) == 1 && call.vm->files != nullptr) {
    auto* file = static_cast<foundation::FileHandle*>(
        foundation::HashRemove(call.vm->files, ArgInt(call, 0)));
    if (file != nullptr) foundation::FileClose(file);
  }
  return se::Int(call, 0);
}

int FPrintf(SeCall& call) {
  if (Argc(call) < 2 || call.vm->files == nullptr) return se::Int(call, 0);
  auto* file =
      static_cast<foundation::FileHandle*>(foundation::HashGet(call.vm->files, ArgInt(call, 0)));
  if (file == nullptr) return se::Int(call, 0);
  int32_t length = 0;
  bool noMemory = false;
  // Formatting starts at argument 1, the format text, because argument 0 is the file key.
  char* text = se::FormatArgs(call, 1, &length, &noMemory);
  // Running out of memory answers an empty text, while other formatting failures answer 0.
  if (text == nullptr) return noMemory ? se::Text(call, "") : se::Int(call, 0);
  // The whole text is written as one item, so the script gets an item count, not a length. An
  // empty text skips the write and gives 0.
  const size_t written =
      length > 0 ? foundation::FileWrite(file, text, static_cast<size_t>(length), 1) : 0;
  se::FreeScratch(call.vm->heap, text, length);
  return se::Int(call, static_cast<int32_t>(written));
}

int ReadFile(SeCall& call) {
  const char* name = ArgText(call, 0);
  if (name == nullptr) return se::Int(call, 0);
  void* data = nullptr;
  const foundation::GeneralConfig* config = foundation::Config();
  // With packed resources on, the last three characters are swapped for pck, so "types.xml" is
  // tried as "types.pck" first. The plain name is the fallback when that load gives nothing.
  if (config != nullptr && (config->runFlags & foundation::kRunPackedResources) != 0) {
    const size_t length = std::strlen(name);
    // Keeps length - 3 at 1 or more; shorter names would leave no stem or underflow the unsigned
    // length.
    if (length < 4) return se::Int(call, 0);
    std::string packed(name, length - 3);
    packed += "pck";
    data = foundation::LoadPackedFile(packed);
  }
  if (data == nullptr) data = foundation::LoadFile(name, 0);
  if (data == nullptr) return se::Int(call, 0);
  auto* bytes = static_cast<char*>(data);
  // The size call takes no argument and so depends on the load just done; keep other loads from
  // coming between them.
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  const uint8_t replacement = Argc(call) >= 2 ? static_cast<uint8_t>(ArgInt(call, 1)) : 0;
  // The text ends at its first zero byte, so the bytes a, 0, b read as "a". With 32 as second
  // argument they become "a b". Only the low eight bits are used: 288 also writes 32.
  if (Argc(call) >= 2 && ArgInt(call, 1) != 0) {
    for (size_t i = 0; i < size; ++i) {
      if (bytes[i] == '\0') bytes[i] = static_cast<char>(replacement);
    }
  }
  // The loader's hidden zero byte ends the text at the latest.
  se::Text(call, std::string_view(bytes, strnlen(bytes, size)));
  // The view passed to se::Text points into this buffer, so it is freed only afterwards.
  foundation::MemFree(data);
  return 1;
}

// Answers the length written, 5 for "hello". The file is opened before the length is looked at, so
// an empty text still opens it for writing but answers 0, just like a failure.
int WriteFile(SeCall& call) {
  const char* name = Argc(call) == 2 ? ArgText(call, 0) : nullptr;
  const char* text = Argc(call) == 2 ? ArgText(call, 1) : nullptr;
  if (name == nullptr || text == nullptr) return se::Int(call, 0);
  foundation::FileHandle* file = foundation::FileOpen(name, "wb");
  if (file == nullptr) return se::Int(call, 0);
  const size_t length = std::strlen(text);
  const size_t written = length > 0 ? foundation::FileWrite(file, text, length, 1) : 0;
  foundation::FileClose(file);
  return se::Int(call, written == 1 ? static_cast<int32_t>(length) : 0);
}

int DeleteFile(SeCall& call) {
  const char* name = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, name != nullptr ? foundation::FileDelete(name) : 0);
}

int MoveFile(SeCall& call) {
  const char* from = Argc(call) == 2 ? ArgText(call, 0) : nullptr;
  const char* to = Argc(call) == 2 ? ArgText(call, 1) : nullptr;
  if (from == nullptr || to == nullptr) return se::Int(call, 0);
  return se::Int(call, foundation::FileRename(from, to));
}

int FSize(SeCall& call) {
  const char* name = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, name != nullptr ? Clamp32(foundation::FileSize(name)) : 0);
}

int FTime(SeCall& call) {
  const char* name = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, name != nullptr ? Clamp32(foundation::FileGetTime(name)) : 0);
}

int GetDir(SeCall& call) {
  const char* directory = ArgText(call, 0);
  if (directory == nullptr) return se::Int(call, 0);
  // The default applies only when the argument is left out; a second argument that yields no text
  // makes the call answer 0.
  const char* pattern = Argc(call) >= 2 ? ArgText(call, 1) : "*.*";
  if (pattern == nullptr) return se::Int(call, 0);
  foundation::FindRecord* search = foundation::FindFirst(directory, pattern);
  if (search == nullptr) return se::Int(call, 0);
  ScriptHeap& heap = call.vm->heap;
  ScriptValue array = MakeUndefined();
  NewArray(heap, &array, 0);
  int32_t count = 0;
  for (const char* name = foundation::FindNext(search); name != nullptr;
       name = foundation::FindNext(search)) {
    ScriptValue entry = MakeUndefined();
    SetValueCString(heap, &entry, name);
    if (ArrayInsert(heap, &array, -1, &entry) == 0) ++count;
    // The local hold is dropped on each pass, even after a failed insert, which also leaves the
    // name uncounted.
    ReleaseValue(heap, &entry);
  }
  foundation::FindClose(search);
  // No match answers 0 instead of an empty array, so the unused array must be released here.
  if (count == 0) {
    ReleaseValue(heap, &array);
    return se::Int(call, 0);
  }
  return se::Give(call, &array);
}

int ChangeDir(SeCall& call) {
  const char* directory = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, directory != nullptr ? foundation::ChangeDir(directory) : 0);
}

}  // namespace

// Closes what scripts left open, and leaves the emptied table itself in place.
void CloseScriptFiles(ScriptVM* vm) {
  if (vm->files == nullptr) return;
  while (foundation::HashCount(vm->files) > 0) {
    // The search restarts from 0 each time because the removal below changes the table; 0 is never
    // a file's key, as FOpen treats it as failure.
    const int32_t key = foundation::HashNextKey(vm->files, 0);
    auto* file = static_cast<foundation::FileHandle*>(foundation::HashRemove(vm->files, key));
    if (file != nullptr) foundation::FileClose(file);
  }
}

// Fills only the file entries, 88 to 98, and leaves the rest of the table as it was.
void InstallSeFileNatives(SeNativeTable& table) {
  table[kSE_FOpen] = FOpen;
  table[kSE_FClose] = FClose;
  table[kSE_FPrintf] = FPrintf;
  table[kSE_ReadFile] = ReadFile;
  table[kSE_WriteFile] = WriteFile;
  table[kSE_DeleteFile] = DeleteFile;
  table[kSE_MoveFile] = MoveFile;
  table[kSE_FSize] = FSize;
  table[kSE_FTime] = FTime;
  table[kSE_GetDir] = GetDir;
  table[kSE_ChangeDir] = ChangeDir;
}

}  // namespace script
