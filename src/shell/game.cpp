/*
 * Sets up and tears down a Game and keeps its pending calls: requests whose answers arrive later.
 * Each call is registered in two hash tables, by a generated key and by the value its subject
 * held, and is removed from both when freed. An arriving result names its target by cookie, which
 * is either 0 for the Game's own result slot or the key of a pending call. GameNew has to succeed
 * before calls can be created, since without the tables none are.
 */
#include "shell/game.h"

#include "foundation/memory.h"
#include "script/value_ops.h"

namespace shell {

using foundation::HashAddUnique;
using foundation::HashCreate;
using foundation::HashFree;
using foundation::HashGet;
using foundation::HashNextKey;
using foundation::HashRemove;
using foundation::HashSet;
using foundation::MemAlloc;
using foundation::MemFree;
using foundation::ReplaceString;

namespace {

// Without a heap the value is only forgotten, not released. It ends undefined either way, so it
// can be passed here again.
void ReleaseResult(script::ScriptHeap* heap, script::ScriptValue& value) {
  if (heap != nullptr) script::ReleaseValue(*heap, &value);
  value = script::MakeUndefined();
}

}  // namespace

int GameNew(Game& game) {
  // Overwrites whatever was there without freeing it, so a Game in use must go through GameFree
  // first.
  game = Game{};
  game.pendingByKey = HashCreate();
  game.pendingBySubject = HashCreate();
  if (game.pendingByKey == nullptr || game.pendingBySubject == nullptr) {
    HashFree(game.pendingByKey);
    HashFree(game.pendingBySubject);
    game.pendingByKey = nullptr;
    game.pendingBySubject = nullptr;
    return 0;
  }
  return 1;
}

void GameFree(Game& game, script::ScriptHeap* heap) {
  // Pending calls still registered belong to the Game once it goes.
  if (game.pendingByKey != nullptr) {
    // Asks from 0 again each round, because the entry just visited has been removed. The loop ends
    // when no key is left.
    while (int32_t key = HashNextKey(game.pendingByKey, 0)) {
      PendingCallFree(static_cast<PendingCall*>(HashGet(game.pendingByKey, key)), heap);
      // A call that could not be found by its subject stays in the key table.
      HashRemove(game.pendingByKey, key);
    }
  }
  HashFree(game.pendingByKey);
  HashFree(game.pendingBySubject);
  MemFree(game.saveName);
  MemFree(game.saveDescription);
  MemFree(game.stringParameter);
  MemFree(game.nextScript);
  ReleaseResult(heap, game.result);
  game = Game{};
}

int SetNextScript(Game& game, const char* name) {
  game.nextScript = ReplaceString(game.nextScript, name);
  // A null name clears the script and counts as success; a real name fails only if no copy came
  // back.
  return name == nullptr || game.nextScript != nullptr;
}

void RequestFrameCapture(Game& game) { game.captureRequest = 1; }

PendingCall* PendingCallNew(Game& game, const int32_t* subject) {
  if (game.pendingByKey == nullptr || game.pendingBySubject == nullptr) return nullptr;
  // Key 0 is the table's iteration marker and cannot be stored.
  if (subject == nullptr || *subject == 0) return nullptr;
  auto* call = static_cast<PendingCall*>(MemAlloc(sizeof(PendingCall), foundation::kMemClear));
  if (call == nullptr) return nullptr;
  *call = PendingCall{};
  call->key = HashAddUnique(game.pendingByKey, call);
  if (call->key == 0) {
    MemFree(call);
    return nullptr;
  }
  HashSet(game.pendingBySubject, *subject, call);
  call->subject = subject;
  // Remembered separately, so the entry can still be found if `*subject` changes later.
  call->subjectKey = *subject;
  call->owner = &game;
  return call;
}

PendingCall* PendingCallFind(const Game& game, int32_t key) {
  if (game.pendingByKey == nullptr || key == 0) return nullptr;
  return static_cast<PendingCall*>(HashGet(game.pendingByKey, key));
}

PendingCall* PendingCallFindBySubject(const Game& game, const int32_t* subject) {
  if (game.pendingBySubject == nullptr || subject == nullptr || *subject == 0) return nullptr;
  return static_cast<PendingCall*>(HashGet(game.pendingBySubject, *subject));
}

void PendingCallFree(PendingCall* call, script::ScriptHeap* heap) {
  if (call == nullptr) return;
  if (Game* game = call->owner) {
    if (call->key != 0 && HashGet(game->pendingByKey, call->key) == call) {
      HashRemove(game->pendingByKey, call->key);
    }
    // The entry is removed only if it still leads to this call; a different call under the same
    // subject keeps its place.
    if (call->subjectKey != 0 && HashGet(game->pendingBySubject, call->subjectKey) == call) {
      HashRemove(game->pendingBySubject, call->subjectKey);
    }
  }
  ReleaseResult(heap, call->result);
  MemFree(call);
}

void PendingCallReset(PendingCall& call, script::ScriptHeap* heap) {
  call.key = 0;
  call.subject = nullptr;
  call.subjectKey = 0;
  ReleaseResult(heap, call.result);
}

namespace {

script::ScriptValue* ResultSlot(Game& game, int32_t cookie) {
  if (cookie == 0) return &game.result;
  PendingCall* call = PendingCallFind(game, cookie);
  // A result for a call that is gone finds no slot, and the callers then drop it.
  if (call == nullptr) return nullptr;
  call->flags |= kPendingArrived;
  return &call->result;
}

}  // namespace

void Q7_OnIntResult(Game& game, script::ScriptHeap& heap, int32_t cookie, int32_t value) {
  if (script::ScriptValue* slot = ResultSlot(game, cookie)) script::SetValueInt(heap, slot, value);
}

void Q7_OnStringResult(Game& game, script::ScriptHeap& heap, int32_t cookie, const char* text) {
  if (script::ScriptValue* slot = ResultSlot(game, cookie)) {
    script::SetValueCString(heap, slot, text);
  }
}

int32_t GameResultInt(const Game& game) { return script::GetValueInt(&game.result); }

}  // namespace shell
