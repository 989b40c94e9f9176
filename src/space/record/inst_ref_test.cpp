#include "space/record/inst_ref.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace space {
namespace {

// Holds are only compared and hashed, never followed: addresses in a pool
// stand for instances.
alignas(16) char pool[16 * 4096];
b3d::B3DInst* Fake(size_t i) { return reinterpret_cast<b3d::B3DInst*>(pool + 16 * i); }

TEST(InstRef, ForgettingAnInstanceClearsEveryHoldOfItAndNoOther) {
  const int before = HeldInstanceCount();
  InstRef a, b, other;
  a = Fake(1);
  b = a;           // a copy holds too
  InstRef c = b;   // and a copied record
  other = Fake(2);
  auto late = std::make_unique<InstRef>();
  *late = Fake(1);
  late.reset();  // a hold that went first is not touched
  EXPECT_EQ(HeldInstanceCount(), before + 2);
  EXPECT_EQ(ForgetInstance(*Fake(1)), 3);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_EQ(other.get(), Fake(2)) << "a hold of another instance stays";
  EXPECT_EQ(ForgetInstance(*Fake(1)), 0) << "nothing names it any more";
  other = Fake(3);  // moving a hold takes it off the old list
  EXPECT_EQ(ForgetInstance(*Fake(2)), 0);
  EXPECT_EQ(HeldInstanceCount(), before + 1);
}

// Holds come and go in any order across many instances (the table grows
// and closes its gaps); each instance's list always gives exactly the
// holds that name it.
TEST(InstRef, ManyHoldsComingAndGoingStayListedUnderTheirInstance) {
  const int before = HeldInstanceCount();
  std::mt19937 random(76);
  std::vector<std::unique_ptr<InstRef>> holds(3000);
  std::map<size_t, int> expected;  // instance -> holds naming it
  std::vector<size_t> named(holds.size(), 0);
  for (int step = 0; step < 40000; ++step) {
    const size_t h = random() % holds.size();
    if (holds[h] != nullptr && random() % 3 == 0) {
      if (--expected[named[h]] == 0) expected.erase(named[h]);
      holds[h].reset();
      continue;
    }
    if (holds[h] == nullptr) {
      holds[h] = std::make_unique<InstRef>();
    } else if (--expected[named[h]] == 0) {
      expected.erase(named[h]);
    }
    named[h] = 1 + random() % 1500;
    *holds[h] = Fake(named[h]);
    ++expected[named[h]];
    if (step % 5000 == 0) {
      ASSERT_EQ(HeldInstanceCount(), before + static_cast<int>(expected.size())) << "step " << step;
    }
  }
  for (const auto& [instance, count] : expected) {
    ASSERT_EQ(ForgetInstance(*Fake(instance)), count) << "instance " << instance;
  }
  for (const auto& h : holds) {
    if (h != nullptr) {
      EXPECT_EQ(h->get(), nullptr);
    }
  }
  EXPECT_EQ(HeldInstanceCount(), before);
}

}  // namespace
}  // namespace space
