/*
 * Checks the Game record through its functions: creation and clearing, the copied script name,
 * answers for cookie 0 and the life of pending calls. The fixture makes a Game with tables before
 * a test and frees it afterwards into the heap that made its values. Text answers take slots in
 * that heap, so the live slot count shows whether a replaced answer was given back.
 */
#include "shell/game.h"

#include <gtest/gtest.h>

#include "script/value_ops.h"
#include "shell/native_test_support.h"

namespace shell {
namespace {

class GameTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a Game without tables.
  void SetUp() override { ASSERT_EQ(GameNew(game_), 1); }
  void TearDown() override { GameFree(game_, &values_.heap); }
  script::ScriptHeap& heap() { return values_.heap; }
  // Copies the text at once, so the comparison does not depend on how long the heap keeps it.
  std::string resultText(const script::ScriptValue& v) {
    const char* t = script::GetValueString(heap(), &v);
    return t != nullptr ? t : "<none>";
  }
  NativeTestHeap values_;  // outlives the Game's values
  Game game_;
};

TEST_F(GameTest, NewGameIsClearWithTables) {
  EXPECT_NE(game_.pendingByKey, nullptr);
  EXPECT_NE(game_.pendingBySubject, nullptr);
  EXPECT_EQ(game_.result.type, script::VARTYPE_UNDEFINED);
  EXPECT_EQ(game_.requestFlags, 0u);
  EXPECT_EQ(game_.nextScript, nullptr);
  EXPECT_EQ(game_.benchmarkRunning, 0);
  for (double fps : game_.benchmarkResults) EXPECT_EQ(fps, 0.0);
}

TEST_F(GameTest, NewGameForgetsAnEarlierRun) {
  game_.requestFlags = kRequestPaused;
  game_.runClass = 2100;
  // Freed before GameNew runs again, so the first tables are not lost; TearDown frees the second
  // set.
  GameFree(game_, &heap());
  ASSERT_EQ(GameNew(game_), 1);
  EXPECT_EQ(game_.requestFlags, 0u);
  EXPECT_EQ(game_.runClass, 0);
}

TEST_F(GameTest, NextScriptIsACopyAndCanBeCleared) {
  char name[] = "q7story";
  ASSERT_EQ(SetNextScript(game_, name), 1);
  // Changing the caller's buffer would show through if the Game had kept the pointer.
  name[0] = 'x';
  EXPECT_STREQ(game_.nextScript, "q7story") << "the Game keeps its own copy";
  EXPECT_EQ(SetNextScript(game_, nullptr), 1);
  EXPECT_EQ(game_.nextScript, nullptr);
}

TEST_F(GameTest, CookieZeroAnswersGoToTheGame) {
  Q7_OnIntResult(game_, heap(), 0, -1);
  EXPECT_EQ(GameResultInt(game_), -1);
  Q7_OnStringResult(game_, heap(), 0, "text");
  EXPECT_EQ(game_.result.type, script::VARTYPE_DSTRING);
  EXPECT_EQ(resultText(game_.result), "text");
  EXPECT_EQ(GameResultInt(game_), 0) << "a text answer is no integer";
  Q7_OnIntResult(game_, heap(), 0, 7);
  EXPECT_EQ(script::HeapLiveSlots(heap()), 0u) << "the text was released";
  EXPECT_EQ(GameResultInt(game_), 7);
  Q7_OnStringResult(game_, heap(), 0, nullptr);
  EXPECT_EQ(resultText(game_.result), "");
}

TEST_F(GameTest, PendingCallsAreFoundByKeyAndSubject) {
  int32_t subjectA[2] = {41, 0};
  int32_t subjectB[2] = {42, 0};
  PendingCall* a = PendingCallNew(game_, subjectA);
  PendingCall* b = PendingCallNew(game_, subjectB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->key, b->key);
  EXPECT_EQ(PendingCallFind(game_, a->key), a);
  EXPECT_EQ(PendingCallFindBySubject(game_, subjectB), b);
  EXPECT_EQ(a->owner, &game_);

  Q7_OnIntResult(game_, heap(), b->key, 99);
  EXPECT_EQ(b->flags & kPendingArrived, kPendingArrived);
  EXPECT_EQ(script::GetValueInt(&b->result), 99);
  EXPECT_EQ(a->flags, 0u);
  EXPECT_EQ(game_.result.type, script::VARTYPE_UNDEFINED)
      << "a keyed answer leaves the Game's result";

  Q7_OnIntResult(game_, heap(), 12345, 1);  // no such call: nothing happens

  // The answer is still held when the call is freed, which covers the release inside
  // PendingCallFree.
  Q7_OnStringResult(game_, heap(), a->key, "kept until freed");
  // Copied first, because a is gone after PendingCallFree.
  int32_t key = a->key;
  PendingCallFree(a, &heap());
  EXPECT_EQ(PendingCallFind(game_, key), nullptr);
  EXPECT_EQ(PendingCallFindBySubject(game_, subjectA), nullptr);
  // b stays registered and is freed with the Game.
}

TEST_F(GameTest, PendingCallNeedsASubjectKey) {
  int32_t zero = 0;
  EXPECT_EQ(PendingCallNew(game_, &zero), nullptr) << "key 0 cannot be stored";
  EXPECT_EQ(PendingCallNew(game_, nullptr), nullptr);
  // GameNew never ran on it, so both table pointers are null.
  Game bare;  // no tables
  int32_t subject = 5;
  EXPECT_EQ(PendingCallNew(bare, &subject), nullptr);
}

TEST_F(GameTest, PendingCallResetClearsKeySubjectAndAnswer) {
  int32_t subject = 9;
  PendingCall* call = PendingCallNew(game_, &subject);
  ASSERT_NE(call, nullptr);
  Q7_OnStringResult(game_, heap(), call->key, "answer");
  // Saved before the reset sets call->key to 0; the table still files the call under the old key.
  int32_t key = call->key;
  PendingCallReset(*call, &heap());
  EXPECT_EQ(call->key, 0);
  EXPECT_EQ(call->subject, nullptr);
  EXPECT_EQ(call->result.type, script::VARTYPE_UNDEFINED);
  EXPECT_EQ(script::HeapLiveSlots(heap()), 0u) << "the answer was released";
  EXPECT_EQ(PendingCallFind(game_, key), call) << "a reset call stays registered until freed";
}

}  // namespace
}  // namespace shell
