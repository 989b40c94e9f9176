// The program as a whole: started headless, it builds its configuration,
// opens its window and runs its pump until it is told to close, and then
// ends with status 0 after saving its settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  FILE* err = nullptr;  // the child's stderr
};

Child Start(const std::string& dir, std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("Q7_CONFIG_DIR", (dir + "/settings").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(Q7_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(Q7_BINARY, argv.data());
    _exit(127);
  }
  close(fds[1]);
  return Child{pid, fdopen(fds[0], "r")};
}

// Reads the child's stderr until a line holds `text`; false at its end.
bool WaitForLine(Child& child, const std::string& text, std::string& all) {
  char line[1024];
  while (std::fgets(line, sizeof line, child.err) != nullptr) {
    all += line;
    if (std::string(line).find(text) != std::string::npos) return true;
  }
  return false;
}

int Finish(Child& child, std::string& all) {
  char line[1024];
  while (std::fgets(line, sizeof line, child.err) != nullptr) all += line;
  std::fclose(child.err);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

// Runs the program to its end. The leak checker that the sanitizer build
// runs at exit sometimes crashes in its own thread-stopping code on a busy
// machine, which says nothing about the program; such a run is made again.
struct Ended {
  int status = 0;
  std::string output;
};
Ended RunToEnd(const std::string& dir, const std::vector<std::string>& args) {
  Ended ended;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Child child = Start(dir, args);
    if (child.pid <= 0) break;
    ended.output.clear();
    ended.status = Finish(child, ended.output);
    if (ended.output.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
    std::fprintf(stderr, "the leak checker gave up at the exit; running again\n");
  }
  return ended;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/q7-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ProgramTest, OpensItsWindowAndEndsWithStatusZeroWhenClosed) {
  Child child = Start(dir_, {"-window", "-x", "320", "-y", "200"});
  ASSERT_GT(child.pid, 0);
  std::string output;
  ASSERT_TRUE(WaitForLine(child, "running until it is closed", output)) << output;
  EXPECT_NE(output.find("320x200 windowed"), std::string::npos) << output;
  // The quit request a desktop or a terminal sends closes the window.
  kill(child.pid, SIGTERM);
  int status = Finish(child, output);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of closing: " << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("exit code 0"), std::string::npos) << output;

  std::ifstream in(dir_ + "/settings/settings.ini");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("VideoWidth=dword:00000140"), std::string::npos)
      << "the settings were saved at the normal exit:\n"
      << text.str();
}

TEST_F(ProgramTest, AFailingStartStillEndsWithStatusZero) {
  const auto [status, output] = RunToEnd(dir_, {"-o", "no/such/folder/report.txt"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("exit code 1"), std::string::npos) << output;
}

// The sample game: the intro runs, hands over to the location run, and the
// location's end leads back to the intro's menu, which ends the game. Left
// alone, the location saves itself, loads that game again and goes on from
// it with its waiting task and the table that only a global holds. The scripts report each step on the debug
// lines, which a headless run prints.
TEST_F(ProgramTest, SampleGameRunsIntroThenLocationAndEnds) {
  for (const char* file : {"01.cat", "01.dat"}) {
    std::filesystem::copy_file(std::string(Q7_SAMPLE_DIR) + "/" + file, dir_ + "/" + file);
  }
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  const char* const steps[] = {
      "debug line 0: intro _Init", "debug line 1: intro Init", "debug line 2: intro Run",
      "debug line 3: intro Input", "debug line 4: intro Stop", "debug line 0: story _Init",
      // XML's special characters survive an export and import; reading an
      // element of a new array allocates it.
      "debug line 1: story values \"a\"b<c&d\" {0,0,0}",
      "debug line 1: story Init",  "debug line 2: story Run",  "debug line 3: story Input",
      "debug line 5: story saved", "debug line 4: story Stop", "debug line 5: story restored",
      "debug line 4: story table [\"title\":\"Harbour\",\"list\":{1,2},7:30]",
      "debug line 5: story task resumed", "debug line 1: menu Init", "debug line 3: menu Input",
      "exit code 0",
  };
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = output.find(step, at);
    ASSERT_NE(found, std::string::npos) << "expected \"" << step << "\" in order in:\n" << output;
    at = found;
  }
  EXPECT_EQ(output.find("File not found."), std::string::npos) << output;
  // The 3D engine read its five tables, packed, from the sample catalog.
  EXPECT_NE(output.find("q7: 3D engine tables: Shadows pck, Collisions pck, MRUValues pck, "
                        "LightTypes pck, Particles3 pck"),
            std::string::npos)
      << output;
  // And the space simulation its type tables, with their record counts
  // (the built-in camera and station tables have no file).
  EXPECT_NE(output.find("q7: space type tables: TBullets pck (3), TSuns pck (1), TPlanets pck (1), "
                        "TDocks pck (1), TFactories pck (1), TShips pck (3), TLaser pck (3), "
                        "TShields pck (1), TRockets pck (1), TWareE pck (1), TWareN pck (1), "
                        "TWareB pck (1), TWareF pck (1), TWareM pck (1), TWareT pck (1), "
                        "TAsteroids pck (1), TGates pck (1), TSpecial pck (1), TNebula pck (1), "
                        "TCockpits pck (1)"),
            std::string::npos)
      << output;
  // Without the movie files the intro's movie task is told 0 at once, and
  // the game goes on.
  EXPECT_NE(output.find("debug line 5: intro movie "), std::string::npos)
      << "the task waiting on the intro movie should get an answer:\n" << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << "no script task fails:\n" << output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Q00.sav")) << "the location's game stays saved";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Q99.sav")) << "no temporary file is left";
  // The dummy video driver has no OpenGL: the screen is headless, said once.
  const size_t headless = output.find("headless screen");
  ASSERT_NE(headless, std::string::npos) << "start-up should say the screen is headless:\n"
                                         << output;
  EXPECT_EQ(output.find("headless screen", headless + 1), std::string::npos)
      << "said more than once:\n" << output;
}

// CD music as a player meets it: with CD music chosen in the settings the
// sample's location finds the disc image in the game folder, reads the
// length of track 2 and plays it through the mixer to its end. Without an
// image (and no drive) start-up says once what is missing, and the
// location hears that there is no CD.
TEST_F(ProgramTest, SampleLocationPlaysTrackTwoOfTheDiscImage) {
  for (const char* file : {"01.cat", "01.dat", "cd.cue", "cd.bin"}) {
    std::filesystem::copy_file(std::string(Q7_SAMPLE_DIR) + "/" + file, dir_ + "/" + file);
  }
  std::filesystem::create_directories(dir_ + "/settings");
  {
    std::ofstream settings(dir_ + "/settings/settings.ini");
    // Effects and music on, music from the CD.
    settings << "Q7Settings 1\n[Software\\RidUzizudiz\\Q7]\nAudioFlags=hex:83,00,00,00\nEnd\n";
  }
  unsetenv("Q7_CD");
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  const size_t length = output.find("debug line 5: story CD track 2 is 1 s");
  ASSERT_NE(length, std::string::npos) << output;
  EXPECT_NE(output.find("debug line 5: story CD track 2 played", length), std::string::npos)
      << "the track should play to its end and wake the waiting task:\n" << output;
  EXPECT_EQ(output.find("no CD drive or disc image"), std::string::npos) << output;

  std::filesystem::remove(dir_ + "/cd.cue");
  const auto [status2, output2] = RunToEnd(dir_, {"-noabout", "-window"});
  ASSERT_TRUE(WIFEXITED(status2)) << output2;
  const size_t missing = output2.find("no CD drive or disc image");
  ASSERT_NE(missing, std::string::npos) << output2;
  EXPECT_EQ(output2.find("no CD drive or disc image", missing + 1), std::string::npos)
      << "said once:\n" << output2;
  EXPECT_NE(output2.find("debug line 5: story no CD"), std::string::npos) << output2;
}

// A modder's catalog with a damaged packed table and one table missing:
// the game reads the damaged one's text twin and keeps the defaults of the
// missing one, and plays on; with "+r" it reads the text forms.
TEST_F(ProgramTest, EngineTablesFallBackToTextAndDefaults) {
  const std::string unpacked = dir_ + "/unpacked";
  const std::string q7cat = Q7CAT_BINARY;
  ASSERT_EQ(std::system((q7cat + " unpack " + Q7_SAMPLE_DIR + "/01.cat " + unpacked).c_str()), 0);
  {
    std::fstream pck(unpacked + "/TYPES/SHADOWS.PCK",
                     std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(pck.is_open());
    pck.seekp(12);
    pck.put('\x5a');
    pck.put('\xa5');
  }
  std::filesystem::remove(unpacked + "/TYPES/MRUVALUES.PCK");
  std::filesystem::remove(unpacked + "/TYPES/MRUVALUES.TXT");
  ASSERT_EQ(std::system((q7cat + " pack " + unpacked + " " + dir_ + "/01.cat >/dev/null").c_str()),
            0);
  std::filesystem::remove_all(unpacked);

  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("q7: 3D engine tables: Shadows txt, Collisions pck, MRUValues missing, "
                        "LightTypes pck, Particles3 pck"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("debug line 4: intro Stop"), std::string::npos) << "the game plays on";

  const auto [plainStatus, plain] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m", "+r"});
  EXPECT_NE(plain.find("q7: 3D engine tables: Shadows txt, Collisions txt, MRUValues missing, "
                       "LightTypes txt, Particles3 txt"),
            std::string::npos)
      << plain;
}

}  // namespace
