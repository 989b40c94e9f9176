/*
 * Runs SA_ natives by name, as a script would call them, against a small test world and checks
 * both their answers and what they change. The fixture turns a name into its table row, wraps
 * plain integers as script values and sends them through SA_Dispatch, so binding, argument reading
 * and answer are tested together. Objects come from the world fixture and are passed by id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "shell/native_test_support.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class SANatives : public SpaceWorldTest {
 protected:
  int Index(const char* name) {
    for (int i = 0; i < kSANativeCount; ++i)
      if (std::strcmp(kSANames[static_cast<size_t>(i)], name) == 0) return i;
    ADD_FAILURE() << "no native " << name;
    return -1;
  }
  // Besides returning the answer, each call checks that the dispatcher handled the native and that
  // inDispatch is back at 0 afterwards.
  shell::Answer Call(const char* name, std::initializer_list<int32_t> args) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    shell::NativeCall call(values_.heap, 1, values);
    EXPECT_EQ(SA_Dispatch(state_, Index(name), call), 1);
    EXPECT_EQ(state_.inDispatch, 0);
    return shell::AnswerOf(call, values_.heap);
  }
  // Must outlive each call, since AnswerOf reads the answer through this heap.
  shell::NativeTestHeap values_;
};

TEST_F(SANatives, EveryBindingNamesARow) {
  // The count covers the bindings of all lists together, so it changes whenever a native is bound
  // or removed.
  EXPECT_EQ(SA_BoundNativeCount(), 47) << "a misspelt binding would bind nothing";
}

TEST_F(SANatives, MotionRelationAndBodyNatives) {
  SpaceObject* ship = Make(kMainShip, 1);
  SpaceObject* other = Make(kMainShip, 0);
  EXPECT_EQ(Call("SA_GetDockingSpeed", {ship->id}).integer, 10000);
  EXPECT_EQ(Call("SA_GetMaxSpeed", {ship->id}).integer, 40000);
  EXPECT_EQ(Call("SA_GetStepY", {other->id}).integer, 16384);
  EXPECT_EQ(Call("SA_GetTypeMaxHull", {kMainShip, 1}).integer, 1);
  EXPECT_EQ(Call("SA_GetTypeMaxSpeed", {kMainCamera, 0}).integer, 1000000);
  // Set before the relation, because relations are kept per group as mask bits: 33 - 32 = 1, and 1
  // << 1 gives the mask 2 checked below.
  other->group = 33;
  EXPECT_EQ(Call("SA_SetRelation", {ship->id, other->id, 0, -1}).integer, 0);
  EXPECT_EQ(Call("SA_GetRelation", {ship->id, other->id}).integer, -1);
  EXPECT_EQ(Call("SA_IsEnemy", {ship->id, other->id}).integer, 1);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->enemyMask, 2u) << "group 33 is bit 1";
  // Group 1 shares bit 1 with group 33, so this call also changes the relation to the other ship
  // from -1 to 1.
  Call("SA_SetGroupRelation", {ship->id, 1, 1});
  EXPECT_EQ(Call("SA_GetRelation", {ship->id, other->id}).integer, 1);
  EXPECT_EQ(Call("SA_Is2D2Body", {0}).integer, 1);
  EXPECT_EQ(Call("SA_IsEngineJetBody", {10434}).integer, 1);
  EXPECT_EQ(Call("SA_IsDoorwayBody", {874}).integer, 1);
  Place(ship, 0, 0, 0);
  Place(other, 3, 4, 12);
  // The offsets 3, 4 and 12 give sqrt(9 + 16 + 144) = 13; the maximum distance is the largest
  // single offset, 12.
  EXPECT_EQ(Call("SA_Distance", {ship->id, other->id}).integer, 13);
  EXPECT_EQ(Call("SA_MaxDistance", {ship->id, other->id}).integer, 12);
  const shell::Answer spin = Call("SA_SetRotSpeed", {ship->id, 0, 0, 0});
  EXPECT_EQ(spin.kind, shell::NativeCall::kCallerCallbackZero);
  state_.totalDistance = 9;
  EXPECT_EQ(Call("SA_GetTotalDistance", {}).integer, 9);
  Call("SA_SetGroup", {ship->id, 10});
  EXPECT_EQ(Call("SA_GetGroup", {ship->id}).integer, 10);
}

TEST_F(SANatives, UnknownIdsAnswerZeroAndChangeNothing) {
  for (const char* name : {"SA_GetDockingSpeed", "SA_SetPos", "SA_GetRelation", "SA_Distance",
                           "SA_SetAsPlayerObject", "SA_IsInApproach", "SA_CheckRing",
                           "SA_SetWareID", "SA_GetGroup", "SA_SetSpaceScene"}) {
    // All the natives get the same four arguments, whatever number they use; only the first, an id
    // no object has, matters.
    EXPECT_EQ(Call(name, {987654, 2, 3, 4}).integer, 0) << name;
  }
  // SA_SetAsPlayerObject is among the names above, so an unknown id must not have set a player.
  EXPECT_EQ(state_.playerObject, nullptr);
}

}  // namespace
}  // namespace space
