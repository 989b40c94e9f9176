#include "shell/game.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GameNew(game_), 1); }
  void TearDown() override { GameFree(game_); }
  Game game_;
};

TEST_F(GameTest, NewGameIsClearWithTables) {
  EXPECT_NE(game_.pendingByKey, nullptr);
  EXPECT_NE(game_.pendingBySubject, nullptr);
  EXPECT_EQ(game_.result.kind, ResultValue::kEmpty);
  EXPECT_EQ(game_.requestFlags, 0u);
  EXPECT_EQ(game_.nextScript, nullptr);
  EXPECT_EQ(game_.benchmarkRunning, 0);
  for (double fps : game_.benchmarkResults) EXPECT_EQ(fps, 0.0);
}

TEST_F(GameTest, NewGameForgetsAnEarlierRun) {
  game_.requestFlags = kRequestPaused;
  game_.runClass = 2100;
  GameFree(game_);
  ASSERT_EQ(GameNew(game_), 1);
  EXPECT_EQ(game_.requestFlags, 0u);
  EXPECT_EQ(game_.runClass, 0);
}

TEST_F(GameTest, NextScriptIsACopyAndCanBeCleared) {
  char name[] = "q7story";
  ASSERT_EQ(SetNextScript(game_, name), 1);
  name[0] = 'x';
  EXPECT_STREQ(game_.nextScript, "q7story") << "the Game keeps its own copy";
  EXPECT_EQ(SetNextScript(game_, nullptr), 1);
  EXPECT_EQ(game_.nextScript, nullptr);
}

TEST_F(GameTest, CookieZeroAnswersGoToTheGame) {
  Q7_OnIntResult(game_, 0, -1);
  EXPECT_EQ(GameResultInt(game_), -1);
  Q7_OnStringResult(game_, 0, "text");
  EXPECT_EQ(game_.result.kind, ResultValue::kText);
  EXPECT_STREQ(game_.result.text, "text");
  EXPECT_EQ(GameResultInt(game_), 0) << "a text answer is no integer";
  Q7_OnIntResult(game_, 0, 7);
  EXPECT_EQ(game_.result.text, nullptr) << "the text was released";
  EXPECT_EQ(GameResultInt(game_), 7);
  Q7_OnStringResult(game_, 0, nullptr);
  EXPECT_STREQ(game_.result.text, "");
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

  Q7_OnIntResult(game_, b->key, 99);
  EXPECT_EQ(b->flags & kPendingArrived, kPendingArrived);
  EXPECT_EQ(b->result.integer, 99);
  EXPECT_EQ(a->flags, 0u);
  EXPECT_EQ(game_.result.kind, ResultValue::kEmpty) << "a keyed answer leaves the Game's result";

  Q7_OnIntResult(game_, 12345, 1);  // no such call: nothing happens

  int32_t key = a->key;
  PendingCallFree(a);
  EXPECT_EQ(PendingCallFind(game_, key), nullptr);
  EXPECT_EQ(PendingCallFindBySubject(game_, subjectA), nullptr);
  // b stays registered and is freed with the Game.
}

TEST_F(GameTest, PendingCallNeedsASubjectKey) {
  int32_t zero = 0;
  EXPECT_EQ(PendingCallNew(game_, &zero), nullptr) << "key 0 cannot be stored";
  EXPECT_EQ(PendingCallNew(game_, nullptr), nullptr);
  Game bare;  // no tables
  int32_t subject = 5;
  EXPECT_EQ(PendingCallNew(bare, &subject), nullptr);
}

TEST_F(GameTest, PendingCallResetClearsKeySubjectAndAnswer) {
  int32_t subject = 9;
  PendingCall* call = PendingCallNew(game_, &subject);
  ASSERT_NE(call, nullptr);
  Q7_OnStringResult(game_, call->key, "answer");
  PendingCall copy = *call;
  PendingCallReset(copy);
  EXPECT_EQ(copy.key, 0);
  EXPECT_EQ(copy.subject, nullptr);
  EXPECT_EQ(copy.result.kind, ResultValue::kEmpty);
  // `copy` released the shared text; give the original nothing to free twice.
  call->result = ResultValue{};
}

}  // namespace
}  // namespace shell
