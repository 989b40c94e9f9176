/*
 * Checks the counted allocator through its global counters, and the statistics line, the memory
 * test and the exit code beside it. Because counters and limit are shared by the whole program,
 * tests that compare totals reset them first, and tests that set a limit lift it again before they
 * end. Memory status and program exit are replaced by a fake source and a throwing handler, so
 * neither the machine's real memory nor a real exit decides a result.
 */
#include "foundation/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/exit_hook.h"
#include "platform/memory_status.h"

namespace foundation {
namespace {

// Being 64-bit, it lets 8192 * kMB reach 2^33 without overflow.
constexpr uint64_t kMB = 1024 * 1024;

TEST(MemoryTest, CountsTrafficAndNeverLowersIt) {
  ResetMemoryCountersForTests();
  auto* block = static_cast<uint8_t*>(MemAlloc(10, kMemClear));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0) << "byte " << i << " should be cleared";
  EXPECT_EQ(MemAllocBytes(), 10u);
  EXPECT_EQ(MemAllocCount(), 1u);

  block = static_cast<uint8_t*>(MemRealloc(block, 40, kMemClear));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(block[i], 0);
  // 10 bytes from the first request plus 40 from the second.
  EXPECT_EQ(MemAllocBytes(), 50u) << "a reallocation counts its new size";
  EXPECT_EQ(MemAllocCount(), 2u);

  MemFree(block);
  EXPECT_EQ(MemAllocBytes(), 50u) << "freeing must not lower the counters";
  EXPECT_EQ(MemAllocCount(), 2u);

  // A category tag alone does not ask for clearing; the block is still usable.
  void* tagged = MemAlloc(16, MemCategory(2));
  ASSERT_NE(tagged, nullptr);
  MemFree(tagged);
  static_assert(sizeof(MemAllocBytes()) == 8, "long sessions pass 2^31 bytes of traffic");
}

// A pooled record is counted, cleared and limited as a block is, also
// when it takes the place of one freed with other bytes in it.
TEST(MemoryTest, RecordsAreCountedClearedAndLimitedLikeBlocks) {
  ResetMemoryCountersForTests();
  auto* record = static_cast<uint8_t*>(MemAllocRecord(100, kMemClear));
  ASSERT_NE(record, nullptr);
  // Dirties the record before it is freed, so that a pool handing the same storage out again would
  // show these bytes if clearing were skipped.
  std::memset(record, 0xEE, 100);
  MemFreeRecord(record, 100);
  record = static_cast<uint8_t*>(MemAllocRecord(100, kMemClear));
  ASSERT_NE(record, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(record[i], 0) << "byte " << i;
  EXPECT_EQ(MemAllocBytes(), 200u);
  EXPECT_EQ(MemAllocCount(), 2u);
  SetMemAllocLimit(50);
  EXPECT_EQ(MemAllocRecord(100, kMemClear), nullptr);
  // ResetMemoryCountersForTests does not lift the limit, so leaving it at 50 would make larger
  // requests in later tests fail.
  SetMemAllocLimit(SIZE_MAX);
  EXPECT_EQ(MemAllocCount(), 2u) << "a refused record is not counted";
  MemFreeRecord(record, 100);
}

TEST(MemoryTest, AllocationLimitFailsLargeBlocksWithoutCounting) {
  ResetMemoryCountersForTests();
  SetMemAllocLimit(100);
  EXPECT_EQ(MemAlloc(101, 0), nullptr);
  // A request of exactly the limit passes; the check refuses sizes above it.
  void* block = MemAlloc(100, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemRealloc(block, 200, 0), nullptr) << "the old block stays valid";
  // Frees the original pointer, which the refused reallocation left valid.
  MemFree(block);
  EXPECT_EQ(MemAllocCount(), 1u) << "refused blocks are not counted";
  SetMemAllocLimit(SIZE_MAX);
}

TEST(MemoryTest, ReplaceStringCopiesOrClears) {
  char* s = ReplaceString(nullptr, "alpha");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "alpha");
  // The previous copy is freed inside the call, so `s` must take the result.
  s = ReplaceString(s, "beta gamma");
  EXPECT_STREQ(s, "beta gamma");
  EXPECT_EQ(ReplaceString(s, nullptr), nullptr) << "a null replacement frees and gives null";
}

TEST(MemoryTest, FreeSizedFreesOnlyBlocksWithASize) {
  // The sanitizer build's leak checker sees a block that is not freed.
  void* block = MemAlloc(16, kMemClear);
  ASSERT_NE(block, nullptr);
  // If either of the first two calls freed the block, the third would free it twice.
  FreeSized(block, 0);
  FreeSized(block, -4);
  FreeSized(block, 16);
  FreeSized(nullptr, 8);
}

TEST(MemoryTest, MemoryLineIsExactAndCapped) {
  ResetMemoryCountersForTests();
  std::string text;
  AppendMemoryStatistics(text);
  EXPECT_EQ(text, "M G:0K ST:0K B3D:0K/0K/0K/0K S3D:0K/0K/0K SFX:0K/0K XML:0");

  AddMemCategoryCounter(MemStat::Script, 12345);
  AddMemCategoryCounter(MemStat::Xml, 777);
  text = "FPS ";
  AppendMemoryStatistics(text);
  // 12345 / 1000 gives 12K, while the XML counter stays 777.
  EXPECT_EQ(text, "FPS M G:0K ST:12K B3D:0K/0K/0K/0K S3D:0K/0K/0K SFX:0K/0K XML:777");

  text.assign(250, 'x');
  AppendMemoryStatistics(text);
  EXPECT_EQ(text.size(), 255u) << "the line never grows the text past 255 characters";
  // 250 characters leave room for five, the first five of the line.
  EXPECT_EQ(text.substr(250), "M G:0");
  // Clears the Script and Xml amounts added above, which would otherwise stay for later tests.
  ResetMemoryCountersForTests();
}

// FakeStatus takes no arguments, so each case reaches it through this variable.
platform::MemoryStatus fakeStatus;
platform::MemoryStatus FakeStatus() { return fakeStatus; }

TEST(MemoryTest, MemoryStatusOkCountsPhysicalPageFileAndTheirSum) {
  platform::SetMemoryStatusSource(FakeStatus);
  struct Case {
    uint64_t physical, pageFile, needed;
    int expected;
  } cases[] = {
      {200 * kMB, 100 * kMB, 256 * kMB, 1},  // only the sum is enough
      {100 * kMB, 100 * kMB, 256 * kMB, 0},
      {8192 * kMB, 0, 256 * kMB, 1},  // more than 32 bits can hold
      {0, 300 * kMB, 256 * kMB, 1},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, 1},  // the sum saturates
  };
  for (const Case& c : cases) {
    // Must be set before MemoryStatusOk, which queries the source anew on each call.
    fakeStatus = {c.physical, c.pageFile};
    EXPECT_EQ(MemoryStatusOk(c.needed), c.expected)
        << c.physical << " + " << c.pageFile << " for " << c.needed;
  }
  platform::SetMemoryStatusSource(nullptr);
}

TEST(MemoryTest, OutOfMemoryExitUsesCodeThree) {
  // The handler throws instead of ending the process, which lets the test read the exit code.
  InstallThrowingExitHandler();
  try {
    OutOfMemoryExit();
    FAIL() << "OutOfMemoryExit returned";
  } catch (const ExitRequested& exit) {
    EXPECT_EQ(exit.code, 3);
  }
  SetExitHandler(nullptr);
}

}  // namespace
}  // namespace foundation
