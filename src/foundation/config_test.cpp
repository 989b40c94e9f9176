/*
 * Drives InitGeneral and FreeGeneral against real files in a throwaway folder and checks the
 * resulting record, the printed text and the files left on disk. Tests start through Init, which
 * frees the previous record, splits a command line and captures standard output. The subsystem
 * table, application record, exit handler, working folder and settings variable belong to the
 * whole process, so SetUp prepares them before each test and TearDown frees the record and leaves
 * the folder. Catalog tests also read through the file layer, since mounting hands it the archive
 * table.
 */
#include "foundation/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "catalog_tool.h"
#include "foundation/catalog.h"
#include "foundation/exit_hook.h"
#include "foundation/file.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "foundation/process_entry.h"
#include "foundation/settings.h"
#include "foundation/settings_store.h"
#include "foundation/window_state.h"
#include "platform/perf_counter.h"

namespace foundation {
namespace {

// Each test runs in its own empty working and settings folders.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/q7-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp replaces the X's in the array itself, so the path is taken only after the call.
    dir_ = pattern;
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory(dir_ + "/settings");
    // The last argument 1 overwrites the value left by the preceding test.
    setenv("Q7_CONFIG_DIR", (dir_ + "/settings").c_str(), 1);
    // Only forgets the pointers; the record of the preceding test was already freed by its
    // TearDown.
    ResetSubsystemsForTests();
    ResetAppState();
    // From here on FatalExit throws ExitRequested, so a fatal path unwinds into the test instead
    // of ending the whole test process.
    InstallThrowingExitHandler();
  }
  void TearDown() override {
    FreeGeneral(5);  // an exit code that neither saves nor deletes
    SetExitHandler(nullptr);
    // The working folder must be left before it is deleted; otherwise the next SetUp would ask for
    // a current path that no longer exists.
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(dir_);
  }

  // Builds a fresh record from the options in `line`; the splitter supplies "WinCalled" as the
  // first argument. Pointers from an earlier call are dead afterwards, because the old record is
  // freed first. The new record points at `description`, which must therefore outlive it or be
  // replaced in the record.
  GeneralConfig* Init(const std::string& line, uint32_t runFlags = 0,
                      const ProgramDescription& description = kGameDescription) {
    // Freed before the capture begins, so that output from the teardown cannot end up in stdout_.
    FreeGeneral(5);
    testing::internal::CaptureStdout();
    GeneralConfig* config = nullptr;
    try {
      config = InitGeneral(description, SplitCommandLine(line), runFlags);
    } catch (...) {
      // An exit thrown by the handler passes through here. GoogleTest allows one stdout capture at
      // a time, so this one has to be closed before the exception travels on.
      stdout_ = testing::internal::GetCapturedStdout();
      throw;
    }
    stdout_ = testing::internal::GetCapturedStdout();
    return config;
  }
  // The path is built from dir_, so the file lands there even after an option has changed the
  // working folder.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so comparing with non-empty text also proves that the
  // file exists.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::filesystem::path before_;
  std::string stdout_;
};

TEST_F(ConfigTest, DefaultsAfterInitGeneral) {
  GeneralConfig* c = Init("");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Config(), c) << "the record is in slot 11";
  EXPECT_EQ(c->language, 44);
  EXPECT_EQ(c->fontScale, 1);
  // 0x103 is effects (0x1), music (0x2) and started (0x100).
  EXPECT_EQ(c->audioFlags, 0x103u);
  EXPECT_EQ(c->videoFlags, 0x100u);
  EXPECT_EQ(c->inputFlags, 0x70200107u);
  EXPECT_EQ(c->audioNum3DSounds, 6);
  EXPECT_EQ(c->runFlags, kRunPackedResources) << "packed resources, no catalogs asked for";
  EXPECT_EQ(c->clock.timeWarp, 0x10000);
  EXPECT_EQ(c->qualityLevel, 50);
  EXPECT_EQ(c->videoLowerAQCFPS, 10.0);
  EXPECT_EQ(c->videoUpperAQCFPS, 25.0);
  EXPECT_EQ(c->captureFolder, "loadscr");
  EXPECT_EQ(c->debugMask, 0u);
  EXPECT_EQ(c->description, &kGameDescription);
  EXPECT_EQ(c->arguments, (std::vector<std::string>{"WinCalled", ""}));
  EXPECT_EQ(AppState().settings.adapterOrdinal, -1) << "the settings defaults were set";
  EXPECT_EQ(MathSimdEnabled(), MathSimdAvailable()) << "the mathematics tables were set up";
}

// Every option, alone and in the combinations where order matters.
TEST_F(ConfigTest, OptionsTable) {
  using Field = std::function<int64_t(const GeneralConfig&)>;
  // The accessors widen to int64_t so that signed sizes and unsigned flag words fit one table; a
  // high flag bit cannot turn negative.
  const Field audio = [](const GeneralConfig& c) { return c.audioFlags; };
  const Field video = [](const GeneralConfig& c) { return c.videoFlags; };
  const Field d3d = [](const GeneralConfig& c) { return c.videoD3DFlags; };
  const Field d3d2 = [](const GeneralConfig& c) { return c.videoD3DFlags2; };
  const Field width = [](const GeneralConfig& c) { return c.videoWidth; };
  const Field height = [](const GeneralConfig& c) { return c.videoHeight; };
  const Field depth = [](const GeneralConfig& c) { return c.depth; };
  const Field language = [](const GeneralConfig& c) { return c.language; };
  const Field font = [](const GeneralConfig& c) { return c.fontScale; };
  const Field dev = [](const GeneralConfig& c) { return c.developerFlags; };
  const Field run = [](const GeneralConfig& c) { return c.runFlags; };
  // Options apply from left to right on top of the defaults, so the later of two opposites wins.
  // "-s" clears 0x1 and sets 0x4, turning 0x103 into 0x106; "-m" clears 0x2 and sets 0x8, giving
  // 0x109. "-mipmap" clears 0x2000000, turning 0x4293AD5E into 0x4093AD5E.
  struct Case {
    const char* line;
    Field field;
    int64_t expected;
    // Rows without a text also check that nothing was printed.
    const char* printed = "";
  } cases[] = {
      {"-s", audio, 0x106, "Sound effects disabled\n"},
      {"-m", audio, 0x109, "Music disabled\n"},
      {"-S -M", audio, 0x10C, "Sound effects disabled\nMusic disabled\n"},
      {"-language 49", language, 49},
      {"-x 800 -y 600", width, 800},
      {"-x 800 -y 600", height, 600},
      {"-X 640", width, 640},
      {"-z 16", depth, 16},
      {"-hicol", depth, 16},
      {"-truecol", depth, 24},
      {"-hicol -z 8", depth, 8},
      {"-3", video, 0x2000100},
      {"-window", video, 0x8000100},
      {"-window -fullscreen", video, 0x100},
      {"-fullscreen -window", video, 0x8000100},
      {"-double", video, 0x120},
      {"-ramp", video, 0x4000100},
      {"-ramp -rgb", video, 0x100},
      {"-mipmap", d3d, 0x4093AD5E},
      {"-mipmap +mipmap", d3d, 0x4293AD5E},
      {"+mipmap -mipmap", d3d, 0x4093AD5E},
      {"-fontscale 2", font, 2},
      {"-generaterdf", dev, 0x400},
      {"-managed", d3d2, 0x9},
      {"+r", run, 0},
      {"+d", run, kRunPackedResources},
      // Value arguments are compared with the options too.
      {"-x -y 600", width, 0},
      {"-x -y 600", height, 600},
      {"-language -s", language, 0, "Sound effects disabled\n"},
      {"-language -s", audio, 0x106, "Sound effects disabled\n"},
      // Values: leading digits only, 0 without any.
      {"-x 12abc", width, 12},
      {"-x abc", width, 0},
      // A sign is no digit: sizes are never negative.
      {"-x -5", width, 0},
      {"-y +480", height, 0},
      {"-z -16", depth, 0},
      // A value option standing last has no value and changes nothing.
      {"-x", width, 1024},
      {"-fontscale", font, 1},
      {"-unknown 5 x", width, 1024},
  };
  for (const Case& c : cases) {
    GeneralConfig* config = Init(c.line);
    ASSERT_NE(config, nullptr) << c.line;
    EXPECT_EQ(c.field(*config), c.expected) << c.line;
    EXPECT_EQ(stdout_, c.printed) << c.line;
  }
}

TEST_F(ConfigTest, DisplayOptionsFollowTheDescriptionFlags) {
  // Only 0x1 without 0x2 drops the display options: 0x3 has both bits, while 0xC and 0x0 have
  // neither.
  struct Case {
    uint32_t flags;
    bool applied;
  } cases[] = {{0xC, true}, {0x1, false}, {0x3, true}, {0x0, true}};
  for (const Case& c : cases) {
    ProgramDescription d = kGameDescription;
    d.flags = c.flags;
    GeneralConfig* config = Init("-x 800 -window -s", 0, d);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->videoWidth, c.applied ? 800 : 1024) << std::hex << c.flags;
    EXPECT_EQ((config->videoFlags & kVideoWindowed) != 0, c.applied) << std::hex << c.flags;
    EXPECT_EQ(config->audioFlags & kAudioEffectsOff, kAudioEffectsOff) << "-s is always read";
    config->description = &kGameDescription;  // d goes out of scope
  }
}

TEST_F(ConfigTest, LanguageFileAndOption) {
  // The default 44 stays when the file is missing, empty, without digits or too large for 32 bits,
  // as 99999999999 is. A usable number replaces it, and "-language" overrides the file.
  struct Case {
    const char* file;  // null: no lang.dat
    const char* line;
    int32_t language;
  } cases[] = {
      {nullptr, "", 44}, {"33", "", 33},          {"33", "-language 49", 49},
      {" 7\r\n", "", 7}, {"abc", "", 44},         {"", "", 44},
      {"-1", "", -1},    {"99999999999", "", 44}, {"49xyz", "", 49},
  };
  for (const Case& c : cases) {
    // Removes the file of the previous row, so that a null row really runs without one.
    std::filesystem::remove(dir_ + "/lang.dat");
    if (c.file != nullptr) Write("lang.dat", c.file);
    GeneralConfig* config = Init(c.line);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->language, c.language) << (c.file ? c.file : "(no file)") << " / " << c.line;
  }
}

TEST_F(ConfigTest, InvocationReportIsWrittenByteForByte) {
  GeneralConfig* c = Init("-o report.txt -x 800");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->outputFileName, "report.txt");
  // The build stamp changes with each build, so it is queried. The call line joins the arguments,
  // including the first, with single blanks.
  const std::string expected = std::string(" * Ausgabe\n * Version: ") + BuildDate() + ", " +
                               BuildTime() + "\n * Aufruf: WinCalled -o report.txt -x 800\n *\n";
  EXPECT_EQ(Read("report.txt"), expected);
  // Options after the report's file name are still applied.
  EXPECT_EQ(c->videoWidth, 800);
}

TEST_F(ConfigTest, AnUnwritableReportEndsTheProgramWithCode1) {
  // Starts at -1 so that the test also fails when nothing is thrown.
  int code = -1;
  try {
    Init("-o no/such/folder/report.txt");
  } catch (const ExitRequested& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
}

TEST_F(ConfigTest, WorkingDirectoryOption) {
  std::filesystem::create_directory(dir_ + "/Game");
  // The folder is "Game" but the option says "game": the name is matched without regard to case.
  ASSERT_NE(Init("-w game"), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_ + "/Game"));
  ASSERT_NE(Init("-w missing"), nullptr) << "a failed change is not checked";
}

// Writes an archive with a single file, relative to the working folder. A failed ASSERT leaves
// only this helper; the calling test goes on.
void WriteCatalog(const std::string& name, const std::string& file, const std::string& text) {
  q7cat::Archive archive;
  q7cat::AddFile(archive, file, text);
  std::string error;
  ASSERT_TRUE(q7cat::WriteArchive(archive, name, &error)) << error;
}

// Loads by way of the mounted archives first, then the disk. An empty file also gives "(none)",
// since LoadFile refuses size 0.
std::string ReadThroughFileLayer(const char* name) {
  void* data = LoadFile(name, 0);
  if (data == nullptr) return "(none)";
  // The buffer carries an extra zero byte, so the length comes from LoadFileSize, which holds the
  // size of the latest load only.
  std::string text(static_cast<const char*>(data), static_cast<size_t>(LoadFileSize()));
  MemFree(data);
  return text;
}

TEST_F(ConfigTest, CatalogsAreMountedUpToTheFirstGap) {
  WriteCatalog("01.cat", "a.txt", "one");
  // The same file in other letter case, so the lookup below has two candidates.
  WriteCatalog("02.cat", "A.TXT", "two");
  Write("04.cat", "not an archive at all");  // never looked at
  GeneralConfig* config = Init("", kRunCatalogs);
  ASSERT_NE(config, nullptr) << "04 lies behind the gap and is never mounted";
  EXPECT_EQ(config->catalogSlotCount, 3) << "two archives and the mod slot";
  EXPECT_EQ(config->runFlags & kRunCatalogs, kRunCatalogs) << "catalogs mounted";
  EXPECT_EQ(ReadThroughFileLayer("a.txt"), "two") << "the later archive answers first";
  FreeGeneral(5);
  EXPECT_EQ(FileCatalogs(), nullptr) << "the file layer forgets the freed archives";
}

TEST_F(ConfigTest, WithoutArchivesOnlyTheModSlotExists) {
  GeneralConfig* config = Init("", kRunCatalogs);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->catalogSlotCount, 1);
  EXPECT_EQ(config->runFlags & kRunCatalogs, kRunCatalogs);
  // This call frees the first record, so `config` has to be assigned anew.
  config = Init("", 0);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->catalogSlotCount, 0) << "not asked for, not counted";
  EXPECT_EQ(config->catalogs, nullptr);
}

TEST_F(ConfigTest, AnArchiveThatCannotBeMountedFailsTheStart) {
  WriteCatalog("01.cat", "a.txt", "one");
  // Unlike a missing number, which just ends the search, an archive that is present but unusable
  // makes the start fail.
  Write("02.cat", "");  // an empty index
  // Text from the failed mount is caught and dropped unchecked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Init("", kRunCatalogs), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(Config(), nullptr) << "the record stays for FreeGeneral";
  EXPECT_EQ(FileCatalogs(), nullptr) << "a half-mounted table is not handed to the file layer";
  FreeGeneral(5);
  EXPECT_EQ(Config(), nullptr);
}

TEST_F(ConfigTest, TheLanguageFileComesFromTheDiskNotFromAnArchive) {
  // 49 differs from the default 44 and from the 33 written to disk later, so each result shows
  // where the number came from.
  WriteCatalog("01.cat", "lang.dat", "49");
  GeneralConfig* config = Init("", kRunCatalogs);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->language, 44) << "read before the archives are mounted";
  Write("lang.dat", "33");
  config = Init("", kRunCatalogs);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->language, 33);
}

TEST_F(ConfigTest, FreeGeneralSavesOnANormalExitAndClearsTheSlot) {
  GeneralConfig* c = Init("-x 800");
  ASSERT_NE(c, nullptr);
  AppState().settings.adapterName = "A";
  AppState().settings.videoMode = 22;
  // Code 0 stores the settings, unlike the 5 used by the fixture.
  FreeGeneral(0);
  EXPECT_EQ(Config(), nullptr);
  FreeGeneral(0);  // nothing without a record

  // Without "-x" the width starts at 1024, so the 800 below can only come from the stored
  // settings.
  c = Init("");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(LoadSettings(*c, AppState().settings), 1);
  EXPECT_EQ(c->videoWidth, 800) << "the command-line width was saved at exit";
}

uint64_t fakeNow_ = 0;
TEST_F(ConfigTest, MeasureSpeedDividesFiveThousandByTheElapsedGameTime) {
  ASSERT_NE(Init(""), nullptr);
  // A counter of one tick per millisecond that moves 20 ms at every read.
  platform::SetPerfCounterSource({[]() -> std::optional<uint64_t> { return 1000; },
                                  []() -> std::optional<uint64_t> { return fakeNow_ += 20; }});
  GeneralConfig& c = *Config();
  // Init ran on the real counter; initialising again bases the clock on the fake one.
  ClockInit(c.clock);
  // One step of 20 ms passes during the work: 5000 / 20 = 250.
  EXPECT_EQ(MeasureSpeed(c), 250);
  c.clock.timeWarp = 0x20000;
  // At twice the normal warp of 0x10000, 20 real ms count as 40 game ms: 5000 / 40 = 125.
  EXPECT_EQ(MeasureSpeed(c), 125) << "double time warp, half the figure";
  // A failed EXPECT does not leave the test, so this line is still reached and later tests do not
  // inherit the fake counter.
  platform::SetPerfCounterSource({nullptr, nullptr});
}

}  // namespace
}  // namespace foundation
