/*
 * Packs the state of a running game into one tagged, gzip-compressed stream and restores it. A
 * save is built whole in memory, written to a temporary slot, read back for comparison and only
 * then renamed into place. A load reads the parts in the order the save wrote them, and passes the
 * header's values to the game and clock once the whole stream is accepted. The subsystems read and
 * write their own chunks through the function pointers of SaveGameEnv. Chunk loaders act while the
 * stream is still being read, so a refused load has to be abandoned by its caller.
 */
#include "shell/savegame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "script/array.h"
#include "script/call.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "shell/exit_game.h"
#include "shell/game.h"

namespace shell {

using foundation::ByteReader;
using foundation::ByteWriter;
using foundation::FileHandle;

namespace {

// Indexed by SaveChunk, so the order has to follow that enum. The texts appear only in error
// messages; the tags in the stream come from the chunk writers.
constexpr const char* kChunkNames[kSaveChunkCount] = {"script state", "B3D ", "MOVI",
                                                      "GALA",         "SECT", "INS "};

// Size of the disk file behind a system name; -1 when there is none. The
// catalogs are never asked: saved games live only on the disk.
int64_t DiskFileSize(const std::string& name) {
  std::string path;
  if (!foundation::ResolveDiskPath(name, path)) return -1;
  struct stat st;
  // A directory or other special file under the name counts as no file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// An empty file counts as no game, so the rotation may put a game over it.
bool SlotHasGame(int slot) { return DiskFileSize(SaveSlotFileName(slot)) > 0; }

// A length-prefixed text cut to `maxLength` characters: longer ones could
// be written but never listed or loaded again.
void WriteText(ByteWriter& out, const char* text, size_t maxLength) {
  const char* t = text != nullptr ? text : "";
  const size_t length = std::min(std::strlen(t), maxLength);
  // The stored length leaves out the closing zero: "abc" becomes 00 00 00 03, the three letters
  // and one zero byte. A null text is stored as an empty one. Callers pass the limit less one,
  // which is the longest text LoadSaveNames accepts.
  out.be32(static_cast<uint32_t>(length));
  out.bytes(t, length);
  out.u8(0);
}

// A length-prefixed text of at most `maxLength` characters.
bool ReadText(ByteReader& in, int32_t maxLength, std::string& text, const char* field) {
  const int32_t length = in.beI32(field);
  if (in.failed()) return false;
  // The length is read as signed, so ff ff ff ff arrives as -1 and is refused here, before the
  // conversion to size_t could make a huge number of it.
  if (length < 0 || length > maxLength) {
    in.fail(field);
    return false;
  }
  // One byte more than the length is taken, so that the closing zero is consumed and the next
  // field starts in the right place.
  auto bytes = in.take(static_cast<size_t>(length) + 1, field);
  if (in.failed()) return false;
  text.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
  return true;
}

// The whole uncompressed stream of a gzip file (plain files read as they
// are); false when it cannot be opened or is larger than the limit.
bool ReadCompressedFile(const std::string& name, std::vector<uint8_t>& bytes) {
  FileHandle* file = foundation::FileOpenCompressed(name, "rb");
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const size_t got = foundation::FileRead(file, buffer, 1, sizeof buffer);
    if (got == 0) break;
    // Tested before the append, so the buffer does not grow past the limit, however much a small
    // compressed file unpacks to.
    if (bytes.size() + got > kMaxSavedGameBytes) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  foundation::FileClose(file);
  return ok;
}

bool BuildSavedGame(SaveGameEnv& env, const char* name, const char* description, int32_t value,
                    std::vector<uint8_t>& bytes, std::string& fault) {
  // A story name the list and the loader refuse cannot be cut (it names
  // the script to load), so such a game is not saved at all.
  const char* story = env.vm != nullptr ? env.vm->storyName : nullptr;
  if (story != nullptr && std::strlen(story) > kMaxSaveStoryLength - 1) {
    fault = "the story's name is longer than a saved game can hold";
    return false;
  }
  ByteWriter out(bytes);
  out.tag("QSA3");
  WriteText(out, name, kMaxSaveTextLength - 1);
  WriteText(out, description, kMaxSaveTextLength - 1);
  WriteText(out, story, kMaxSaveStoryLength - 1);
  out.be32(env.vm != nullptr ? env.vm->compileTime : 0);
  out.be32(static_cast<uint32_t>(value));
  out.be32(static_cast<uint32_t>(env.game != nullptr ? env.game->runClass : 0));
  out.be32(static_cast<uint32_t>(env.game != nullptr ? env.game->runParameter : 0));

  out.tag("SYSB");
  // The reader consumes as many words as this count says before it looks for the timer chunk, so
  // the count has to equal the number of values listed below.
  out.be32(kSysbValueCount);
  const foundation::Clock none;
  const foundation::Clock& clock = env.clock != nullptr ? *env.clock : none;
  // The order is part of the format: ApplyLoadedGame restores the first four by position. Without
  // a clock the values of a default one are written, so the layout stays the same.
  for (int32_t v : {clock.frameDelay, clock.gameClock, clock.realClock, clock.timeWarp,
                    env.language, env.gameSetting}) {
    out.be32(static_cast<uint32_t>(v));
  }

  std::vector<SavedTimerWait> waits;
  if (env.collectWaits != nullptr) env.collectWaits(env.timerContext, waits);
  // Written even when there are no waits, because the reader always expects this chunk.
  script::WriteTimerChunk(waits, out);

  for (int i = 0; i < static_cast<int>(SaveChunk::Cockpit); ++i) {
    const SaveChunkSlot& slot = env.chunks[static_cast<size_t>(i)];
    // Each chunk before the cockpits is mandatory. A subsystem with nothing to save still needs a
    // slot that writes something, which is what EmptyChunkSlot is for.
    if (slot.save == nullptr || slot.save(slot.context, out) == 0) {
      fault = std::string("the chunk ") + kChunkNames[i] + " could not be written";
      return false;
    }
  }
  // The cockpit chunk is the only optional one. It is left out when there is no manager, and the
  // reader detects that by finding the end tag in its place.
  if (env.cockpitExists != nullptr && env.cockpitExists(env.cockpitContext)) {
    const SaveChunkSlot& slot = env.chunks[static_cast<size_t>(SaveChunk::Cockpit)];
    if (slot.save == nullptr) {
      fault = "the cockpits cannot be written";
      return false;
    }
    slot.save(slot.context, out);
  }
  out.tag("/QSA");
  return true;
}

// Writes the stream to the file and reads it back: only a file that
// decompresses to exactly these bytes counts as written.
bool WriteVerified(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  FileHandle* file = foundation::FileOpenCompressed(fileName, "wb");
  if (file == nullptr) return false;
  const size_t put = foundation::FileWrite(file, bytes.data(), 1, bytes.size());
  foundation::FileClose(file);
  if (put != bytes.size()) return false;
  std::vector<uint8_t> back;
  // The answer of FileClose is not looked at, so this comparison is what notices data lost while
  // the file was being closed.
  return ReadCompressedFile(fileName, back) && back == bytes;
}

void ApplyLoadedGame(SaveGameEnv& env, const SavedGameHeader& header) {
  Game& game = *env.game;
  game.runClass = header.runClass;
  game.runParameter = header.runParameter;
  if (env.clock != nullptr) {
    // Only the first four are restored; the language and the game setting
    // stay the player's.
    int32_t* targets[4] = {&env.clock->frameDelay, &env.clock->gameClock, &env.clock->realClock,
                           &env.clock->timeWarp};
    // A stream may hold fewer than four values. Those it lacks leave the clock's fields as they
    // are.
    for (int i = 0; i < 4 && i < header.sysbCount; ++i) *targets[i] = header.sysb[static_cast<size_t>(i)];
  }
}

}  // namespace

SaveChunkSlot EmptyChunkSlot(const char* tag) {
  SaveChunkSlot slot;
  // Only the pointer is kept, so the tag has to outlive the slot, and it needs at least four
  // characters. The cast drops const to fit the context's type; both functions only read through
  // it.
  slot.context = const_cast<char*>(tag);
  slot.save = [](void* context, ByteWriter& out) {
    const auto* open = static_cast<const char*>(context);
    // The closing tag is a slash and the first three letters, so "GALA" is closed by "/GAL".
    const char close[4] = {'/', open[0], open[1], open[2]};
    out.tag(std::string_view(open, 4));
    out.tag(std::string_view(close, 4));
    return 1;
  };
  slot.load = [](void* context, ByteReader& in) {
    // Accepts nothing but the empty pair. A chunk with content is refused, since nobody here could
    // take it over.
    const auto* open = static_cast<const char*>(context);
    const char close[4] = {'/', open[0], open[1], open[2]};
    return in.tag(std::string_view(open, 4)) && in.tag(std::string_view(close, 4)) ? 1 : 0;
  };
  return slot;
}

std::string SaveSlotFileName(int slot) {
  char name[32];
  // Two digits at least: slot 7 is "Q07.sav" and slot 100 would be "Q100.sav".
  std::snprintf(name, sizeof name, "Q%02d.sav", slot);
  return name;
}

int RotateSaveSlots(const std::string& newGame) {
  // The group's games move down into the lowest slots without a game. A
  // move that fails leaves its game where it is, and nothing moves onto it.
  int next = kSaveRotationFirst;
  for (int slot = kSaveRotationFirst; slot <= kSaveRotationLast; ++slot) {
    if (!SlotHasGame(slot)) continue;
    if (slot != next && !foundation::FileRename(SaveSlotFileName(slot), SaveSlotFileName(next))) {
      // After a failed move the game stays in its slot, and the increment below steps past it. If
      // that happens in the last slot, no free place is reported even though a lower one is empty;
      // the check of the first slot further down then gives up.
      next = slot;
    }
    ++next;
  }
  if (next <= kSaveRotationLast) {
    return foundation::FileRename(newGame, SaveSlotFileName(next)) ? next : -1;
  }
  // All three hold games. The oldest steps aside first and is dropped only
  // once the new game is in place; a failed step puts every game back.
  if (!SlotHasGame(kSaveRotationFirst)) return -1;
  // The added ending keeps the file out of the slot names, so no list shows it.
  const std::string aside = SaveSlotFileName(kSaveRotationFirst) + ".old";
  std::vector<std::pair<std::string, std::string>> moves{
      {SaveSlotFileName(kSaveRotationFirst), aside}};
  for (int slot = kSaveRotationFirst + 1; slot <= kSaveRotationLast; ++slot) {
    moves.emplace_back(SaveSlotFileName(slot), SaveSlotFileName(slot - 1));
  }
  // The order of the moves matters: each one goes into the name the move before it has just
  // vacated, and the new game comes last.
  moves.emplace_back(newGame, SaveSlotFileName(kSaveRotationLast));
  for (size_t done = 0; done < moves.size(); ++done) {
    // A failure at index 2 leaves `done` at 2, and the loop below undoes move 1 and then move 0.
    // The reverse order keeps each name free for the game that returns to it.
    if (foundation::FileRename(moves[done].first, moves[done].second)) continue;
    while (done-- > 0) foundation::FileRename(moves[done].second, moves[done].first);
    return -1;
  }
  foundation::FileDelete(aside);
  return kSaveRotationLast;
}

int SaveGame(SaveGameEnv& env, int slot, const char* name, const char* description,
             int32_t value) {
  if (env.interruptMovies != nullptr) env.interruptMovies(env.hookContext);
  // A negative slot would make a file no list shows and no load reaches.
  if (slot < 0) return 0;
  if (env.freeEffects != nullptr) env.freeEffects(env.hookContext);

  std::string fault;
  if (env.checkOwners != nullptr) {
    // Runs after the effects are freed, so the check and the chunk writers see the same state.
    fault = env.checkOwners(env.hookContext);
    // A load would refuse such a game: it is not written at all.
    if (!fault.empty()) fault = "a load would refuse it, " + fault;
  }
  std::vector<uint8_t> bytes;
  // The second test covers a failure that came without a reason, so that the message below is not
  // mistaken for success by an empty fault.
  if (fault.empty() && !BuildSavedGame(env, name, description, value, bytes, fault) &&
      fault.empty())
    fault = "it could not be put together";
  if (!fault.empty()) {
    std::fprintf(stderr, "q7: the game is not saved: %s\n", fault.c_str());
    return 0;
  }
  // All the risky work is done on a slot of its own. Until the file has been verified, no existing
  // game is touched.
  const std::string temp = SaveSlotFileName(kSaveTempSlot);
  if (!WriteVerified(temp, bytes)) {
    foundation::FileDelete(temp);
    return 0;
  }
  // rename replaces the target in one step, so the slot always holds
  // either its previous game or the new one.
  const bool placed = slot < kSaveRotationFirst
                          ? foundation::FileRename(temp, SaveSlotFileName(slot)) != 0
                          : RotateSaveSlots(temp) >= 0;
  // Only slots below the rotation group are replaced directly. For any other number
  // RotateSaveSlots picks the place, so the game need not land in the slot that was asked for.
  if (!placed) {
    foundation::FileDelete(temp);
    return 0;
  }
  if (env.clock != nullptr) foundation::ClockFrameDelta(*env.clock);
  return 1;
}

int ReadSavedGame(SaveGameEnv& env, std::span<const uint8_t> bytes, SavedGameHeader& header,
                  std::string& error) {
  ByteReader in(bytes);
  auto fail = [&](const std::string& what) {
    // The position is where the reader failed, or where it stands now when the content was
    // readable but wrong. The field's name is added only in the first case.
    char at[64];
    std::snprintf(at, sizeof at, " at byte %zu", in.failed() ? in.failOffset() : in.offset());
    error = what + (in.failed() ? std::string(" (") + in.failField() + ")" : "") + at;
    return 0;
  };
  if (!in.tag("QSA3")) return fail("not a saved game");
  if (!ReadText(in, kMaxSaveTextLength, header.name, "save name") ||
      !ReadText(in, kMaxSaveTextLength, header.description, "save description") ||
      !ReadText(in, kMaxSaveStoryLength, header.storyName, "story name")) {
    return fail("bad header text");
  }
  header.compileTime = in.be32("compile time");
  header.value = in.beI32("save value");
  header.runClass = in.beI32("run class");
  header.runParameter = in.beI32("run parameter");

  if (!in.tag("SYSB")) return fail("missing SYSB");
  const int32_t sysbCount = in.beI32("SYSB count");
  // The count is held against the bytes left, four for each value, before the loop trusts it. A
  // damaged count could otherwise ask for billions of reads.
  if (sysbCount < 0 || !in.countFits(static_cast<uint32_t>(sysbCount), 4, "SYSB count")) {
    in.fail("SYSB count");
    return fail("bad SYSB");
  }
  for (int32_t i = 0; i < sysbCount; ++i) {
    const int32_t v = in.beI32("SYSB value");
    // Values beyond the known ones are read and dropped, so the stream stays in step and the fixed
    // array is not overrun.
    if (i < kSysbValueCount) header.sysb[static_cast<size_t>(i)] = v;
  }
  header.sysbCount = sysbCount;

  if (in.failed()) return fail("bad header");
  if (!script::ReadTimerChunk(in, env.engineCount, header.waits)) return fail("bad TIME");

  for (int i = 0; i < static_cast<int>(SaveChunk::Cockpit); ++i) {
    const SaveChunkSlot& slot = env.chunks[static_cast<size_t>(i)];
    // The reader's own state is tested as well, so a loader that ran past the end and still
    // answered success is refused.
    if (slot.load == nullptr || slot.load(slot.context, in) == 0 || in.failed()) {
      return fail(std::string("chunk ") + kChunkNames[i] + " refused");
    }
  }
  // Games saved while no cockpit manager existed have no "INS " chunk;
  // they are read with a fresh manager instead of being refused.
  const bool created = env.cockpitCreate != nullptr && env.cockpitCreate(env.cockpitContext);
  if (created && !in.peekTag("/QSA")) {
    const SaveChunkSlot& slot = env.chunks[static_cast<size_t>(SaveChunk::Cockpit)];
    if (slot.load == nullptr || slot.load(slot.context, in) == 0 || in.failed()) {
      return fail("chunk INS  refused");
    }
  }
  if (!in.tag("/QSA")) return fail("missing /QSA");
  // Owners can be judged only when all chunks are in. The error carries no byte position, because
  // the fault lies in the records and not at one place in the stream.
  if (env.checkOwners != nullptr) {
    const std::string fault = env.checkOwners(env.hookContext);
    if (!fault.empty()) {
      error = "records without one owner: " + fault;
      return 0;
    }
  }
  if (env.claimOwnedTrees != nullptr) env.claimOwnedTrees(env.hookContext);
  return 1;
}

int TryLoadGame(SaveGameEnv& env, int slot, std::string& error) {
  if (env.game == nullptr) {
    error = "no game record";
    return 0;
  }
  if (env.interruptMovies != nullptr) env.interruptMovies(env.hookContext);
  const std::string fileName = SaveSlotFileName(slot);
  std::vector<uint8_t> bytes;
  if (!ReadCompressedFile(fileName, bytes)) {
    error = fileName + " cannot be read";
    return 0;
  }
  if (LoadGameBytes(env, bytes, error)) return 1;
  error = fileName + ": " + error;
  return 0;
}

int LoadGameBytes(SaveGameEnv& env, std::span<const uint8_t> bytes, std::string& error) {
  if (env.game == nullptr) {
    error = "no game record";
    return 0;
  }
  SavedGameHeader header;
  // Until this succeeds the run class, the parameter and the clock keep their values. The chunk
  // loaders may already have changed their subsystems, which is why a refusal calls abandonLoad.
  if (!ReadSavedGame(env, bytes, header, error)) {
    if (env.abandonLoad != nullptr) env.abandonLoad(env.hookContext);
    return 0;
  }
  if (!SetNextScript(*env.game, header.storyName.c_str())) {
    error = "no memory for the story name";
    return 0;
  }
  ApplyLoadedGame(env, header);
  for (const SavedTimerWait& wait : header.waits) {
    if (env.restoreWait != nullptr && env.restoreWait(env.timerContext, wait) == 0) {
      error = "no timer wait left";
      return 0;
    }
  }
  if (env.freeUnclaimed != nullptr) env.freeUnclaimed(env.hookContext);
  if (env.clock != nullptr) foundation::ClockFrameDelta(*env.clock);
  return 1;
}

int LoadGame(SaveGameEnv& env, int slot) {
  std::string error;
  // The caller gets 1 or does not get control back: there is no return after ExitGame, so this
  // relies on ExitGame not returning. Callers that want to survive a bad file use TryLoadGame.
  if (TryLoadGame(env, slot, error)) return 1;
  std::fprintf(stderr, "%s\n", error.c_str());
  if (env.flushWaits != nullptr) env.flushWaits(env.timerContext);
  ExitGame(kExitSavegame);
}

int LoadSaveNames(script::ScriptHeap& heap, script::ScriptValue* out) {
  script::NewArray(heap, out, kSaveSlotCount);
  for (int slot = 0; slot < kSaveSlotCount; ++slot) {
    // Set first, so that each early `continue` below leaves a plain 0 in the list for a missing or
    // unreadable game.
    script::ArraySetInt(heap, out, slot, 0);
    const std::string fileName = SaveSlotFileName(slot);
    FileHandle* file = foundation::FileOpenCompressed(fileName, "rb");
    if (file == nullptr) continue;
    // The header alone, read straight from the stream: lists stay quick
    // however large the games are.
    auto word = [file](int32_t& v) {
      uint8_t b[4];
      if (foundation::FileRead(file, b, 1, 4) != 4) return false;
      v = static_cast<int32_t>(foundation::LoadBe32(b));
      return true;
    };
    auto text = [file, &word](int32_t maxLength, std::string& s) {
      int32_t length = 0;
      if (!word(length) || length < 0 || length > maxLength) return false;
      s.assign(static_cast<size_t>(length) + 1, '\0');
      if (foundation::FileRead(file, s.data(), 1, s.size()) != s.size()) return false;
      // Cuts the text at its first zero, which drops the closing one and whatever follows a zero
      // inside the text.
      s.resize(std::strlen(s.c_str()));
      return true;
    };
    char tag[4];
    std::string name, description, story;
    int32_t compileTime = 0, value = 0;
    // Each call takes its bytes from the stream, so the order has to match the one in
    // BuildSavedGame. Only the header is looked at: a game that appears in the list can still be
    // refused when it is loaded.
    const bool ok = foundation::FileRead(file, tag, 1, 4) == 4 &&
                    std::memcmp(tag, "QSA3", 4) == 0 &&
                    text(kMaxSaveTextLength - 1, name) &&
                    text(kMaxSaveTextLength - 1, description) &&
                    text(kMaxSaveStoryLength - 1, story) && word(compileTime) && word(value);
    foundation::FileClose(file);
    if (!ok) continue;
    script::ScriptValue entry = script::MakeUndefined();
    script::NewArray(heap, &entry, 5);
    script::ArraySetString(heap, &entry, 0, name.c_str());
    script::ArraySetString(heap, &entry, 1, description.c_str());
    script::ArraySetInt(heap, &entry, 2, value);
    script::ArraySetInt(heap, &entry, 3, compileTime);
    script::ArraySetInt(heap, &entry, 4,
                        static_cast<int32_t>(foundation::FileGetTime(fileName)));
    script::ArraySetValue(heap, out, slot, &entry);
    script::ReleaseValue(heap, &entry);
  }
  return 1;
}

void LoadSaveNamesNative(NativeCall& call) {
  script::ScriptValue list = script::MakeUndefined();
  LoadSaveNames(call.heap(), &list);
  call.returnValue(list);
}

void UseTimerEngine(SaveGameEnv& env, script::TimerEngine* timers) {
  // The three functions below cast this one pointer back, so they have to be set together with it.
  // The engine must live as long as the environment uses it.
  env.timerContext = timers;
  env.collectWaits = [](void* context, std::vector<SavedTimerWait>& out) {
    out = script::CollectTimerWaits(*static_cast<script::TimerEngine*>(context));
  };
  env.restoreWait = [](void* context, const SavedTimerWait& w) {
    return script::RestoreTimerWait(static_cast<script::TimerEngine*>(context), w);
  };
  env.flushWaits = [](void* context) {
    script::FlushTimerWaits(static_cast<script::TimerEngine*>(context));
  };
}

int CallRunFunction(void* context, int32_t classId, const char* name, int argCount, int32_t arg) {
  const auto* calls = static_cast<const RunScriptCalls*>(context);
  if (calls == nullptr || calls->vm == nullptr || name == nullptr) return 0;
  // "Stop" is called with 0 as the caller, all other functions with the engine number from the
  // context.
  const int32_t caller = std::strcmp(name, "Stop") == 0 ? 0 : calls->q7Engine;
  const int32_t args[1] = {arg};
  // One argument at most is passed on: any positive argCount gives just `arg`, and zero or less
  // gives none.
  return script::CallScriptFunction(calls->vm, caller, classId, 0, name, script::kResultInt,
                                    std::span<const int32_t>(args, argCount > 0 ? 1 : 0));
}

SaveChunkSlot ScriptStateChunk(ScriptChunkContext& context) {
  SaveChunkSlot slot;
  // The slot keeps a pointer to the caller's context, which has to outlive it. A context without a
  // machine answers 0, and the save or load is then refused.
  slot.context = &context;
  slot.save = [](void* c, ByteWriter& out) {
    auto* ctx = static_cast<ScriptChunkContext*>(c);
    return ctx->vm != nullptr ? script::SaveScriptState(*ctx->vm, out, 0, ctx->objects) : 0;
  };
  slot.load = [](void* c, ByteReader& in) {
    auto* ctx = static_cast<ScriptChunkContext*>(c);
    return ctx->vm != nullptr ? script::LoadScriptState(*ctx->vm, in, ctx->objects) : 0;
  };
  return slot;
}

}  // namespace shell
