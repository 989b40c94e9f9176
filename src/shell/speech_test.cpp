#include "shell/speech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

int32_t Ask(SpState& state, int index, std::vector<NativeArg> args = {}) {
  NativeResult result;
  result.setInteger(77);
  EXPECT_EQ(SP_DispatchEntry(&state, index, NativeArgs(args), result), 1);
  EXPECT_EQ(result.kind, NativeResult::kInteger) << "index " << index << " answers at once";
  return result.integer;
}

TEST(SpNames, ListIndexByIndex) {
  const std::vector<std::string> expected = {"SP_Speak", "SP_IsTalking", "SP_SetEnabled",
                                             "SP_IsEnabled", "SP_IsAvailable"};
  ASSERT_EQ(kSpNames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(SP_GetNames()[i], expected[i]);
}

TEST(Speech, UnavailableSpeechAnswersZero) {
  SpState state;  // as the game main makes it
  EXPECT_EQ(Ask(state, 4), 0) << "SP_IsAvailable";
  EXPECT_EQ(Ask(state, 2, {{1, nullptr}}), 0);
  EXPECT_EQ(Ask(state, 3), 0) << "enabling unavailable speech changes nothing";
  EXPECT_EQ(Ask(state, 0, {{1, "Hello"}}), 0) << "SP_Speak answers 0 at once";
  EXPECT_EQ(Ask(state, 0), 0) << "SP_Speak without a text";
  EXPECT_EQ(Ask(state, 1), 0);
}

TEST(Speech, AvailableSpeechCanBeEnabled) {
  SpState state;
  state.flags = kSpeechAvailable;
  EXPECT_EQ(Ask(state, 4), 1);
  Ask(state, 2, {{5, nullptr}});
  EXPECT_EQ(Ask(state, 3), 2) << "SP_IsEnabled answers the masked flag";
  Ask(state, 2, {{0, nullptr}});
  EXPECT_EQ(Ask(state, 3), 0);
  Ask(state, 2, {{1, nullptr}});
  SP_Disable(state);  // a location change
  EXPECT_EQ(Ask(state, 3), 0);
}

TEST(Speech, IndexPastTheListTellsTheCaller) {
  SpState state;
  NativeResult result;
  EXPECT_EQ(SP_DispatchEntry(&state, 5, NativeArgs(), result), 1);
  EXPECT_EQ(result.kind, NativeResult::kCallerCallbackZero)
      << "no result for the task; the caller's integer callback gets 0";
}

TEST(Speech, NoStateEndsThePass) {
  NativeResult result;
  EXPECT_EQ(SP_DispatchEntry(nullptr, 0, NativeArgs(), result), 0);
  EXPECT_EQ(result.kind, NativeResult::kNothing);
}

}  // namespace
}  // namespace shell
