/*
 * Checks the speech natives through SP_DispatchEntry. The Speech fixture lends its heap through a
 * file-level pointer, and Ask uses it to build a call, run one native and hand back the integer.
 * The last two tests build the call themselves, because Ask expects both a return of 1 and an
 * immediate integer answer.
 */
#include "shell/speech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/native_test_support.h"

namespace shell {
namespace {

// Lets the free function Ask reach the running fixture's heap. It is null outside a Speech test,
// so Ask works only under TEST_F(Speech, ...).
NativeTestHeap* values = nullptr;

int32_t Ask(SpState& state, int index, std::vector<script::ScriptValue> args = {}) {
  NativeCall call(values->heap, 1, args);
  EXPECT_EQ(SP_DispatchEntry(&state, index, call), 1);
  Answer a = AnswerOf(call, values->heap);
  EXPECT_EQ(a.kind, NativeCall::kValue) << "index " << index << " answers at once";
  EXPECT_EQ(a.type, script::VARTYPE_INTEGER) << "index " << index;
  return a.integer;
}

class Speech : public ::testing::Test {
 protected:
  void SetUp() override { values = &values_; }
  void TearDown() override { values = nullptr; }
  NativeTestHeap values_;
};

TEST(SpNames, ListIndexByIndex) {
  const std::vector<std::string> expected = {"SP_Speak", "SP_IsTalking", "SP_SetEnabled",
                                             "SP_IsEnabled", "SP_IsAvailable"};
  ASSERT_EQ(kSpNames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(SP_GetNames()[i], expected[i]);
}

TEST_F(Speech, UnavailableSpeechAnswersZero) {
  SpState state;  // as the game main makes it
  EXPECT_EQ(Ask(state, 4), 0) << "SP_IsAvailable";
  EXPECT_EQ(Ask(state, 2, {script::MakeInt(1)}), 0);
  EXPECT_EQ(Ask(state, 3), 0) << "enabling unavailable speech changes nothing";
  EXPECT_EQ(Ask(state, 0, {values->text("Hello")}), 0) << "SP_Speak answers 0 at once";
  EXPECT_EQ(Ask(state, 0), 0) << "SP_Speak without a text";
  EXPECT_EQ(Ask(state, 1), 0);
}

TEST_F(Speech, AvailableSpeechCanBeEnabled) {
  SpState state;
  state.flags = kSpeechAvailable;
  EXPECT_EQ(Ask(state, 4), 1);
  // 5 rather than 1, to show that the argument is tested against zero and not stored as a flag.
  Ask(state, 2, {script::MakeInt(5)});
  EXPECT_EQ(Ask(state, 3), 2) << "SP_IsEnabled answers the masked flag";
  Ask(state, 2, {script::MakeInt(0)});
  EXPECT_EQ(Ask(state, 3), 0);
  Ask(state, 2, {script::MakeInt(1)});
  SP_Disable(state);  // a location change
  EXPECT_EQ(Ask(state, 3), 0);
}

TEST_F(Speech, IndexPastTheListTellsTheCaller) {
  SpState state;
  NativeCall call(values->heap, 1, {});
  // The list ends at index 4, so 5 is the first one to reach the default case.
  EXPECT_EQ(SP_DispatchEntry(&state, 5, call), 1);
  EXPECT_EQ(call.resultKind(), NativeCall::kCallerCallbackZero)
      << "no result for the task; the caller's integer callback gets 0";
}

TEST_F(Speech, NoStateEndsThePass) {
  NativeCall call(values->heap, 1, {});
  EXPECT_EQ(SP_DispatchEntry(nullptr, 0, call), 0);
  EXPECT_EQ(call.resultKind(), NativeCall::kNothing);
}

}  // namespace
}  // namespace shell
