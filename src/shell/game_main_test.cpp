// The game main's decisions: options, bindings and the memory check.
#include "shell/game_main.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Mixes both marks and several spellings in one command line, so a parser that loses its place
// after a value would fail a later check.
TEST(StartOptions, EverySpellingAndValue) {
  foundation::GeneralConfig config;
  // Stays a named local because the script names in the result point into it.
  const std::vector<std::string> args = {"WinCalled", "/NoAbout", "-INTRO", "menu", "-location", "world", "/tutorial", "t1",
       "-CutCapture", "-profi", "-sservername", "host.example", "-sserverport", " +4711"};
  const StartOptions o = ParseStartOptions(args, &config);
  EXPECT_TRUE(o.noLauncher) << "/NoAbout in any case skips the launcher";
  EXPECT_STREQ(o.names.intro, "menu");
  EXPECT_STREQ(o.names.story, "world");
  EXPECT_STREQ(o.names.tutorial, "t1");
  EXPECT_TRUE(o.cutCapture);
  EXPECT_NE(config.developerFlags & foundation::kDevProfi, 0u);
  EXPECT_EQ(o.serverName, "host.example");
  EXPECT_EQ(o.serverPort, 4711);
}

// The script names point into the arguments, which must outlive them.
StartOptions Parse(std::vector<std::string> args) {
  // Each call replaces the vector, so names from an earlier Parse must not be read afterwards.
  static std::vector<std::string> kept;
  kept = std::move(args);
  return ParseStartOptions(kept, nullptr);
}

TEST(StartOptions, DefaultsAndOddValues) {
  StartOptions o = Parse({"WinCalled"});
  EXPECT_STREQ(o.names.intro, "q7intro");
  EXPECT_STREQ(o.names.story, "q7story");
  EXPECT_STREQ(o.names.tutorial, "q7mission00");
  EXPECT_FALSE(o.noLauncher);
  EXPECT_EQ(o.serverPort, 4242);

  // DecimalValue finds no digit and returns 0, which replaces the default 4242; with no argument
  // after it the option is skipped instead.
  o = Parse({"WinCalled", "-sserverport", "abc"});
  EXPECT_EQ(o.serverPort, 0) << "no digit gives port 0";
  o = Parse({"WinCalled", "-sserverport"});
  EXPECT_EQ(o.serverPort, 4242) << "an option without a value keeps the default";
  o = Parse({"WinCalled", "-intro"});
  EXPECT_STREQ(o.names.intro, "q7intro");
  // The value is examined as an option too: "-intro -noabout" names the
  // script "-noabout" and also sets the flag.
  o = Parse({"WinCalled", "-intro", "-noabout"});
  EXPECT_STREQ(o.names.intro, "-noabout");
  EXPECT_TRUE(o.noLauncher);
  // The first has no mark; the second still has a "-" once its mark is taken off and so matches no
  // name.
  o = Parse({"WinCalled", "noabout", "--noabout"});
  EXPECT_FALSE(o.noLauncher) << "only a single - or / marks an option";
}

TEST(StartupConfig, DefaultBindingsAndFlags) {
  foundation::GeneralConfig config;
  ApplyStartupConfig(config);
  // Written out again rather than taken from kDefaultKeyBindings, so an accidental change of that
  // table is noticed.
  const uint32_t expected[16] = {0x20021, 0x40,  0x400, 0x180000, 0x8800,   0x1000,
                                 0x40082, 0x4000, 0x200, 0x100,    0x2010,   0,
                                 0x400000, 0x800000, 0x2000000, 0x1000000};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(config.inputKeymapping[i], expected[i]) << "word " << i;
  EXPECT_NE(config.defaultBitmapFlags[0] & 0x10000, 0u);
  // Index 1 is the counter-check: the bit goes into words 0 and 4, not through the whole array.
  EXPECT_EQ(config.defaultBitmapFlags[1] & 0x10000, 0u);
  EXPECT_NE(config.defaultBitmapFlags[4] & 0x10000, 0u);
  EXPECT_NE(config.inputFlags & 0x200000, 0u);
  EXPECT_NE(config.videoD3DFlags & 0x400, 0u);
}

TEST(MemoryCheck, TwoOutcomesAndTwoLanguages) {
  constexpr uint64_t MB = 1024 * 1024;
  // Neither figure reaches 256 MB alone; the sum does.
  EXPECT_EQ(LowMemoryWarning({200 * MB, 100 * MB}, 44), nullptr)
      << "300 MB together are enough";
  const char* english = LowMemoryWarning({100 * MB, 100 * MB}, 44);
  ASSERT_NE(english, nullptr) << "200 MB together are too little";
  EXPECT_STREQ(english,
               "Your machine is low on virtual memory. Please free about 300MB space on your "
               "harddrive and start Q again!");
  const char* german = LowMemoryWarning({100 * MB, 100 * MB}, 49);
  ASSERT_NE(german, nullptr);
  // The 39 bytes count \xfc as one; UTF-8 would need two there and the comparison would fail.
  EXPECT_EQ(std::string(german).substr(0, 39), "Ihr Computer hat nicht gen\xfcgend virtuel");
  EXPECT_EQ(LowMemoryWarning({0, 0}, 44), nullptr) << "an unreadable status never ends the game";
  // Page file space alone is enough; a physical figure of 0 means unreadable only when both are 0.
  EXPECT_EQ(LowMemoryWarning({0, 300 * MB}, 44), nullptr);
}

TEST(FirstRun, IntroWithItsParameter) {
  Game game;
  ASSERT_EQ(GameNew(game), 1);
  PrepareFirstRun(game, RunNames{}, false);
  EXPECT_STREQ(game.nextScript, "q7intro");
  EXPECT_EQ(game.runClass, 9);
  EXPECT_EQ(game.runParameter, 6001);
  // Runs on the same Game: the script name is replaced by an equal one and the parameter changes.
  PrepareFirstRun(game, RunNames{}, true);
  EXPECT_EQ(game.runParameter, 6628) << "a benchmark run";
  // The result is still UNDEFINED, so no heap is needed to take anything back.
  GameFree(game, nullptr);
}

}  // namespace
}  // namespace shell
