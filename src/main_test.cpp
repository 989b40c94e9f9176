// The program as a whole, started as a child process the way a player
// starts it: headless (or on a display for the launcher), with a settings
// folder of its own and, where a case needs a player, a script of keys and
// clicks; its stderr, exit status and the files it writes are read back.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// After <cstdio>: the library's header uses FILE without including it.
#include <jpeglib.h>
#include <zlib.h>

#include "b3d_chunk.h"
#include "space_chunk.h"
#include "ins_chunk.h"
#include "saved_game_writer.h"
#include "link_map.h"
#include "q7rec.h"
#include "platform/x_server_test_support.h"

namespace {

// scripts/test runs the display cases side by side on the virtual displays
// it lists in Q7_TEST_DISPLAYS (":91 :92"), one case to a process. A game
// whose window is not the active one waits until it is, so two cases must
// never share a display: each process takes the lock file of a display no
// other holds (in the folder Q7_TEST_DISPLAY_LOCKS names, else the temp
// folder), waiting while all are taken, and keeps it until it ends. Without
// the list the cases use the DISPLAY they were given, if any.
const bool kDisplayClaimed = [] {
  const char* listed = std::getenv("Q7_TEST_DISPLAYS");
  if (listed == nullptr) return false;
  std::vector<std::string> displays;
  std::istringstream words(listed);
  for (std::string display; words >> display;) {
    if (display.size() < 2 || display[0] != ':' ||
        display.find_first_not_of("0123456789", 1) != std::string::npos) {
      std::fprintf(stderr, "Q7_TEST_DISPLAYS: \"%s\" is not a display number such as \":91\"\n",
                   display.c_str());
      std::exit(2);
    }
    displays.push_back(display);
  }
  if (displays.empty()) return false;
  const char* locks = std::getenv("Q7_TEST_DISPLAY_LOCKS");
  std::error_code error;
  std::filesystem::path folder =
      locks != nullptr ? std::filesystem::path(locks) : std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  for (;;) {
    for (const std::string& display : displays) {
      const std::string path = (folder / ("q7-display-" + display.substr(1) + ".lock")).string();
      // Close-on-exec: the lock stays with this process, not with the games
      // it starts, one of which might outlive it.
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::fprintf(stderr, "Q7_TEST_DISPLAYS: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(2);
      }
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        return true;  // fd stays open for the process's life, and the lock with it
      }
      if (errno != EWOULDBLOCK) {
        // A folder without locks would have every case wait for ever.
        std::fprintf(stderr, "Q7_TEST_DISPLAYS: cannot lock %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(2);
      }
      close(fd);
    }
    usleep(100 * 1000);
  }
}();

// How long a case waits for a game that says nothing, in real time. A
// game that plays a script reports its frames every ten seconds
// (ProgramTest::script), so that only a game that has stopped showing
// frames, or one without a script, is silent that long; past it the game
// is stopped and the case fails with the last lines it wrote. A game that
// shows frames but never the line a case waits for is stopped by its own
// script, which counts the frames of every wait ("wait limit"). The
// longest silence of a passing case, the frame that builds the sample's 3D
// scene on the software renderer under the sanitizers, is 16 s with four
// cases sharing two cores.
using Seconds = std::chrono::seconds;
constexpr Seconds kSilence{120};

// A game started as a child process, its stderr and stdout read through a
// pipe. A child still running when the object goes (a case ended by a
// failed assertion) is killed, so that no game outlives its case.
struct Child {
  pid_t pid = -1;
  int fd = -1;          // the read end of the child's stderr and stdout
  std::string pending;  // read, not yet a whole line
  bool reaped = false;
  int status = 0;  // once reaped

  Child() = default;
  Child(pid_t p, int f) : pid(p), fd(f) {}
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid, other.pid);
    std::swap(fd, other.fd);
    std::swap(pending, other.pending);
    std::swap(reaped, other.reaped);
    std::swap(status, other.status);
    return *this;
  }
  ~Child() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (fd >= 0) close(fd);
  }
};

// How a child is started: on the dummy video driver (headless) unless it
// needs the display (the launcher draws with OpenGL), with an input script
// when one is given.
struct StartOptions {
  bool display = false;
  std::string inputScript;  // a file
  std::string xDisplay;     // with `display`: this X display rather than DISPLAY
};

Child Start(const std::string& dir, std::vector<std::string> args,
            const StartOptions& options = {}) {
  int fds[2];
  // Close-on-exec: no other child started meanwhile holds the pipe open.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.display) {
      // The game then loads the system's GL driver, on whose thread-local
      // state the leak checker's exit-time scan crashes now and then.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      // Without that scan the software renderer's shader cache may run its
      // writer thread: the games of all cases share one in the build tree,
      // so that only the first to draw a scene compiles its shaders, which
      // is most of the time a game on the display takes.
      unsetenv("MESA_SHADER_CACHE_DISABLE");
      setenv("MESA_SHADER_CACHE_DIR", Q7_TEST_SHADER_CACHE, 1);
      if (!options.xDisplay.empty()) setenv("DISPLAY", options.xDisplay.c_str(), 1);
    } else {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("Q7_CONFIG_DIR", (dir + "/settings").c_str(), 1);
    if (options.inputScript.empty()) {
      unsetenv("Q7_INPUT_SCRIPT");
    } else {
      setenv("Q7_INPUT_SCRIPT", options.inputScript.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(Q7_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(Q7_BINARY, argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  return Child(pid, fds[0]);
}

// The last `count` lines of `text`.
std::string Tail(const std::string& text, int count = 30) {
  size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (int n = 0; n < count && at != std::string::npos && at > 0; ++n)
    at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// The next line of the child's output, with its newline (the last line may
// lack one). Empty at the output's end, and empty with `late` set once the
// child has written nothing for `silence`.
std::string NextLine(Child& child, Seconds silence, bool& late) {
  late = false;
  auto until = std::chrono::steady_clock::now() + silence;
  for (;;) {
    const size_t newline = child.pending.find('\n');
    if (newline != std::string::npos) {
      std::string line = child.pending.substr(0, newline + 1);
      child.pending.erase(0, newline + 1);
      return line;
    }
    if (child.fd < 0) return std::exchange(child.pending, {});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      return {};
    }
    pollfd readable{child.fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      late = true;  // cannot wait: taken as silence
      return {};
    }
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(child.fd, buffer, sizeof buffer);
    if (n > 0) {
      child.pending.append(buffer, static_cast<size_t>(n));
      until = std::chrono::steady_clock::now() + silence;
    } else if (n == 0 || errno != EINTR) {
      close(child.fd);
      child.fd = -1;
    }
  }
}

// Kills a child that has been silent too long, and fails the case with
// what it last wrote.
void StopSilent(Child& child, const std::string& waited, Seconds silence, const std::string& all) {
  if (child.pid > 0 && !child.reaped) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &child.status, 0);
    child.reaped = true;
  }
  ADD_FAILURE() << "Waiting for " << waited << ", the game wrote nothing for " << silence.count()
                << " s and was stopped. Its last lines:\n"
                << Tail(all);
}

// Reads the child's output until a line holds `text`; false at its end, and
// false with a failure once the child has been silent for `silence` (it is
// then stopped).
bool WaitForLine(Child& child, const std::string& text, std::string& all,
                 Seconds silence = kSilence) {
  for (;;) {
    bool late = false;
    const std::string line = NextLine(child, silence, late);
    if (late) {
      StopSilent(child, "a line holding \"" + text + "\"", silence, all);
      return false;
    }
    if (line.empty()) return false;
    all += line;
    if (line.find(text) != std::string::npos) return true;
  }
}

// Reads the child's output to its end and gives its wait status; a child
// silent for `silence` is stopped, and the case fails.
int Finish(Child& child, std::string& all, Seconds silence = kSilence) {
  for (;;) {
    bool late = false;
    const std::string line = NextLine(child, silence, late);
    if (late) {
      StopSilent(child, "the game's end", silence, all);
      break;
    }
    if (line.empty()) break;
    all += line;
  }
  // The output's end comes with the exit; a game that closed it and lives
  // on is stopped after the same silence.
  const auto until = std::chrono::steady_clock::now() + silence;
  while (child.pid > 0 && !child.reaped) {
    const pid_t done = waitpid(child.pid, &child.status, WNOHANG);
    if (done == child.pid || (done < 0 && errno != EINTR)) {
      child.reaped = true;
    } else if (std::chrono::steady_clock::now() >= until) {
      StopSilent(child, "the game's end after its output closed", silence, all);
    } else {
      usleep(10 * 1000);
    }
  }
  return child.status;
}

// Runs the program to its end. The leak checker that the sanitizer build
// runs at exit sometimes crashes in its own thread-stopping code on a busy
// machine, which says nothing about the program; such a run is made again.
struct Ended {
  int status = 0;
  std::string output;
};
Ended RunToEnd(const std::string& dir, const std::vector<std::string>& args,
               const StartOptions& options = {}, Seconds silence = kSilence) {
  Ended ended;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Child child = Start(dir, args, options);
    if (child.pid <= 0) break;
    ended.output.clear();
    ended.status = Finish(child, ended.output, silence);
    if (ended.output.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
    std::fprintf(stderr, "the leak checker gave up at the exit; running again\n");
  }
  return ended;
}

// An uncompressed saved game; empty when the file cannot be read.
std::vector<uint8_t> ReadSavedGame(const std::string& path) {
  std::vector<uint8_t> bytes;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(f);
  return bytes;
}

// The word at `offset` of an uncompressed game.
int32_t WordAt(const std::vector<uint8_t>& game, size_t offset) {
  return static_cast<int32_t>(uint32_t{game[offset]} << 24 | uint32_t{game[offset + 1]} << 16 |
                              uint32_t{game[offset + 2]} << 8 | uint32_t{game[offset + 3]});
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/q7-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The sample game's files in the test's folder.
  void copySample(std::initializer_list<const char*> names = {"01.cat", "01.dat"}) const {
    for (const char* name : names) {
      std::filesystem::copy(std::string(Q7_SAMPLE_DIR) + "/" + name, dir_ + "/" + name,
                            std::filesystem::copy_options::recursive);
    }
  }
  // The player's actions, one step a line (src/game/input_script.h).
  // The keys that take the location's picture 30 frames after Init.
  StartOptions locationShotScript() const {
    return script("wait line story Init\nwait frames 30\nshot\nwait frames 2\nkey Escape\n", true);
  }
  // The script drives the game clock: each frame is 20 ms of game time
  // however long a busy machine takes to show it, so that what the game
  // does between two steps hangs on its frames alone.
  StartOptions script(const std::string& steps, bool display = false) const {
    return scriptOnTheRealClock("frame time 20\n" + steps, display);
  }
  // A script of a case about the game clock itself, which follows the real one.
  // The random numbers start from one seed in every case, so that a run
  // here meets the fights and chances it meets on any other machine. The
  // frames shown are reported every ten seconds of real time, so that a
  // game still playing is never taken for a stuck one (kSilence); a
  // "report frames" of the steps replaces it.
  StartOptions scriptOnTheRealClock(const std::string& steps, bool display = false) const {
    const std::string path = dir_ + "/input.txt";
    std::ofstream(path) << "random seed 1\nreport frames 10000\n" << steps;
    return StartOptions{display, path, {}};
  }
  // The game in the test's folder, started as the cases mostly start it:
  // past the about screen, in a window, without sound effects and music.
  Ended play(const StartOptions& options) const {
    return RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"}, options);
  }
  // The saved game of `slot` (0-99) in the test's folder, uncompressed;
  // empty when there is none.
  std::vector<uint8_t> readSlot(int slot) const {
    char name[16];
    std::snprintf(name, sizeof name, "/Q%02d.sav", slot);
    return ReadSavedGame(dir_ + name);
  }
  // A game of the sample's location as a case about saved games starts
  // from: `files` of the sample copied, the game played with the player's
  // `steps` (which save it and end the run), the run ended cleanly and
  // the game in slot 1 read back.
  struct Saved {
    std::string output;
    std::vector<uint8_t> game;  // uncompressed
  };
  void saveSample(const std::string& steps, Saved& saved,
                  std::initializer_list<const char*> files = {"01.cat", "01.dat", "L", "V", "F",
                                                              "cut"}) const {
    copySample(files);
    Ended run = play(script(steps));
    saved.output = std::move(run.output);
    ASSERT_TRUE(WIFEXITED(run.status)) << saved.output;
    ASSERT_EQ(WEXITSTATUS(run.status), 0) << saved.output;
    saved.game = readSlot(1);
    ASSERT_FALSE(saved.game.empty()) << "no game in slot 1:\n" << saved.output;
  }
  // The player leaves the start of the location for its fights (X), saves
  // once the lamp is lit (S) and leaves.
  static constexpr const char* kSaveInTheLocation =
      "wait line story Input\nkey X\nwait line story lamp\nkey S\nwait line story saved\n"
      "key Escape\n";
  // The location loads the game of slot 1 (L), with no step after it.
  Ended loadSlotOne() const { return play(script("wait line story Input\nkey L\n")); }
  // The location loads the game of slot 1 `times` times in a row (L),
  // saves it (S) and the player leaves.
  static std::string LoadThenSave(int times) {
    std::string steps = "wait line story Input\n";
    for (int i = 0; i < times; ++i) steps += "key L\nwait line story restored\nwait frames 2\n";
    return steps + "key S\nwait line story saved\nkey Escape\n";
  }
  std::string settingsPath() const { return dir_ + "/settings/settings.ini"; }
  void writeSettings(const std::string& text) const {
    std::filesystem::create_directories(dir_ + "/settings");
    std::ofstream(settingsPath(), std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The lines of a trace file the sample's scripts write beside the game;
  // none when the game wrote no such file.
  std::vector<std::string> traceLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/" + name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text dump of the recording flight.rec the R key made.
  ::testing::AssertionResult recordingDump(std::string& dump) const {
    std::vector<uint8_t> stream;
    if (!q7rec::ReadGzip(dir_ + "/flight.rec", stream))
      return ::testing::AssertionFailure() << "no readable flight.rec";
    if (!q7rec::Dump(stream, dump)) return ::testing::AssertionFailure() << dump;
    return ::testing::AssertionSuccess();
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  // How often `text` stands in `log`.
  static int Occurrences(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // True when every one of `steps` is in `output`, in this order.
  static ::testing::AssertionResult InOrder(const std::string& output,
                                            std::initializer_list<std::string> steps) {
    size_t at = 0;
    for (const std::string& step : steps) {
      const size_t found = output.find(step, at);
      if (found == std::string::npos) {
        return ::testing::AssertionFailure()
               << "expected \"" << step << "\" in order in:\n" << output;
      }
      at = found + step.size();
    }
    return ::testing::AssertionSuccess();
  }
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

// A case waiting for a line the game never writes fails at its deadline
// instead of hanging: the game, silent past it, is stopped, and the failure
// shows the last lines it wrote.
TEST_F(ProgramTest, AWaitForALineThatNeverComesStopsTheSilentGame) {
  Child child = Start(dir_, {"-window", "-x", "320", "-y", "200"});
  ASSERT_GT(child.pid, 0);
  std::string output;
  ASSERT_TRUE(WaitForLine(child, "running until it is closed", output)) << output;
  bool found = true;
  EXPECT_NONFATAL_FAILURE(found = WaitForLine(child, "a line never written", output, Seconds{1}),
                          "running until it is closed");
  EXPECT_FALSE(found);
  const int status = Finish(child, output);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "stopped: " << output;
}

// A script's wait that the game never fulfils, or a game that does not end
// after the script's last step, stops the game once the script's frame
// limit has passed: it names what it waited for, shows the last debug lines
// it had instead and ends with a status of its own.
TEST_F(ProgramTest, AScriptThatWaitsPastItsLimitStopsTheGame) {
  copySample();
  const struct {
    const char* steps;
    const char* said;
  } cases[] = {
      {"wait line story no such line\nkey Escape\n",
       "\"wait line story no such line\" not done in 40 frames (wait limit); the game is stopped"},
      {"wait line intro Run\n", "done, and the game did not end in 40 frames (wait limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const auto [status, output] = play(script(std::string("wait limit 40\n") + c.steps));
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 3) << output;
    EXPECT_TRUE(InOrder(output, {"debug line 2: intro Run", c.said,
                                 "the last debug lines before it:", "q7:   intro Input"}));
  }
}

TEST_F(ProgramTest, AFailingStartStillEndsWithStatusZero) {
  const auto [status, output] = RunToEnd(dir_, {"-o", "no/such/folder/report.txt"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("exit code 1"), std::string::npos) << output;
}

// The sample game: the intro runs, hands over to the location run, and the
// location's end (Escape) leads back to the intro's menu, which ends the
// game. Left alone, the location saves itself, loads that game again and
// goes on from it with its waiting task and the table that only a global
// holds. The scripts report each step on the debug
// lines, which a headless run prints.
TEST_F(ProgramTest, SampleGameRunsIntroThenLocationAndEnds) {
  for (const char* file : {"01.cat", "01.dat"}) {
    std::filesystem::copy_file(std::string(Q7_SAMPLE_DIR) + "/" + file, dir_ + "/" + file);
  }
  // An empty body folder, into which the location writes a body file
  // between two requests of that body.
  std::filesystem::create_directory(dir_ + "/V");
  const auto [status, output] = play(script("wait line story task resumed\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  const char* const steps[] = {
      "debug line 0: intro _Init", "debug line 1: intro Init", "debug line 2: intro Run",
      "debug line 3: intro Input", "debug line 4: intro Stop", "debug line 0: story _Init",
      // XML's special characters survive an export and import; reading an
      // element of a new array allocates it.
      "debug line 1: story values \"a\"b<c&d\" {0,0,0}",
      // The cockpit natives answer their unknown values until the run's
      // cockpit manager exists, which Run finds.
      "debug line 0: story before the run: 12 crosshairs, cockpit 0",
      "debug line 1: story Init",
      // A failed body request leaves nothing behind: the file written
      // after it is read by the next request.
      "debug line 3: story body 77 written late: 1, before 0",
      "debug line 0: story has a cockpit", "debug line 2: story Run",
      "debug line 3: story Input",
      "debug line 5: story saved", "debug line 4: story Stop", "debug line 5: story restored",
      "debug line 4: story table [\"title\":\"Harbour\",\"list\":{1,2},7:30]",
      "debug line 5: story task resumed", "debug line 5: story Escape", "debug line 1: menu Init",
      "debug line 3: menu Input",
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
  EXPECT_NE(output.find("q7: space type tables: TBullets pck (4), TSuns pck (1), TPlanets pck (1), "
                        "TDocks pck (2), TFactories pck (1), TShips pck (8), TLaser pck (4), "
                        "TShields pck (2), TRockets pck (2), TWareE pck (1), TWareN pck (1), "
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
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/V")) << "the late body's file is removed again";
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Q00.sav")) << "the location's game stays saved";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Q99.sav")) << "no temporary file is left";
  // The dummy video driver has no OpenGL: the screen is headless, said once.
  const size_t headless = output.find("headless screen");
  ASSERT_NE(headless, std::string::npos) << "start-up should say the screen is headless:\n"
                                         << output;
  EXPECT_EQ(output.find("headless screen", headless + 1), std::string::npos)
      << "said more than once:\n" << output;
}

// The location joins two sectors of its galaxy by a pair of gates and
// shows the route between them. The galaxy is emptied at every run start,
// so the same route after the location's own save and load comes from the
// saved game.
TEST_F(ProgramTest, TheLocationsGalaxyRouteSurvivesItsSavedGame) {
  copySample();
  const auto [status, output] = play(script("wait line story task resumed\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_TRUE(InOrder(output, {"debug line 1: story Init", "debug line 0: story route 3, 1 jump",
                               "debug line 5: story saved", "debug line 5: story restored",
                               "debug line 0: story route 3, 1 jump", "exit code 0"}));
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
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
  // A key pressed at once keeps the location from saving and loading by
  // itself, which it does about when the one-second track ends; six
  // seconds of the game clock later the player leaves.
  const StartOptions pressing = script("wait line story Run\nkey X\nwait frames 300\nkey Escape\n");
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window"}, pressing);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("story saved"), std::string::npos) << output;
  const size_t length = output.find("debug line 5: story CD track 2 is 1 s");
  ASSERT_NE(length, std::string::npos) << output;
  EXPECT_NE(output.find("debug line 5: story CD track 2 played", length), std::string::npos)
      << "the track should play to its end and wake the waiting task:\n" << output;
  EXPECT_EQ(output.find("no CD drive or disc image"), std::string::npos) << output;

  std::filesystem::remove(dir_ + "/cd.cue");
  const auto [status2, output2] =
      RunToEnd(dir_, {"-noabout", "-window"}, script("wait line story no CD\nkey Escape\n"));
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

  const StartOptions leaving = script("wait line story Run\nkey Escape\n");
  const auto [status, output] = play(leaving);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("q7: 3D engine tables: Shadows txt, Collisions pck, MRUValues missing, "
                        "LightTypes pck, Particles3 pck"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("debug line 4: intro Stop"), std::string::npos) << "the game plays on";

  const auto [plainStatus, plain] =
      RunToEnd(dir_, {"-noabout", "-window", "-s", "-m", "+r"}, leaving);
  EXPECT_NE(plain.find("q7: 3D engine tables: Shadows txt, Collisions txt, MRUValues missing, "
                       "LightTypes txt, Particles3 txt"),
            std::string::npos)
      << plain;
}

// The keys a player presses arrive one by one, each in its own frame: in
// the intro every key is counted and named until Enter hands over; in the
// location S saves slot 1 and L loads it (with Shift too), D shows and
// hides the debug overlay, and Escape leaves.
TEST_F(ProgramTest, KeysReachTheIntroAndTheLocation) {
  copySample();
  const auto [status, output] = play(script(R"(
wait line intro Run
key A
key B
key A
key Return
wait line story Run
key S
wait line story saved
key L
wait line story restored
key shift+S
wait line story saved
key shift+L
wait line story restored
key D
wait line story overlay 1
key D
wait line story overlay 0
key Escape
)"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // The key table gives the letters in lower case, and in upper case with
  // Shift; the location takes both.
  EXPECT_TRUE(InOrder(output, {"debug line 4: intro key 1: \"a\"", "debug line 4: intro key 2: \"b\"",
                               "debug line 4: intro key 3: \"a\"", "debug line 2: story Run",
                               "debug line 4: story key 1: 115 \"s\"", "debug line 5: story saved",
                               "debug line 4: story key 2: 108 \"l\"", "debug line 5: story restored",
                               // The load brings back the count of the save.
                               "debug line 4: story key 2: 83 \"S\"", "debug line 5: story saved",
                               "debug line 4: story key 3: 76 \"L\"", "debug line 5: story restored",
                               "debug line 5: story overlay 1", "debug line 5: story overlay 0",
                               "debug line 5: story Escape", "debug line 1: menu Init",
                               "exit code 0"}));
  EXPECT_EQ(output.find("restore lost its state"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Q01.sav")) << "S saves slot 1";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Q00.sav")) << "a player's key ends the demo";
}

// Keys pressed and let go again before the game polls the keyboard (short
// presses on a slow frame) still reach the intro and the location, each
// once: a Shift held only as long is still seen with its key.
TEST_F(ProgramTest, KeysPressedAndReleasedWithinAFrameArriveOnce) {
  copySample();
  const auto [status, output] = play(script(R"(
wait line intro Run
tap A
tap shift+B
key Return
wait line story Input
tap D
wait frames 20
key Escape
)"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(InOrder(output, {"debug line 4: intro key 1: \"a\"",
                               "debug line 4: intro key 2: \"B\"", "story Input",
                               "debug line 5: story overlay 1", "debug line 5: story Escape",
                               "exit code 0"}));
  auto count = [&log = output](const std::string& text) { return Occurrences(log, text); };
  EXPECT_EQ(count("intro key "), 2) << output;
  EXPECT_EQ(count("story overlay 1"), 1) << output;
  EXPECT_EQ(count("story overlay 0"), 0) << "the tap acted once\n" << output;
}

// A keyboard layout set in the X server alone (the session names none)
// names the keys the player presses: on the German layout the key where a
// US keyboard has Z shows "y", and Shift with 7 shows "/" where a US
// keyboard has "&".
TEST_F(ProgramTest, KeyNamesFollowTheLayoutSetInTheXServer) {
  platform::PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
  ASSERT_TRUE(server.setLayout("de")) << "setxkbmap de";
  unsetenv("XKB_DEFAULT_LAYOUT");
  copySample();
  StartOptions options = script(R"(
wait line intro Run
key Z
key shift+7
key Return
wait line story Run
key Escape
)",
                                true);
  options.xDisplay = server.display();
  const auto [status, output] = play(options);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(InOrder(output, {"debug line 4: intro key 1: \"y\"",
                               "debug line 4: intro key 2: \"/\"", "story Run",
                               "exit code 0"}));
}

// Left alone, the location goes on until the player leaves with Escape:
// twelve seconds of the game clock on, twice what once ended it, its ships
// still fly across the sector, and only the Escape ends the run.
TEST_F(ProgramTest, TheLocationLastsUntilThePlayerLeaves) {
  copySample();
  const auto [status, output] = play(script("wait line story Run\nwait frames 600\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(InOrder(output, {"story Run", "debug line 5: story restored",
                               "debug line 5: story Escape", "menu Init", "exit code 0"}));
  const size_t leave = output.find("debug line 5: story Escape");
  EXPECT_EQ(output.find("debug line 5: story Escape", leave + 1), std::string::npos) << output;
  // The leading ship's positions of the last lines: the frames go on past
  // six seconds of 20 ms frames (300), and the ship still moves.
  const std::vector<std::string> trace = traceLines("shiptrace.txt");
  ASSERT_GE(trace.size(), 100u) << output;
  int frame[2] = {}, id = 0, x[2] = {}, y[2] = {}, z[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string& line = trace[trace.size() - 1 - static_cast<size_t>(i) * 50];
    ASSERT_EQ(std::sscanf(line.c_str(), "frame %d: ship %d at %d %d %d", &frame[i], &id, &x[i], &y[i],
                          &z[i]),
              5)
        << line;
  }
  EXPECT_GT(frame[0], 450) << "the location's frames, after its own load back to frame 30";
  EXPECT_NE(std::make_tuple(x[0], y[0], z[0]), std::make_tuple(x[1], y[1], z[1]))
      << "the leading ship flies on";
}

// A start with too little memory says so, in the player's language (the
// German text converted for the message box), and ends, and leaves the
// stored settings as they were: they were not even read yet.
TEST_F(ProgramTest, ALowMemoryStartLeavesTheSettingsAsTheyWere) {
  copySample();
  const std::string stored =
      "Q7Settings 1\n[Software\\RidUzizudiz\\Q7]\nVideoWidth=dword:00000140\n"
      "InputJoyDeadzone=dword:00000123\nGameState=dword:00000007\nEnd\n";
  writeSettings(stored);
  const auto [status, output] = RunToEnd(
      dir_, {"-noabout", "-window", "-s", "-m", "-language", "49"}, script("memory 8 8\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("nicht gen\xc3\xbcgend virtuellen Speicherplatz"), std::string::npos)
      << output;
  EXPECT_EQ(output.find("screen open"), std::string::npos) << "it ends before the screen:\n"
                                                          << output;
  EXPECT_EQ(read(settingsPath()), stored);
}

// One line the game cannot read costs only that value: the others are used
// and saved again, and the file as the user left it stays beside the new
// one.
TEST_F(ProgramTest, ABadSettingsLineKeepsTheOtherValues) {
  copySample();
  const std::string stored =
      "Q7Settings 1\n[Software\\RidUzizudiz\\Q7]\nInputJoyDeadzone=dword:00000123\n"
      "AudioFXVolume=dword:-5\nEnd\n";
  writeSettings(stored);
  const auto [status, output] = play(script("wait line intro Run\nclose\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("settings.ini line 4: bad value data"), std::string::npos) << output;
  EXPECT_EQ(read(settingsPath() + ".bad"), stored);
  EXPECT_NE(read(settingsPath()).find("InputJoyDeadzone=dword:00000123"), std::string::npos)
      << read(settingsPath());
}

// A game folder without the script catalog ends with a message naming the
// script it looked for, instead of a black window.
TEST_F(ProgramTest, AMissingCatalogEndsWithAMessage) {
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("No script \"q7intro\""), std::string::npos) << output;
}

// Command-line sizes with a sign count as none.
TEST_F(ProgramTest, ASignedSizeIsNoSize) {
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m", "-x", "-5",
                                                "-y", "+480"});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(output.find("-5x"), std::string::npos) << output;
  EXPECT_EQ(output.find("x480 "), std::string::npos) << output;
}

// The launcher draws with OpenGL on a display: scripts/test gives these
// cases a virtual one (Xvfb), one case at a time, since a game whose
// window is not the active one waits until it is; without a display they
// are skipped.
#define NEEDS_DISPLAY()                                                   \
  do {                                                                    \
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display"; \
  } while (0)

// A size chosen in the launcher's graphics dialog is the size of the next
// start too: the dialog stores the game's own adapter.
TEST_F(ProgramTest, ALauncherChoiceSurvivesARestart) {
  NEEDS_DISPLAY();
  copySample();
  const auto [status, output] = RunToEnd(dir_, {"-s", "-m"}, script(R"(
click 1197
click 1095
pick 1003 800 x 600
click 1102
click 1
wait line intro Run
close
)", true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  ASSERT_NE(output.find("800x600 windowed screen open"), std::string::npos) << output;
  const auto [again, output2] = RunToEnd(dir_, {"-noabout", "-s", "-m"},
                                         script("wait line intro Run\nclose\n", true));
  ASSERT_TRUE(WIFEXITED(again)) << output2;
  EXPECT_NE(output2.find("800x600 windowed screen open"), std::string::npos) << output2;
}

// The benchmark chosen in the launcher writes its report, "qperf.txt", at
// its end, and says so. The player works the launcher with the keyboard
// alone, as a dialog box answers it: the focus starts on Start; Tab takes
// it round to the graphics button, whose dialog Space opens, Escape
// cancels, Space opens again and Enter closes with OK; five more Tabs
// (past the Mod button, disabled without mods) reach the benchmark box,
// Space ticks it and Enter starts. A key gone astray quits the launcher
// or starts without the benchmark, and no report comes.
TEST_F(ProgramTest, TheBenchmarkChosenWithTheKeyboardWritesItsReport) {
  NEEDS_DISPLAY();
  copySample();
  const auto [status, output] = RunToEnd(dir_, {"-s", "-m", "-window"}, script(R"(
key Tab
key Space
key Escape
key Space
key Return
key Tab
key Tab
key Tab
key Tab
key Tab
key Space
key Return
)", true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("Results saved in qperf.txt"), std::string::npos) << output;
  const std::string report = read(dir_ + "/qperf.txt");
  EXPECT_FALSE(report.empty()) << output;
}

// The processor time of the children this process has waited for, user
// and system, in seconds.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Escape quits the launcher, a normal exit before the game opens its
// screen. Left alone, the launcher rests until it is touched: 10 s of
// waiting cost little more processor time than quitting at once, where
// redrawing without pause took a whole core. Processor time, not real
// time, so a busy machine does not make it fail; the bound, a quarter of
// a core, leaves room for the sanitizers and the start's own variation.
TEST_F(ProgramTest, TheLauncherQuitsWithEscapeAndRestsWhileNobodyTouchesIt) {
  NEEDS_DISPLAY();
  copySample();
  auto run = [&](const std::string& steps, double& seconds) {
    const double before = ChildrenCpuSeconds();
    Ended ended = RunToEnd(dir_, {"-s", "-m"}, script(steps, true));
    seconds = ChildrenCpuSeconds() - before;
    return ended;
  };
  double atOnce = 0, afterRest = 0;
  const auto [status, output] = run("key Escape\n", atOnce);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("screen open"), std::string::npos) << output;
  const auto [rested, output2] = run("wait ms 10000\nkey Escape\n", afterRest);
  ASSERT_TRUE(WIFEXITED(rested)) << output2;
  EXPECT_EQ(WEXITSTATUS(rested), 0) << output2;
  EXPECT_LT(afterRest - atOnce, 2.5) << "processor seconds: " << atOnce << " quitting at once, "
                                     << afterRest << " after 10 s alone";
}

// A screenshot, as rows of RGB; empty when there is none or it cannot be
// read.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
Picture ReadJpeg(const std::string& path) {
  Picture picture;
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return picture;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgb.data() + static_cast<size_t>(info.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return picture;
}
// The screenshot the game wrote into `folder` (one of them, when several).
Picture ReadScreenshot(const std::string& folder) {
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("q7screen", 0) == 0) path = entry.path().string();
  }
  return ReadJpeg(path);
}

// The location's picture 30 frames after the story's Init, from a run of
// the game in `dir` that takes it; the screenshots of earlier runs are
// removed first, so the picture is this run's.
Picture LocationShot(const std::string& dir, const StartOptions& options) {
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/loadscr")) {
    if (entry.path().filename().string().rfind("q7screen", 0) == 0)
      std::filesystem::remove(entry.path());
  }
  const auto [status, output] = RunToEnd(dir, {"-noabout", "-window", "-s", "-m"}, options);
  EXPECT_TRUE(WIFEXITED(status)) << output;
  Picture shot = ReadScreenshot(dir + "/loadscr");
  EXPECT_GE(shot.width, 100) << output;
  return shot;
}

// The location opens on a loading screen: one of the pictures the game
// ships in its "loadscr" folder, not the default picture shown without
// them; headless (memory bitmaps) and, where there is one, on the display.
TEST_F(ProgramTest, TheLoadingScreenShowsAPictureOfItsFolder) {
  copySample({"01.cat", "01.dat", "L", "loadscr"});
  const std::string steps = "wait line story Init\nshot\nwait frames 2\nkey Escape\n";
  for (const bool display : {false, true}) {
    if (display && std::getenv("DISPLAY") == nullptr) continue;
    SCOPED_TRACE(display ? "on the display" : "headless");
    const std::string shots = dir_ + "/loadscr";
    auto removeShots = [&shots] {
      for (const auto& entry : std::filesystem::directory_iterator(shots)) {
        if (entry.path().filename().string().rfind("q7screen", 0) == 0)
          std::filesystem::remove(entry.path());
      }
    };
    removeShots();
    const auto [status, output] = play(script(steps, display));
    ASSERT_TRUE(WIFEXITED(status)) << output;
    const Picture shown = ReadScreenshot(shots);
    ASSERT_FALSE(shown.rgb.empty()) << "no screenshot in loadscr/:\n" << output;

    // The same start without the folder's pictures shows the default one.
    const std::string away = dir_ + "/away";
    std::filesystem::rename(shots, away);
    std::filesystem::create_directory(shots);
    const auto [status2, output2] = play(script(steps, display));
    ASSERT_TRUE(WIFEXITED(status2)) << output2;
    const Picture fallback = ReadScreenshot(shots);
    std::filesystem::remove_all(shots);
    std::filesystem::rename(away, shots);
    ASSERT_EQ(fallback.rgb.size(), shown.rgb.size()) << output2;

    int64_t bright = 0, difference = 0, fallbackBright = 0;
    for (size_t i = 0; i < shown.rgb.size(); ++i) {
      bright += shown.rgb[i];
      fallbackBright += fallback.rgb[i];
      difference += std::abs(int{shown.rgb[i]} - int{fallback.rgb[i]});
    }
    const auto n = static_cast<int64_t>(shown.rgb.size());
    EXPECT_GT(bright / n, 10) << "the screen is not black";
    EXPECT_GT(fallbackBright / n, 10) << "the default picture is not black";
    EXPECT_GT(difference / n, 8) << "a picture of loadscr/, not the default";
  }
}

// Ten frames into the location its 3D scene takes the screen: the
// camera clears to the dark blue background and the ship and station, lit
// by the sun and the lamp, stand in the middle; above them the game's title in gold 3D
// text (glyph bodies made from the sample's font), and at the lower left
// a sign showing a texture page with a gold frame and lines of page text
// the script drew with B3D_TexTextBlock. Only the display has a 3D device.
TEST_F(ProgramTest, TheLocationShowsIts3DScene) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "loadscr"});
  // The scene's screenshot, then D turns the debug overlay on and a second
  // one is taken of the window two frames on (a screenshot frame draws no
  // overlay).
  const auto [status, output] =
      play(script("wait line story Init\nwait frames 30\nshot\nwait frames 2\nkey D\n"
                  "wait line story overlay 1\nwait frames 2\nprint .\nkey Escape\n",
                  true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("story page text: 4 lines"), std::string::npos)
      << "the title and a line wrapped into three on the page:\n" << output;
  const Picture shot = ReadJpeg(dir_ + "/loadscr/q7screen1.jpg");
  ASSERT_GE(shot.width, 100) << output;
  // Pixels of a box given in fractions of the picture that `test` accepts.
  auto count = [&shot](double x0, double y0, double x1, double y1, auto test) {
    int n = 0;
    for (int y = static_cast<int>(shot.height * y0); y < static_cast<int>(shot.height * y1); ++y) {
      for (int x = static_cast<int>(shot.width * x0); x < static_cast<int>(shot.width * x1); ++x)
        n += test(&shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3]) ? 1 : 0;
    }
    return n;
  };
  const int pixels = (shot.width / 2) * (shot.height / 2);
  const int background = count(0.25, 0.25, 0.75, 0.75, [](const uint8_t* p) {
    return p[2] < 70 && p[2] > p[0] + 12 && p[1] < 40;
  });
  // Lit by the white sun and the blue lamp: bright, and no warmer than white.
  const int lit = count(0.25, 0.25, 0.75, 0.75, [](const uint8_t* p) {
    return p[0] + p[1] + p[2] > 500 && p[2] >= p[0];
  });
  EXPECT_GT(background, pixels / 2) << "the camera's background fills the view";
  EXPECT_GT(lit, 500) << "the lit ship and station";
  auto gold = [](const uint8_t* p) { return p[0] > 180 && p[1] > 150 && p[0] > p[2] + 50; };
  // The title high over the ship: "Q7" some 90 x 70 pixels of a 1024 x
  // 768 view. It and the sign stay out of the middle, where the ship's
  // hull shows its colours.
  EXPECT_GT(count(0.40, 0.08, 0.60, 0.26, gold), 1000) << "the title in 3D text";
  EXPECT_LT(count(0.40, 0.40, 0.60, 0.60, gold), 50) << "nothing gold about the ship";
  // The sign at the lower left: its gold frame, and white text on its
  // dark field.
  EXPECT_GT(count(0.03, 0.52, 0.26, 0.78, gold), 800) << "the page's frame";
  EXPECT_GT(count(0.07, 0.58, 0.22, 0.66,
                  [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }),
            200)
      << "page text";

  // The overlay: a black band over the top of the picture, as wide as it
  // and a sixteenth of that high (the panel's 640 x 40), with its lines in
  // white, three of 13 panel rows each on the left and on the right.
  const Picture overlay = ReadJpeg(dir_ + "/loadscr/q7screen2.jpg");
  ASSERT_EQ(overlay.width, shot.width) << output;
  const int band = overlay.width / 16;
  auto inBand = [&overlay](int x0, int y0, int x1, int y1, auto test) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x)
        n += test(&overlay.rgb[(static_cast<size_t>(y) * overlay.width + x) * 3]) ? 1 : 0;
    }
    return n;
  };
  auto white = [](const uint8_t* p) { return p[0] > 180 && p[1] > 180 && p[2] > 180; };
  auto black = [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 24; };
  auto sky = [](const uint8_t* p) { return p[2] < 70 && p[2] > p[0] + 12 && p[1] < 40; };
  const int row = band * 13 / 40;  // a line's height in the picture
  // Between line 2's text on the left and the lines on the right only the
  // first line (the frame statistics) reaches the middle.
  const int x0 = overlay.width * 35 / 100, x1 = overlay.width * 60 / 100;
  EXPECT_GT(inBand(x0, row, x1, band, black) * 10, (x1 - x0) * (band - row) * 9)
      << "the band is black";
  EXPECT_GT(inBand(0, band + 2, overlay.width, band + 2 + row, sky), overlay.width * row / 2)
      << "the scene's background below it";
  // Line 2, the script machine's counts ("array:1 tables:1 tasks:20"): some
  // 25 glyphs on the left, none of them beyond the picture's middle.
  int right = 0;
  for (int x = 0; x < overlay.width / 2; ++x) {
    if (inBand(x, 2 * row, x + 1, band, white) > 0) right = x;
  }
  EXPECT_GT(inBand(0, 2 * row, overlay.width / 2, band, white), 300) << "line 2's counts";
  EXPECT_GT(right, overlay.width / 5) << "line 2's counts";
  EXPECT_LT(right, overlay.width * 2 / 5) << "line 2's counts";
  // Line 3, the story's "story Input", right-aligned against the edge.
  EXPECT_GT(inBand(overlay.width * 7 / 8, 0, overlay.width, row, white), 50) << "line 3";
}

// The screen of an Xvfb display as rows of RGB: the file's header (25
// big-endian words), its colour table (12 bytes an entry) and the pixels,
// here 32 bits each, least significant byte first, red in bits 16-23.
// Empty when the file is not of that kind.
Picture ReadDisplayScreen(const std::string& path) {
  Picture picture;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto word = [&bytes](size_t i) {
    const uint8_t* p = &bytes[4 * i];
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  if (bytes.size() < 100) return picture;
  const uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7),
                 bitsPerPixel = word(11), bytesPerLine = word(12), red = word(14),
                 colours = word(19);
  const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * 12;
  if (bitsPerPixel != 32 || byteOrder != 0 || red != 0xFF0000 || width == 0 || width > 16384 ||
      height == 0 || height > 16384 || bytesPerLine < width * 4 ||
      start + uint64_t{bytesPerLine} * height > bytes.size())
    return picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &bytes[start + uint64_t{bytesPerLine} * y];
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* to = &picture.rgb[(size_t{y} * width + x) * 3];
      to[0] = row[4 * x + 2];
      to[1] = row[4 * x + 1];
      to[2] = row[4 * x];
    }
  }
  return picture;
}

// Started as a player starts it, without "-window", the game takes the
// whole screen of any display. One that cannot switch to the game's 1024
// x 768 shows its picture scaled to fit, the aspect kept, centred between
// black bars; the game's own screenshots stay its 1024 x 768 picture.
// The location's scene is found where the picture shows: the dark blue
// background reaching the picture's edges, the lit ship and station in the
// middle and the gold title above them. `place` is where the picture must
// show on a display of `width` x `height`.
class FullScreenProgramTest : public ProgramTest {
 protected:
  struct Place {
    int x, y, width, height;
  };
  void showsTheGameOn(int width, int height, const Place& place) {
    const platform::PrivateXServer display(width, height, dir_ + "/screen");
    if (display.display().empty()) {
      const char* required = std::getenv("Q7_REQUIRE_GL");
      if (required != nullptr && required[0] != '\0' && required[0] != '0')
        FAIL() << "no virtual display (Xvfb) of " << width << "x" << height;
      GTEST_SKIP() << "no virtual display (Xvfb)";
    }
    copySample({"01.cat", "01.dat", "L", "V", "F", "loadscr"});
    // Every 300 ms of real time the game says how many frames it has
    // shown: the screen is read once two more than at the first report
    // since the screenshot, so that the scene stands on it.
    StartOptions options = script(
        "report frames 300\nwait line story Init\nwait frames 30\nshot\nwait frames 1\n"
        "print the scene stands\nwait ms 600000\nkey Escape\n",
        true);
    options.xDisplay = display.display();
    Child child = Start(dir_, {"-noabout", "-s", "-m"}, options);
    ASSERT_GT(child.pid, 0);
    std::string output;
    const bool printed = WaitForLine(child, "the scene stands", output);
    int first = -1, shown = -1;
    while (printed && (first < 0 || shown < first + 2)) {
      const size_t from = output.size();
      if (!WaitForLine(child, "q7: frames ", output)) break;
      shown = std::atoi(output.c_str() + output.find("q7: frames ", from) + 11);
      if (first < 0) first = shown;
    }
    const Picture screen = ReadDisplayScreen(display.screenFile());
    // The quit request of the desktop ends the wait.
    kill(child.pid, SIGTERM);
    const int status = Finish(child, output);
    ASSERT_TRUE(printed && shown >= first + 2) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(output.find("headless screen"), std::string::npos) << output;
    EXPECT_NE(output.find("1024x768 full-screen screen open"), std::string::npos) << output;
    const Picture shot = ReadJpeg(dir_ + "/loadscr/q7screen1.jpg");
    EXPECT_EQ(shot.width, 1024) << "the game's screenshot is its own picture";
    EXPECT_EQ(shot.height, 768);

    ASSERT_EQ(screen.width, width) << "the display's screen";
    ASSERT_EQ(screen.height, height);
    auto pixel = [&screen](int x, int y) {
      return &screen.rgb[(static_cast<size_t>(y) * screen.width + x) * 3];
    };
    // The bars: every pixel black.
    int lit = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= place.x && x < place.x + place.width && y >= place.y &&
                            y < place.y + place.height;
        const uint8_t* p = pixel(x, y);
        lit += !inside && std::max({p[0], p[1], p[2]}) > 8 ? 1 : 0;
      }
    }
    EXPECT_EQ(lit, 0) << "pixels lit on the bars";
    // The picture's outermost rows and columns, along their middle half:
    // mostly the background, none of them black bar.
    auto sky = [](const uint8_t* p) { return p[2] < 70 && p[2] > p[0] + 12 && p[1] < 40; };
    auto edge = [&](int x0, int y0, int dx, int dy, int n) {
      int hits = 0;
      for (int i = n / 4; i < 3 * n / 4; ++i) hits += sky(pixel(x0 + i * dx, y0 + i * dy)) ? 1 : 0;
      return static_cast<double>(hits) / (n / 2);
    };
    EXPECT_GT(edge(place.x, place.y, 0, 1, place.height), 0.6) << "the picture's left edge";
    EXPECT_GT(edge(place.x + place.width - 1, place.y, 0, 1, place.height), 0.6) << "right edge";
    EXPECT_GT(edge(place.x, place.y, 1, 0, place.width), 0.6) << "top edge";
    EXPECT_GT(edge(place.x, place.y + place.height - 1, 1, 0, place.width), 0.6) << "bottom edge";
    // Pixels of a box given in fractions of the picture that `test` takes.
    auto count = [&](double x0, double y0, double x1, double y1, auto test) {
      int n = 0;
      for (int y = place.y + static_cast<int>(place.height * y0);
           y < place.y + static_cast<int>(place.height * y1); ++y) {
        for (int x = place.x + static_cast<int>(place.width * x0);
             x < place.x + static_cast<int>(place.width * x1); ++x)
          n += test(pixel(x, y)) ? 1 : 0;
      }
      return n;
    };
    const int middle = (place.width / 2) * (place.height / 2);
    EXPECT_GT(count(0.25, 0.25, 0.75, 0.75, sky), middle / 2) << "the background fills the view";
    EXPECT_GT(count(0.25, 0.25, 0.75, 0.75,
                    [](const uint8_t* p) { return p[0] + p[1] + p[2] > 500 && p[2] >= p[0]; }),
              500)
        << "the lit ship and station";
    auto gold = [](const uint8_t* p) { return p[0] > 180 && p[1] > 150 && p[0] > p[2] + 50; };
    EXPECT_GT(count(0.40, 0.08, 0.60, 0.26, gold), 1000) << "the title in 3D text";
  }
};

TEST_F(FullScreenProgramTest, ADisplayWiderThanTheGameShowsItBetweenBarsAtTheSides) {
  showsTheGameOn(1920, 1080, {240, 0, 1440, 1080});
}

TEST_F(FullScreenProgramTest, ADisplayTallerThanTheGameShowsItBetweenBarsAboveAndBelow) {
  showsTheGameOn(1280, 1024, {0, 32, 1280, 960});
}

TEST_F(FullScreenProgramTest, ADisplayOfTheGamesSizeShowsItWhole) {
  showsTheGameOn(1024, 768, {0, 0, 1024, 768});
}

// In a window on a desktop larger than the game, a screenshot is the
// game's picture alone, as large as the window.
TEST_F(FullScreenProgramTest, AWindowedGamesScreenshotIsItsPictureWhateverTheDesktop) {
  const platform::PrivateXServer display(1280, 1024, dir_ + "/screen");
  if (display.display().empty()) GTEST_SKIP() << "no virtual display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "loadscr"});
  StartOptions options =
      script("wait line story Init\nwait frames 2\nshot\nwait frames 2\nkey Escape\n", true);
  options.xDisplay = display.display();
  const auto [status, output] = RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"}, options);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const Picture shot = ReadJpeg(dir_ + "/loadscr/q7screen1.jpg");
  EXPECT_EQ(shot.width, 1024) << output;
  EXPECT_EQ(shot.height, 768) << output;
}

// The location flies its lamp along the sample's cut 2 from a task of its
// own (J3D_JobStart waits for the job's end): the position it writes into
// lamptrace.txt every frame moves. Its debug line tells the lap, so the
// terminal hears of the lamp once a lap rather than every frame.
TEST_F(ProgramTest, TheLocationFliesItsLampAlongACut) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 40\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  std::set<std::string> positions;
  for (const std::string& line : traceLines("lamptrace.txt")) {
    const size_t at = line.find(": lamp at ");
    ASSERT_NE(at, std::string::npos) << line;
    positions.insert(line.substr(at + 10));
  }
  EXPECT_GE(positions.size(), 3u) << "the lamp moves from frame to frame:\n" << output;
  EXPECT_EQ(positions.count("{600,400,-300}"), 0u) << "it left where the script put it";
  size_t lines = 0;
  for (size_t at = output.find("story lamp"); at != std::string::npos; at = output.find("story lamp", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << "one lap, one line:\n" << output;
  EXPECT_NE(output.find("debug line 4: story lamp lap 1\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The group body (9) of the location names its members by the cut paths
// they fly ("orbit a" and "orbit b" of cut 4, two light dots): once their
// jobs run, the engine has marked each as a group member (second flag word
// 0x4) and hidden it (0x100000), since the settings do not ask to show
// group members; the script reads both flag words back. The group is placed
// as the frame is drawn, so the case needs the display.
TEST_F(ProgramTest, TheGroupBodyFindsAndHidesItsMembers) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story group members\nwait frames 2\nkey Escape\n", true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string marker = "story group members ";
  const size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  unsigned flags[2] = {}, flags2[2] = {};
  ASSERT_EQ(std::sscanf(output.c_str() + at + marker.size(), "{%u,%u} {%u,%u}", &flags[0], &flags2[0], &flags[1],
                        &flags2[1]),
            4)
      << output;
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(flags2[i] & 0x4u, 0u) << "member " << i << " is a group member";
    EXPECT_NE(flags[i] & 0x100000u, 0u) << "member " << i << " is hidden";
  }
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The location builds a sector with the space simulation's natives and
// puts a dozen ships into it; the sector step flies them, and the trace
// the script writes every frame shows the two leading ships moving from
// frame to frame, the first along +x and the second along -x, as their
// headings say. The location's own load takes the ships back to where
// they were at its save.
TEST_F(ProgramTest, TheLocationsShipsFlyAcrossItsSector) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 20\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("shiptrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  struct Row {
    int frame, id1, x1, y1, z1, id2, x2, y2, z2;
  };
  std::vector<Row> rows;
  for (const std::string& line : trace) {
    Row r{};
    if (std::sscanf(line.c_str(), "frame %d: ship %d at %d %d %d, ship %d at %d %d %d", &r.frame,
                    &r.id1, &r.x1, &r.y1, &r.z1, &r.id2, &r.x2, &r.y2, &r.z2) == 9 &&
        r.id1 != 0 && r.id2 != 0)
      rows.push_back(r);
  }
  ASSERT_GE(rows.size(), 10u) << output;
  int steps = 0, forward = 0, backward = 0, level = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const Row &a = rows[i - 1], &b = rows[i];
    if (b.frame != a.frame + 1 || b.id1 != a.id1 || b.id2 != a.id2) continue;  // a new sector
    ++steps;
    forward += b.x1 > a.x1 ? 1 : 0;
    backward += b.x2 < a.x2 ? 1 : 0;
    level += b.y1 == a.y1 && b.z1 == a.z1 ? 1 : 0;
  }
  ASSERT_GE(steps, 8) << output;
  // A frame whose clock did not advance moves nothing; most frames do.
  EXPECT_GE(forward * 10, steps * 8) << "the first ship flies along +x every frame";
  EXPECT_GE(backward * 10, steps * 8) << "the second flies along -x";
  EXPECT_EQ(level, steps) << "the first neither climbs nor turns";
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The ship wears its textures: its hull's orange plates show among the
// blue-lit scene, and the same run without the sample's "tex" folder (the
// surfaces then white under the bluish lights) has none of them.
TEST_F(ProgramTest, TheShipShowsItsTexturedHull) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "loadscr", "tex"});
  auto warmPixels = [this] {
    const Picture shot = LocationShot(dir_, locationShotScript());
    int warm = 0;
    for (int y = shot.height / 4; y < shot.height * 3 / 4; ++y) {
      for (int x = shot.width / 4; x < shot.width * 3 / 4; ++x) {
        const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
        if (p[0] > p[2] + 20 && p[0] > 50) ++warm;
      }
    }
    return warm;
  };
  // Shots and explosions of the sample's fights may add a few warm pixels
  // of their own, so the bare run is measured against the textured one.
  const int textured = warmPixels();
  EXPECT_GT(textured, 150) << "the hull's orange plates";
  std::filesystem::remove_all(dir_ + "/tex");
  const int bare = warmPixels();
  EXPECT_LT(bare * 4, textured) << "untextured, little is orange: " << bare << " of " << textured;
}

// A debug line stands in the window, dark text on the window colour at its
// top left, over whatever the screen shows (here the loading screen).
TEST_F(ProgramTest, ADebugLineIsPaintedIntoTheWindow) {
  copySample({"01.cat", "01.dat", "L", "loadscr"});
  const std::string steps = "wait line story Init\nprint MMMMMMMMMM\nkey Escape\n";
  for (const bool display : {false, true}) {
    if (display && std::getenv("DISPLAY") == nullptr) continue;
    SCOPED_TRACE(display ? "on the display" : "headless");
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/loadscr")) {
      if (entry.path().filename().string().rfind("q7screen", 0) == 0)
        std::filesystem::remove(entry.path());
    }
    const auto [status, output] = play(script(steps, display));
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_NE(output.find("MMMMMMMMMM"), std::string::npos) << "and on stderr:\n" << output;
    const Picture shot = ReadScreenshot(dir_ + "/loadscr");
    ASSERT_GE(shot.width, 100) << output;
    // Pixels of the first line's band (13 rows, ten cells) and of the band
    // below it that are light and dark.
    auto count = [&shot](int y0, int y1, int x1, bool light) {
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < x1; ++x) {
          const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
          const int sum = p[0] + p[1] + p[2];
          n += light ? (sum > 600 ? 1 : 0) : (sum < 150 ? 1 : 0);
        }
      }
      return n;
    };
    const int cells = 60;  // narrower than ten glyphs
    EXPECT_GT(count(0, 13, cells, true), cells * 13 / 3) << "the window colour behind the text";
    EXPECT_GT(count(0, 13, cells, false), cells * 13 / 8) << "dark glyphs";
    EXPECT_LT(count(15, 28, cells, true), cells * 13 / 10) << "one line only";
  }
}

// The player flies the location's ship from its cockpit: held down
// together, a turn key (the left arrow) and the boost key (Tab, the
// thrust that needs no key of the frame: the newest key a frame takes is
// the arrow) turn the standing ship's heading and speed it up along it, as
// the trace the script writes every frame shows.
TEST_F(ProgramTest, ThePlayerTurnsAndSpeedsUpTheShipWithHeldKeys) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nwait frames 15\nhold Left 90\nhold Tab 60\n"
                  "wait frames 100\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("playertrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  struct Row {
    int frame, id, x, y, z, dx, dy, dz, speed;
  };
  std::vector<Row> rows;
  for (const std::string& line : trace) {
    Row r{};
    if (std::sscanf(line.c_str(), "frame %d: player %d at %d %d %d, heading %d %d %d, speed %d",
                    &r.frame, &r.id, &r.x, &r.y, &r.z, &r.dx, &r.dy, &r.dz, &r.speed) == 9 &&
        r.id != 0)
      rows.push_back(r);
  }
  ASSERT_GE(rows.size(), 40u) << output;
  const Row& first = rows.front();
  const Row& last = rows.back();
  EXPECT_EQ(first.speed, 0) << "the ship stands until the player flies it";
  EXPECT_EQ(first.dx, 0) << "heading along +z";
  EXPECT_GT(first.dz, 60000);
  EXPECT_EQ(last.id, first.id) << "one ship all along";
  EXPECT_GT(last.speed, 1000) << "the boost key sped it up";
  EXPECT_GT(std::abs(last.dx), 3000) << "the turn key turned its heading";
  EXPECT_EQ(last.dy, 0) << "a turn about its vertical axis only";
  const double moved = std::hypot(double(last.x - first.x), double(last.z - first.z));
  EXPECT_GT(moved, 2000.0) << "and it flew";
  // Flying along its heading: it drifted to the side it turned to.
  EXPECT_GT(double(last.x - first.x) * last.dx, 0.0);
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// Once the player plays (any key), the location opens the galaxy map of
// its two sectors in a view of its own at the lower right: the map cut's
// sector labels (the one the map looks at in gold, the other blue), gold
// bars for the gates' ways between them, and under each label a name
// plate, the sector's name from text page 7 in white on black, its letters
// high enough to read. Headless, the map is built as well (its scene and
// instances) without a picture.
TEST_F(ProgramTest, TheLocationOpensTheGalaxyMapOfItsSectors) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut", "loadscr"});
  const bool display = std::getenv("DISPLAY") != nullptr;
  const auto [status, output] = play(
      script("wait line story lamp\nkey X\nwait line story galaxy map open\nwait frames 5\nshot\n"
             "wait frames 2\nkey Escape\n",
             display));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("debug line 2: story galaxy map open"), std::string::npos) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
  if (!display) return;
  const Picture shot = ReadScreenshot(dir_ + "/loadscr");
  ASSERT_GE(shot.width, 100) << output;
  // Pixels inside the map's view (left 0.70, right 0.98, top 0.69, bottom
  // 0.97) that `test` accepts; `rows` gathers the rows they lie in.
  auto count = [&shot](auto test, std::set<int>* rows = nullptr) {
    int n = 0;
    for (int y = static_cast<int>(shot.height * 0.70); y < static_cast<int>(shot.height * 0.96); ++y) {
      for (int x = static_cast<int>(shot.width * 0.71); x < static_cast<int>(shot.width * 0.97); ++x) {
        if (!test(&shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3])) continue;
        ++n;
        if (rows != nullptr) rows->insert(y);
      }
    }
    return n;
  };
  const int pixels = static_cast<int>(shot.width * 0.26) * static_cast<int>(shot.height * 0.26);
  EXPECT_GT(count([](const uint8_t* p) { return p[2] > 25 && p[2] < 60 && p[0] < 20 && p[1] < 25; }),
            pixels / 2)
      << "the map's deep blue background";
  EXPECT_GT(count([](const uint8_t* p) { return p[0] > 150 && p[1] > 110 && p[0] > p[2] + 60; }), 300)
      << "the gold label of (1, 0) and the gates' bars";
  EXPECT_GT(count([](const uint8_t* p) { return p[2] > 90 && p[2] > p[0] + 40; }), 150)
      << "the blue label of (0, 0)";
  std::set<int> rows;
  EXPECT_GT(count([](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }, &rows), 100)
      << "the name plates' white text";
  // The two plates stand side by side: the rows of their letters are the
  // letters' height, which the whole page row on a plate made 3 pixels.
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(*rows.rbegin() - *rows.begin() + 1, 6) << "the names' letters are readable";
}

// The dock of the location's sector takes two freighters into its hangar,
// each in a script task that waits until its ship is launched: the dock's
// traffic launches the first at once, a timer task the second half a
// second later. Each task then writes its ship and frame into hangartrace.txt.
TEST_F(ProgramTest, TheDocksFreightersLeaveItsHangarOneAfterTheOther) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 80\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("hangartrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  std::vector<std::pair<int, int>> launches;  // ship, frame
  for (const std::string& line : trace) {
    int ship = 0, frame = 0;
    if (std::sscanf(line.c_str(), "launch %d at frame %d", &ship, &frame) == 2)
      launches.emplace_back(ship, frame);
  }
  ASSERT_GE(launches.size(), 2u) << output;
  EXPECT_NE(launches[0].first, launches[1].first) << "two freighters";
  EXPECT_LT(launches[0].second, launches[1].second) << "the second leaves later";
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// A ship docks at the sample's dock (docktrace.txt): it flies before the
// entrance and into the doorway (each command completes with 1); standing
// in the doorway it may land (approach class 2), and the dock's contact
// pass asks its script object "CanLand" with the dock's id; told to clear
// away from the dock it flies out over frames instead of being done at
// once, and then lands in the hangar (the move answers 1).
TEST_F(ProgramTest, AShipAsksTheDockClearsItsDoorwayAndLands) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story docked\n"
                  "wait frames 2\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("docktrace.txt");
  struct Step {
    std::string name;
    int code, frame, distance;
  };
  std::vector<Step> steps;
  std::vector<std::pair<std::string, int>> heard;  // callback, container
  for (const std::string& line : trace) {
    char name[32] = {};
    int code = 0, frame = 0, distance = 0, size = 0;
    if (std::sscanf(line.c_str(), "%31s %d at frame %d: %d from the dock of size %d", name, &code, &frame,
                    &distance, &size) == 5) {
      steps.push_back({name, code, frame, distance});
    } else if (std::sscanf(line.c_str(), "%31s %d at frame %d", name, &code, &frame) == 3) {
      heard.emplace_back(name, code);
    } else {
      ADD_FAILURE() << "unread line: " << line;
    }
  }
  std::vector<std::string> names;
  for (const Step& step : steps) names.push_back(step.name);
  ASSERT_EQ(names, (std::vector<std::string>{"before", "into", "doorway", "cleared", "doorway", "landed"}))
      << Joined(trace) << output;
  const std::vector<std::pair<std::string, int>> codes = {{"before", 1}, {"into", 1},    {"doorway", 2},
                                                          {"cleared", 1}, {"doorway", 2}, {"landed", 1}};
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].code, codes[i].second) << trace[i];
  ASSERT_FALSE(heard.empty()) << "the dock asked the ship: " << Joined(trace);
  EXPECT_EQ(heard[0].first, "CanLand") << Joined(trace);
  EXPECT_GT(heard[0].second, 0) << "the dock's id";
  // Clearing away takes frames and ends farther out than the doorway.
  EXPECT_GT(steps[3].frame, steps[2].frame + 5) << Joined(trace);
  EXPECT_GT(steps[3].distance, steps[2].distance + 500) << Joined(trace);
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The dock's cut (1400) has a beacon circling it once in two seconds
// (four stretches of 500 ms from (3000, 3000, 0) round the dock's axis):
// once the beacon's path has run to its end, the visible dock starts it
// again, so over five seconds the job's remaining time falls from 2,000
// ms and starts again at 2,000 twice, and the beacon is back at its first
// key each time. dockparttrace.txt has a line a frame.
TEST_F(ProgramTest, TheDocksAnimatedPartPlaysAgainAndAgain) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script(
      "wait line story Input\nkey X\nwait line story lamp\nwait frames 250\nkey Escape\n", true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("dockparttrace.txt");
  ASSERT_GT(trace.size(), 200u) << output;
  int restarts = 0, previous = -1;
  for (const std::string& line : trace) {
    int frame = 0, x = 0, y = 0, z = 0, left = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "frame %d: dock beacon at {%d,%d,%d}, %d ms left", &frame, &x, &y, &z, &left),
              5)
        << line;
    EXPECT_EQ(y, 3000) << line;
    EXPECT_GE(left, 0) << line;
    EXPECT_LE(left, 2000) << line;
    if (previous >= 0 && left > previous) {
      ++restarts;
      EXPECT_EQ(left, 2000) << "started again from its beginning: " << line;
      EXPECT_EQ(x, 3000) << line;
      EXPECT_EQ(z, 0) << line;
    }
    previous = left;
  }
  EXPECT_GE(restarts, 2) << Joined(trace);
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The screenshots of the capture folder, oldest first (by their number).
std::vector<Picture> ReadScreenshots(const std::string& folder) {
  std::vector<std::pair<int, std::string>> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    int number = 0;
    if (std::sscanf(name.c_str(), "q7screen%d.jpg", &number) == 1) names.emplace_back(number, name);
  }
  std::sort(names.begin(), names.end());
  std::vector<Picture> pictures;
  for (const auto& [number, name] : names) {
    const std::string one = folder + "/one";
    std::filesystem::create_directories(one);
    std::filesystem::copy_file(folder + "/" + name, one + "/" + name);
    pictures.push_back(ReadScreenshot(one));
    std::filesystem::remove_all(one);
  }
  return pictures;
}

// The location's 3D scene comes in from black: the first frame that shows
// it instead of the loading picture is black, not the lit scene that the
// fade would cover only a frame later. Every frame from Init on is taken.
TEST_F(ProgramTest, TheLocationsSceneShowsNoLitFrameBeforeItsFadeIn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "loadscr"});
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/loadscr")) {
    if (entry.path().filename().string().rfind("q7screen", 0) == 0)
      std::filesystem::remove(entry.path());
  }
  std::string steps = "wait line story Init\n";
  for (int i = 0; i < 20; ++i) steps += "shot\nwait frames 1\n";
  steps += "key Escape\n";
  const auto [status, output] = play(script(steps, true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<Picture> shots = ReadScreenshots(dir_ + "/loadscr");
  ASSERT_EQ(shots.size(), 20u) << output;
  auto mean = [](const Picture& shot) {
    int64_t sum = 0;
    for (uint8_t v : shot.rgb) sum += v;
    return shot.rgb.empty() ? 0 : sum / static_cast<int64_t>(shot.rgb.size());
  };
  auto difference = [](const Picture& a, const Picture& b) {
    int64_t sum = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
      sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    return a.rgb.empty() ? 0 : sum / static_cast<int64_t>(a.rgb.size());
  };
  ASSERT_GT(mean(shots[0]), 10) << "the loading picture comes first";
  size_t first = 1;
  while (first < shots.size() && difference(shots[first], shots[0]) < 8) ++first;
  ASSERT_LT(first, shots.size()) << "the 3D scene should take the screen ten frames in:\n" << output;
  std::string means;
  for (const Picture& shot : shots) means += " " + std::to_string(mean(shot));
  EXPECT_LT(mean(shots[first]), 3) << "the scene's first frame is black; mean brightness by frame:"
                                   << means;
  EXPECT_GT(mean(shots.back()), mean(shots[first]) + 5) << "and then fades in:" << means;
}

// The live view takes the screen, and each small view has a place of its
// own inside a thin light frame: the replay at the upper left, the
// cockpit's view at the upper right, the camera object's view at the lower
// middle and the galaxy map at the lower right. No view covers another, so
// every frame is whole on its four sides; the replay's frame goes with the
// replay. With the cockpit's view on the whole screen (C) nothing covers
// it: the map's gold bars no longer show over its scanner.
TEST_F(ProgramTest, EachSmallViewHasAFramedPlaceOfItsOwn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut", "loadscr"});
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/loadscr")) {
    if (entry.path().filename().string().rfind("q7screen", 0) == 0)
      std::filesystem::remove(entry.path());
  }
  // A recording keeps the real clock's times and its replay follows the
  // game clock, which the script moves 20 ms a frame: recorded for 300 ms
  // of real time, the flight replays for 15 frames and more on any machine,
  // where ten frames recorded on a slow one would replay for hundreds.
  const auto [status, output] = play(script(
      "wait line story Input\nkey X\nwait line story lamp\nwait frames 20\nkey R\n"
      "wait ms 300\nkey R\nwait line story recording 0\nkey P\nwait line story replay 1\n"
      "wait frames 2\nshot\nwait line story replay over\nwait frames 2\nshot\n"
      "wait frames 2\nkey C\nwait line story player full screen 1\nwait frames 5\nshot\n"
      "wait frames 2\nkey Escape\n",
      true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<Picture> shots = ReadScreenshots(dir_ + "/loadscr");
  ASSERT_EQ(shots.size(), 3u) << output;
  // The places in 1/65536 of the screen: left, right, top, bottom.
  struct Place {
    const char* what;
    int left, right, top, bottom;
  };
  const Place replay{"the replay", 1311, 19661, 1966, 20316};
  const Place places[] = {
      replay,
      {"the cockpit's view", 45875, 64225, 1966, 20316},
      {"the camera object's view", 23593, 41943, 45220, 63570},
      {"the galaxy map", 45875, 64225, 45220, 63570},
  };
  auto grey = [](const uint8_t* p) {
    const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    return lo > 140 && hi - lo < 45;
  };
  // The share of the frame's band, two pixels out from the place's edge
  // along the middle of each side, that is light grey. A `thin` band must
  // also stand apart from the live view four pixels further out, so that
  // a light hull passing behind the place is not taken for a frame.
  auto framed = [&grey](const Picture& shot, const Place& place, bool thin = false) {
    const int x0 = place.left * shot.width / 65536, x1 = place.right * shot.width / 65536;
    const int y0 = place.top * shot.height / 65536, y1 = place.bottom * shot.height / 65536;
    int n = 0, hits = 0;
    auto pixel = [&shot](int x, int y) {
      x = std::clamp(x, 0, shot.width - 1);
      y = std::clamp(y, 0, shot.height - 1);
      return &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
    };
    auto at = [&](int x, int y, int dx, int dy) {
      ++n;
      hits += grey(pixel(x, y)) && !(thin && grey(pixel(x + 4 * dx, y + 4 * dy))) ? 1 : 0;
    };
    for (int y = y0 + (y1 - y0) / 10; y < y1 - (y1 - y0) / 10; ++y) {
      at(x0 - 2, y, -1, 0);
      at(x1 + 1, y, 1, 0);
    }
    for (int x = x0 + (x1 - x0) / 10; x < x1 - (x1 - x0) / 10; ++x) {
      at(x, y0 - 2, 0, -1);
      at(x, y1 + 1, 0, 1);
    }
    return static_cast<double>(hits) / n;
  };
  ASSERT_GE(shots[0].width, 640) << output;
  for (const Place& place : places)
    EXPECT_GT(framed(shots[0], place), 0.85) << place.what << " during the replay";
  EXPECT_GT(framed(shots[0], replay, true), 0.7) << "the replay's frame stands apart while it plays";
  EXPECT_LT(framed(shots[1], replay, true), 0.3) << "the replay's frame once it is over";
  for (const Place& place : places) {
    if (&place == &places[0]) continue;
    EXPECT_GT(framed(shots[1], place), 0.85) << place.what << " after the replay";
  }
  // The map's gold bars and labels, counted in its place.
  auto gold = [](const Picture& shot, const Place& place) {
    int n = 0;
    for (int y = place.top * shot.height / 65536; y < place.bottom * shot.height / 65536; ++y) {
      for (int x = place.left * shot.width / 65536; x < place.right * shot.width / 65536; ++x) {
        const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
        n += p[0] > 180 && p[1] > 150 && p[0] > p[2] + 80 ? 1 : 0;
      }
    }
    return n;
  };
  EXPECT_GT(gold(shots[1], places[3]), 500) << "the map shows its gold bars";
  EXPECT_LT(gold(shots[2], places[3]), 50) << "the whole screen's cockpit covers the map";
}

// The player turns the ship to the left with a held key while the cockpit's
// view fills the screen (C): inside the interior's frame the sector is seen
// shifted to the right. Screenshots are taken before the turn and every
// two frames while the key is held; the ship stands, so the horizontal
// shift at which a picture matches the one before it best is the turn's
// step. The galaxy map's view at the lower right stays out of the
// compared band.
TEST_F(ProgramTest, TheCockpitsViewTurnsWithTheShip) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut", "loadscr"});
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/loadscr")) {
    if (entry.path().filename().string().rfind("q7screen", 0) == 0)
      std::filesystem::remove(entry.path());
  }
  // A key before the 3D scene is built, so that the cockpit's view is made
  // with it.
  std::string steps =
      "wait line story Input\nkey X\nwait line story lamp\nwait frames 3\nkey C\n"
      "wait frames 5\nshot\nhold Left 24\n";
  for (int i = 0; i < 12; ++i) steps += "wait frames 2\nshot\n";
  steps += "wait frames 2\nkey Escape\n";
  const auto [status, output] = play(script(steps, true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<Picture> shots = ReadScreenshots(dir_ + "/loadscr");
  ASSERT_EQ(shots.size(), 13u) << output;
  // Brightness in cells of 2 x 2 pixels, in the band inside the frame and
  // above the map.
  const int cell = 2, w = shots[0].width / cell, h = shots[0].height / cell;
  ASSERT_GE(w, 200) << output;
  const int x0 = w * 14 / 100, x1 = w * 86 / 100, y0 = h * 14 / 100, y1 = h * 58 / 100;
  auto cells = [&](const Picture& shot) {
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h * cell; ++y) {
      for (int x = 0; x < w * cell; ++x) {
        const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
        out[static_cast<size_t>(y / cell) * w + x / cell] += p[0] + p[1] + p[2];
      }
    }
    return out;
  };
  const std::vector<int> first = cells(shots[0]);
  int lit = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) lit += first[static_cast<size_t>(y) * w + x] > 150 * cell * cell ? 1 : 0;
  }
  ASSERT_GT(lit, 100) << "the sector shows in the cockpit's view:\n" << output;
  // The shift in cells (right positive, at most a third of the band) at
  // which `later` differs least from `earlier`.
  auto bestShift = [&](const std::vector<int>& earlier, const std::vector<int>& later) {
    const int reach = (x1 - x0) / 3;
    int best = 0;
    double bestDifference = -1;
    for (int shift = -reach; shift <= reach; ++shift) {
      int64_t difference = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = std::max(x0, x0 - shift); x < x1 && x + shift < x1; ++x, ++n)
          difference += std::abs(earlier[static_cast<size_t>(y) * w + x] -
                                 later[static_cast<size_t>(y) * w + x + shift]);
      }
      const double mean = static_cast<double>(difference) / static_cast<double>(n);
      if (bestDifference < 0 || mean < bestDifference) {
        bestDifference = mean;
        best = shift;
      }
    }
    return best;
  };
  // Pictures two frames apart. The turn goes by the clock, so its steps
  // range from a pixel on a fast machine to a fifth of the screen on a slow
  // one, and now and then a picture matches noise far off (a ship crossing
  // the band, a step past the search): most steps are rightward and the
  // middle one is.
  std::vector<int> moves;
  std::string shifts;
  std::vector<int> earlier = first;
  for (size_t i = 1; i < shots.size(); ++i) {
    std::vector<int> later = cells(shots[i]);
    moves.push_back(bestShift(earlier, later));
    earlier = std::move(later);
    shifts += " " + std::to_string(moves.back() * cell);
  }
  const auto right = std::count_if(moves.begin(), moves.end(), [](int m) { return m > 0; });
  const auto left = std::count_if(moves.begin(), moves.end(), [](int m) { return m < 0; });
  std::vector<int> sorted = moves;
  std::sort(sorted.begin(), sorted.end());
  const int middle = sorted[sorted.size() / 2] + sorted[(sorted.size() - 1) / 2];
  EXPECT_GT(middle, 0) << "the view turned left, the sector moved right; shifts:" << shifts;
  EXPECT_GT(right, 2 * left) << "the view turned left, the sector moved right; shifts:" << shifts;
  // The trace agrees: the ship turned towards -x and stood.
  std::string last;
  for (const std::string& line : traceLines("playertrace.txt")) last = line.empty() ? last : line;
  int frame = 0, id = 0, x = 0, y = 0, z = 0, dx = 0, dy = 0, dz = 0, speed = 0;
  ASSERT_EQ(std::sscanf(last.c_str(), "frame %d: player %d at %d %d %d, heading %d %d %d, speed %d",
                        &frame, &id, &x, &y, &z, &dx, &dy, &dz, &speed),
            9)
      << last;
  EXPECT_LT(dx, -3000) << last;
  EXPECT_EQ(speed, 0) << last;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The location's ships are given commands by script tasks that wait for
// each outcome and write it into commandtrace.txt: a wing escorting the
// player until its timeout (13), a pirate attacking the player, a trader
// flying to the dock's waiting point, docking in its hangar and being
// started again, and a ship warping out through the gate.
TEST_F(ProgramTest, TheLocationsShipsCarryOutTheirCommands) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 160\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("commandtrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  const std::string lines = Joined(trace);
  std::vector<std::pair<std::string, int>> ended;  // command, code
  for (const std::string& line : trace) {
    char name[32] = {};
    int code = 0, frame = 0;
    if (std::sscanf(line.c_str(), "%31s %d at frame %d", name, &code, &frame) == 3)
      ended.emplace_back(name, code);
  }
  auto code = [&](const std::string& name) {
    for (const auto& [n, c] : ended)
      if (n == name) return c;
    return -1;
  };
  EXPECT_EQ(code("warp"), 1) << output;
  EXPECT_EQ(code("escort"), 13) << "the escort ends by its timeout";
  EXPECT_TRUE(code("attack") == 1 || code("attack") == 13) << lines;
  EXPECT_EQ(code("approach"), 1) << lines;
  EXPECT_EQ(code("launch"), 1) << "started from the hangar again";
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

}  // namespace

// A fighter blows up before the location's camera every 0.8
// seconds (the sample's Wreck): the space simulation's explosion sound for
// a small object, 918, plays through the game's sound effects right after
// the kill, and the script's tasks run on without fault.
TEST_F(ProgramTest, AFighterExplodesWithItsSound) {
  copySample({"01.cat", "01.dat", "L", "V", "S", "cut"});
  const auto [status, output] =
      RunToEnd(dir_, {"-noabout", "-window", "-m"},
               script("wait line story wreck sound\nwait frames 5\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // Only the first kill counts: the sample then restores its save, and
  // the kills after the save come again.
  const std::string line = "story wreck sound ";
  const size_t first = output.find(line);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.compare(first + line.size(), 1, "1"), 0) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// Two groups of the sample's gunships fire bolts at each other and one
// shoots a missile (the sample's Fight), with a beam gunship and a ray
// gunship beside them; each kill goes into killtrace.txt with its cause,
// and each hit by another kind of shot than the ship's last with the
// shot's type ("hit B1 by type 1 at frame 31": 3 bolt, 1 beam, 2 ray).
// The launch goes in with the missile's count, 1, and its body, that of
// its type (28) rather than the one every missile is made with (27):
// "launch count 1 body 28 at frame 37".
// The trace holds a block per fight ("fight <n> at frame <f>"); the
// sample's own load takes the fight back to the frame of its save, so a
// frame earlier than the line before starts the block over.
TEST_F(ProgramTest, TheSamplesGunshipsShootEachOtherDown) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story kill\nwait line cause 2\nwait frames 2\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("killtrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  const std::string lines = Joined(trace);
  int fights = 0, kills = 0, launches = 0;
  std::set<int> causes;
  std::set<std::string> killed;  // in this fight
  std::set<int> struckBy;          // the kinds of shot that hit
  int lastFrame = 0;
  for (const std::string& line : trace) {
    int n = 0, frame = 0, cause = 0, hits = 0, type = 0;
    char label[8] = {};
    const size_t at = line.rfind(" at frame ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, " at frame %d", &frame) == 1) {
      if (frame < lastFrame) killed.clear();
      lastFrame = frame;
    }
    int count = 0, body = 0;
    if (std::sscanf(line.c_str(), "hit %7s by type %d at frame %d", label, &type, &frame) == 3) {
      struckBy.insert(type);
    } else if (std::sscanf(line.c_str(), "launch count %d body %d at frame %d", &count, &body,
                           &frame) == 3) {
      ++launches;
      EXPECT_EQ(count, 1) << lines;
      EXPECT_EQ(body, 28) << lines;
    } else if (std::sscanf(line.c_str(), "fight %d at frame %d", &n, &frame) == 2) {
      ++fights;
      killed.clear();
    } else if (std::sscanf(line.c_str(), "kill %7s cause %d after %d hits at frame %d", label,
                           &cause, &hits, &frame) == 4) {
      ++kills;
      causes.insert(cause);
      EXPECT_TRUE(killed.insert(label).second) << "killed twice in one fight:\n" << lines;
      EXPECT_TRUE(cause == 2 || cause == 3 || cause == 5) << lines;
      EXPECT_GE(hits, 1) << "a kill without a hit before it:\n" << lines;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_GE(fights, 1) << lines;
  EXPECT_GE(launches, 1) << "B3 shoots its missile at A3:\n" << lines;
  ASSERT_GE(kills, 1) << lines << output;
  EXPECT_EQ(causes.count(2), 1u) << "ships fall to the bolts:\n" << lines;
  EXPECT_EQ(struckBy.count(3), 1u) << "bolts hit:\n" << lines;
  EXPECT_EQ(struckBy.count(1), 1u) << "A4's beams hit:\n" << lines;
  EXPECT_EQ(struckBy.count(2), 1u) << "B4's rays hit:\n" << lines;
  EXPECT_NE(output.find("story kill "), std::string::npos) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The random numbers of a scripted run start from the script's seed, not
// from the clock: two runs of one script meet the same fight, hit for hit,
// whenever they start.
TEST_F(ProgramTest, TwoRunsOfOneScriptMeetTheSameFight) {
  auto fight = [this] {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    copySample({"01.cat", "01.dat", "L", "V", "cut"});
    const auto [status, output] = play(script("wait line story kill\nwait frames 20\nkey Escape\n"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return read(dir_ + "/killtrace.txt");
  };
  const std::string first = fight();
  sleep(1);  // the clock's seconds, which seeded a run before, move on
  const std::string second = fight();
  EXPECT_NE(first.find("kill "), std::string::npos) << first;
  EXPECT_EQ(first, second);
}

// The dock's doorway opens its two leaves before the dock's traffic lets
// a freighter out: each freighter's task writes, with its launch, where the
// doorway's left leaf stands (x -400 closed, -1250 open; 0 once the dock is
// gone) and how many guide lights stand before the doorway. The first
// launch answers 1, and every freighter leaves through the open doors,
// before the sample's own restore or after it.
TEST_F(ProgramTest, TheDocksDoorsOpenForItsFreighters) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 80\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("hangartrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  const std::string lines = Joined(trace);
  std::vector<std::array<int, 5>> launches;  // ship, frame, answer, leaf x, guide lights
  for (const std::string& line : trace) {
    std::array<int, 5> l{};
    if (std::sscanf(line.c_str(), "launch %d at frame %d: %d, left door leaf at x %d, %d guide lights", &l[0],
                    &l[1], &l[2], &l[3], &l[4]) == 5)
      launches.push_back(l);
  }
  ASSERT_FALSE(launches.empty()) << lines << output;
  EXPECT_EQ(launches[0][2], 1) << lines;
  // Every freighter leaves through the open doors, also after the sample's
  // restore.
  for (const auto& l : launches) EXPECT_TRUE(l[3] == 0 || l[3] == -1250) << lines;
  EXPECT_EQ(launches[0][3], -1250) << "a freighter leaves through the open doors\n" << lines;
  // The dock's traffic puts rows of guide lights before the doorway, two a
  // row and at most eight rows; a launch holds the next one, and the held
  // dock builds its rows from the next frame on.
  int most = 0;
  for (const auto& l : launches) {
    if (l[3] == 0) continue;
    EXPECT_TRUE(l[4] >= 0 && l[4] <= 16 && l[4] % 2 == 0) << lines;
    most = std::max(most, l[4]);
  }
  if (launches.size() >= 2 && launches[1][3] != 0) {
    EXPECT_GE(most, 2) << lines;
  }
}

// The player's cockpit in the location (the sample's Hud): the script locks
// the fighter ahead as the fire target, whose "NotifyTargetLock" goes into
// hudtrace.txt with the target and the player's ship, the HUD asks
// "GetHUDInfo" with the ship's script object (the sample notes the first
// argument beside the object the ship has), and its texts pass
// through the ticker one after another, each holding its task until it
// has scrolled through: at 128 units a second across a strip at least
// 256 units wide, never less than two seconds of the game clock. A key
// before the scene keeps the location from its own save and load, so the
// trace holds this run's cockpit only.
TEST_F(ProgramTest, TheCockpitLocksItsTargetAndHoldsTickerTextsUntilTheyPass) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story target locked\n"
                  "wait frames 250\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string trace = read(dir_ + "/hudtrace.txt");
  int target = 0, ship = 0, frame = -1, passes = 0, ms = -1, searching = -1, searchFrame = -1;
  // The search: the HUD looks for a second before it acquires what lies
  // in view, and locks it a second later; at 20 ms a frame that is 100
  // frames after the search began.
  const size_t search = trace.find("search ");
  ASSERT_NE(search, std::string::npos) << trace << output;
  ASSERT_EQ(std::sscanf(trace.c_str() + search, "search %d at frame %d", &searching, &searchFrame), 2) << trace;
  EXPECT_EQ(searching, 1) << "the cockpit is searching: " << trace;
  const size_t lock = trace.find("NotifyTargetLock ", search);
  ASSERT_NE(lock, std::string::npos) << trace << output;
  ASSERT_EQ(std::sscanf(trace.c_str() + lock, "NotifyTargetLock %d %d at frame %d", &target, &ship, &frame), 3)
      << trace;
  EXPECT_GT(target, 0) << trace;
  EXPECT_GT(ship, 0) << trace;
  EXPECT_NE(target, ship) << trace;
  // The script counts its input calls, not the frames (a frame whose
  // controls send a code counts twice), so only the lower bound holds.
  EXPECT_GE(frame - searchFrame, 100) << trace;
  EXPECT_NE(output.find("story target locked: " + std::to_string(target)), std::string::npos) << output;
  const size_t asked = trace.find("GetHUDInfo ");
  ASSERT_NE(asked, std::string::npos) << trace << output;
  int argument = 0, object = 0;
  ASSERT_EQ(std::sscanf(trace.c_str() + asked, "GetHUDInfo %d for the object %d", &argument, &object), 2)
      << trace;
  EXPECT_NE(object, 0) << trace;
  EXPECT_EQ(argument, object) << "the ship's script object, not its id " << ship << "\n" << trace;
  const size_t ticker = trace.find("ticker ");
  ASSERT_NE(ticker, std::string::npos) << trace << output;
  ASSERT_EQ(std::sscanf(trace.c_str() + ticker, "ticker %d passed after %d ms at frame %d", &passes, &ms, &frame), 3)
      << trace;
  EXPECT_EQ(passes, 1) << trace;
  EXPECT_GE(ms, 2000) << trace;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The dust round the cockpit's view: the sample gives the sector a dust
// scene of its own, whose camera the cockpit sets each frame to the
// sector camera's place within the dust's cube of 131,072 units (each
// coordinate taken modulo 131,072, never negative), so that the dust
// wraps round the view as the ship flies. dusttrace.txt has a line a
// frame; the ship is sped up so the place changes.
TEST_F(ProgramTest, TheDustSceneFollowsTheCockpitsView) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story lamp\nhold A 30\n"
                  "wait frames 40\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::vector<std::string> trace = traceLines("dusttrace.txt");
  ASSERT_FALSE(trace.empty()) << output;
  int placed = 0;
  std::set<int> depths;
  for (const std::string& line : trace) {
    int frame = 0, scene = 0, sectorScene = 0, camera = 0, cockpitCamera = 0;
    int dust[3] = {}, view[3] = {};
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "frame %d: dust scene %d of the sector %d, camera %d of the cockpit %d at {%d,%d,%d}, "
                          "sector camera at {%d,%d,%d}",
                          &frame, &scene, &sectorScene, &camera, &cockpitCamera, &dust[0], &dust[1], &dust[2],
                          &view[0], &view[1], &view[2]),
              11)
        << line;
    EXPECT_GT(scene, 0) << line;
    EXPECT_EQ(sectorScene, scene) << line;
    EXPECT_GT(camera, 0) << line;
    EXPECT_EQ(cockpitCamera, camera) << line;
    if (view[0] == 0 && view[1] == 0 && view[2] == 0) continue;  // before the cockpit's first frame
    ++placed;
    depths.insert(view[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dust[i], view[i] & 0x1FFFF) << "coordinate " << i << ": " << line;
  }
  EXPECT_GT(placed, 20) << Joined(trace);
  EXPECT_GT(depths.size(), 10u) << "the view moved on: " << Joined(trace);
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The views from outside the player's ship (E): the cockpit's external
// camera circles the standing ship at the distance of its camera offset's
// depth (20,000 units), the fly-by camera stands at a point that far out
// and beside the ship (by the ship's radius) while the ship passes, and
// back inside the view is where it was before. The sector camera's place
// comes from dusttrace.txt, the ship's from playertrace.txt, frame by frame.
TEST_F(ProgramTest, TheCockpitsViewGoesOutsideToTheExternalAndFlyByCameras) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story lamp\nwait frames 2\n"
                  "key E\nwait line story player view 2, connect 4\nwait frames 30\n"
                  "key E\nwait line story player view 3, connect 5\nwait frames 30\n"
                  "key E\nwait line story player view 5, connect 4\nwait frames 30\n"
                  "key E\nwait line story player view 1, connect 0\nwait frames 10\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // The four views in the order the key chose them, each from its debug line on.
  std::map<int, std::array<int, 3>> ship, camera;
  for (const std::string& line : traceLines("playertrace.txt")) {
    int frame = 0, id = 0;
    std::array<int, 3> p{};
    if (std::sscanf(line.c_str(), "frame %d: player %d at %d %d %d", &frame, &id, &p[0], &p[1], &p[2]) == 5)
      ship[frame] = p;
  }
  for (const std::string& line : traceLines("dusttrace.txt")) {
    int frame = 0;
    std::array<int, 3> p{};
    const size_t at = line.find("sector camera at ");
    if (at != std::string::npos && std::sscanf(line.c_str(), "frame %d:", &frame) == 1 &&
        std::sscanf(line.c_str() + at, "sector camera at {%d,%d,%d}", &p[0], &p[1], &p[2]) == 3)
      camera[frame] = p;
  }
  ASSERT_FALSE(ship.empty()) << output;
  ASSERT_FALSE(camera.empty()) << output;
  const auto distance = [&](int frame) {
    const std::array<int, 3>& a = ship.at(frame);
    const std::array<int, 3>& b = camera.at(frame);
    return std::hypot(double(a[0] - b[0]), double(a[1] - b[1]), double(a[2] - b[2]));
  };
  // Runs of frames in which the camera stood apart from the ship by more
  // than the inside eye's offset: the three outside views, in order.
  std::vector<std::vector<int>> outside;
  int last = -2;
  std::array<int, 3> before{}, after{};
  bool seenInside = false;
  for (const auto& [frame, p] : camera) {
    if (ship.count(frame) == 0 || (p[0] == 0 && p[1] == 0 && p[2] == 0)) continue;
    if (distance(frame) < 10000) {
      if (outside.empty()) before = p;
      else after = p;
      seenInside = true;
      continue;
    }
    if (frame != last + 1 || outside.empty()) outside.emplace_back();
    outside.back().push_back(frame);
    last = frame;
  }
  ASSERT_TRUE(seenInside) << output;
  ASSERT_EQ(outside.size(), 1u) << output;
  // The three views follow one another without a frame inside: the run
  // splits where the distance changes (the fly-by point lies the ship's
  // radius beside the circle).
  std::vector<std::vector<int>> views(1);
  for (size_t i = 0; i < outside[0].size(); ++i) {
    const int f = outside[0][i];
    if (i > 0 && std::abs(distance(f) - distance(outside[0][i - 1])) > 3) views.emplace_back();
    views.back().push_back(f);
  }
  ASSERT_EQ(views.size(), 3u) << Joined(traceLines("dusttrace.txt"));
  for (const size_t circling : {size_t{0}, size_t{2}}) {
    std::set<std::array<int, 3>> places;
    for (const int f : views[circling]) {
      EXPECT_NEAR(distance(f), 20000.0, 3.0) << "frame " << f;
      places.insert(camera.at(f));
    }
    EXPECT_GT(places.size(), views[circling].size() / 2) << "the external camera circles";
  }
  for (const int f : views[1]) {
    EXPECT_EQ(camera.at(f), camera.at(views[1].front())) << "the fly-by point stands, frame " << f;
    EXPECT_GE(distance(f), 20000.0) << "frame " << f;
    EXPECT_LE(distance(f), 22000.0) << "frame " << f;
  }
  EXPECT_EQ(after, before) << "back inside at the eye";
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The player's guns (the sample's PlayerFire): Space, the fire key, fires
// the main turret of the player's ship and the answer goes into
// firetrace.txt ("player 51 fires at frame 40: 12" once a shot left). From
// the first shot on a gunship behind the player fires back; each hit goes
// into the trace from the ship's script object, and the damage shakes the
// cockpit, which the game tells on stderr while a script plays. A key
// keeps the location from its own save and load, but only the first
// shot and the first hit are read, whichever scene they come from.
// Then left Ctrl, the fire button, is held, and left Alt: each comes to the
// script as a key and as its control's code (512, 513) in every frame, and
// the fire button fires every frame; the location's frames go on one for
// each 20 ms of game time all the same.
TEST_F(ProgramTest, ThePlayersShipFiresWithItsKeyAndShakesWhenHit) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  std::string steps = "wait line story Input\nkey X\nwait line story lamp\nwait frames 3\n";
  for (int i = 0; i < 4; ++i) steps += "key Space\nwait frames 4\n";
  steps += "wait line hit by\nwait frames 2\nhold Left Ctrl 20\nwait frames 22\n"
           "hold Left Alt 20\nwait frames 22\nkey Escape\n";
  const auto [status, output] = play(script(steps));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string trace = read(dir_ + "/firetrace.txt");
  int ship = 0, frame = -1, answer = 0;
  const size_t fired = trace.find(": 12\n");
  ASSERT_NE(fired, std::string::npos) << "a shot left:\n" << trace << output;
  const size_t line = trace.rfind("player ", fired);
  ASSERT_EQ(std::sscanf(trace.c_str() + line, "player %d fires at frame %d: %d", &ship, &frame, &answer), 3)
      << trace;
  EXPECT_GT(ship, 0) << trace;
  const size_t hit = trace.find("player " + std::to_string(ship) + " hit by ");
  ASSERT_NE(hit, std::string::npos) << "the foe hit the player's ship:\n" << trace << output;
  int struck = 0, attacker = 0, hitFrame = -1;
  ASSERT_EQ(std::sscanf(trace.c_str() + hit, "player %d hit by %d at frame %d", &struck, &attacker,
                        &hitFrame),
            3)
      << trace;
  EXPECT_GT(attacker, 0) << trace;
  EXPECT_NE(attacker, ship) << trace;
  const size_t shake = output.find("q7: cockpit of ship " + std::to_string(ship) + " shakes at level ");
  ASSERT_NE(shake, std::string::npos) << output;
  int level = 0;
  ASSERT_EQ(std::sscanf(output.c_str() + shake, "q7: cockpit of ship %*d shakes at level %d", &level), 1);
  EXPECT_GE(level, 5) << output;
  EXPECT_LE(level, 100) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;

  EXPECT_GE(Occurrences(trace, " fires at frame "), 4 + 18) << "the held Ctrl fires:\n" << trace;
  // The player's trace has a line a frame, each at the game time of its
  // frame: none shares its time with another.
  std::map<int, int> linesAt;
  for (const std::string& line : traceLines("playertrace.txt")) {
    const size_t at = line.rfind(", at ");
    int ms = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at, ", at %d ms", &ms) == 1)
      ++linesAt[ms];
  }
  ASSERT_GE(linesAt.size(), 60u) << output;
  std::string twice;
  for (const auto& [ms, n] : linesAt) {
    if (n > 1) twice += " " + std::to_string(ms);
  }
  EXPECT_EQ(twice, "") << "game times (ms) of frames traced twice";
}

// The sample's intro take (cut 2100): its path of body 124 becomes a ship of
// the player's type (the carrier, 7/1, whose cut the player's ship is
// drawn with), and the task waiting in SA_StartTake hears the take's
// end. The sample saves and restores itself mid-run, which builds the
// take again, so only the first line is read.
TEST_F(ProgramTest, TheIntroTakeFliesAShipOfThePlayersType) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story intro take ended\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string trace = read(dir_ + "/taketrace.txt");
  int take = 0, frame = 0, answer = -1, ship = 0, main = -1, sub = -1;
  ASSERT_EQ(std::sscanf(trace.c_str(), "intro take %d ended at frame %d with %d: ship %d of type %d/%d", &take,
                        &frame, &answer, &ship, &main, &sub),
            6)
      << trace << output;
  EXPECT_GT(take, 0) << trace;
  EXPECT_EQ(answer, 1) << "the take ran to its end\n" << trace;
  EXPECT_GT(ship, 0) << trace;
  EXPECT_EQ(main, 7) << trace;
  EXPECT_EQ(sub, 1) << trace;
}

// The sample's tender, a carrier with one external docking slot (body 535
// of its cut, 600 units under its hull): a fighter's model goes onto the
// slot, slot 1 lies past the tender's one slot and is refused (10), and a
// fighter put on slot 0 leaves from it at once (1), standing at the slot.
// The tender is built with the scene, before the sample's save, so the
// first line is this run's.
TEST_F(ProgramTest, TheTendersFighterLeavesFromItsDockingSlot) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story lamp\nwait frames 5\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string trace = read(dir_ + "/slottrace.txt");
  int tender = 0, held = -1, refused = -1, fighter = 0, frame = 0, launched = -1, dx = 1, dy = 0, dz = 1;
  ASSERT_EQ(std::sscanf(trace.c_str(),
                        "tender %d: slot 0 holds a fighter: %d, slot 1: %d; fighter %d leaves slot 0 at "
                        "frame %d: %d, at %d %d %d from the tender",
                        &tender, &held, &refused, &fighter, &frame, &launched, &dx, &dy, &dz),
            9)
      << trace << output;
  EXPECT_EQ(held, 1) << trace;
  EXPECT_EQ(refused, 10) << "a slot index equal to the bay size\n" << trace;
  EXPECT_EQ(launched, 1) << trace;
  EXPECT_NE(fighter, tender) << trace;
  EXPECT_EQ(dx, 0) << trace;
  EXPECT_EQ(dy, -600) << trace;
  EXPECT_EQ(dz, 0) << trace;
}

// The sample's joined pair (ship subtype 7, a cargo platform with a shuttle
// held under it) separates two seconds after the sector is made:
// SA_DecoupleShips with the separation cut 1606, the pair's id as the
// first value and 3,000 as the second. The pair's script object hears
// "CreateDecoupleShip" first for the cut's first path of group 1, the
// shuttle (type word 7 << 16 | 6), with the first-pass flag 1 and no
// answer, then for the other path, the platform (7 << 16 | 5), with 0 and
// the first call's answer (the shuttle's id); both carry the two values and
// the id of a ship just made. The task waiting in the native hears 1 once
// the paths have ended, two seconds (100 frames of 20 ms) later: the
// shuttle stands at its path's end, 900 + 1,600 units under the platform
// and 4,000 ahead along the pair's heading (-x). Let go, it flies on ahead
// at the 3,000 units a second it was told: a second later it is up to
// 3,000 units further, level.
TEST_F(ProgramTest, AJoinedPairSeparatesAndItsShuttleFliesOff) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story decoupled\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("story decoupled 1"), std::string::npos) << output;
  const std::vector<std::string> trace = traceLines("decoupletrace.txt");
  ASSERT_EQ(trace.size(), 4u) << Joined(trace) << output;
  struct Call {
    int first, type, ship, second, pass, answer, frame;
  };
  Call calls[2]{};
  for (int i = 0; i < 2; ++i) {
    Call& c = calls[i];
    ASSERT_EQ(std::sscanf(trace[static_cast<size_t>(i)].c_str(),
                          "CreateDecoupleShip %d %d %d %d %d %d at frame %d", &c.first, &c.type,
                          &c.ship, &c.second, &c.pass, &c.answer, &c.frame),
              7)
        << Joined(trace);
  }
  EXPECT_EQ(calls[0].type, (7 << 16) | 6) << "the shuttle, the first path of group 1";
  EXPECT_EQ(calls[1].type, (7 << 16) | 5) << "then the platform";
  EXPECT_EQ(calls[0].pass, 1);
  EXPECT_EQ(calls[1].pass, 0);
  EXPECT_EQ(calls[0].answer, 0);
  EXPECT_EQ(calls[1].answer, calls[0].ship) << "the second pass hears the first call's answer";
  for (const Call& c : calls) {
    EXPECT_GT(c.first, 0) << "the pair's id";
    EXPECT_EQ(c.first, calls[0].first);
    EXPECT_EQ(c.second, 3000);
    EXPECT_GT(c.ship, 0) << "a ship was made";
    EXPECT_NE(c.ship, c.first) << "a new ship, not the pair";
    EXPECT_EQ(c.frame, calls[0].frame) << "both within the native's call";
  }
  EXPECT_NE(calls[0].ship, calls[1].ship);
  struct Report {
    char what[16];
    int answer, frame, shuttle, dx, dy, dz, platform;
  };
  Report reports[2]{};
  for (int i = 0; i < 2; ++i) {
    Report& r = reports[i];
    ASSERT_EQ(std::sscanf(trace[static_cast<size_t>(i) + 2].c_str(),
                          "%15s %d at frame %d: shuttle %d at %d %d %d from the platform %d", r.what,
                          &r.answer, &r.frame, &r.shuttle, &r.dx, &r.dy, &r.dz, &r.platform),
              8)
        << Joined(trace);
    EXPECT_EQ(r.shuttle, calls[0].ship) << Joined(trace);
    EXPECT_EQ(r.platform, calls[1].ship) << Joined(trace);
    EXPECT_EQ(r.answer, 1) << "the separation ran to its end";
  }
  const Report& apart = reports[0];
  const Report& flown = reports[1];
  EXPECT_STREQ(apart.what, "separated");
  EXPECT_STREQ(flown.what, "flown");
  EXPECT_NEAR(apart.frame - calls[0].frame, 100, 2) << "the paths last 2,000 ms";
  EXPECT_NEAR(apart.dx, -4000, 20) << "4,000 ahead, the pair facing -x\n" << Joined(trace);
  EXPECT_NEAR(apart.dy, -900 - 1600, 4) << Joined(trace);
  EXPECT_NEAR(apart.dz, 0, 2) << Joined(trace);
  const int frames = flown.frame - apart.frame;
  EXPECT_GE(frames, 50) << "a second later";
  EXPECT_LE(frames, 55);
  EXPECT_LT(flown.dx, apart.dx - 2000) << "flown on ahead\n" << Joined(trace);
  EXPECT_GE(flown.dx, apart.dx - 3000 * frames * 20 / 1000 - 60)
      << "at no more than 3,000 units a second\n" << Joined(trace);
  EXPECT_NEAR(flown.dy, apart.dy, 2) << "level";
  EXPECT_NEAR(flown.dz, apart.dz, 2);
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The cockpit's instruments in the location (the sample's Instruments):
// the scanner asks the player's ship's script object for its reach
// ("GetScannerRange") and makes the unknown scout known through the
// scout's own object ("SetKnown" 1); the enemy group's ships near the
// player raise the alert ("NotifyAlert" 1); a raider's hits drain the
// player's weak shield, which each hit notes with what is left, until the
// gauges find it below a tenth ("NotifyShieldLow"). All of it goes into
// instrumenttrace.txt; the first occurrence of each is read (a key keeps
// the location from its own save and load, but the trace is read as if it
// might not have).
TEST_F(ProgramTest, TheCockpitsInstrumentsAskTheScriptsRaiseTheAlertAndWatchTheShieldFall) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut", "tex"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait frames 300\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string trace = read(dir_ + "/instrumenttrace.txt");
  for (const char* line : {"GetScannerRange asked at frame ", "SetKnown 1 at frame ",
                           "NotifyAlert 1 at frame ", "NotifyShieldLow at frame ",
                           "navmap open at frame "})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace << output;
  // The first two hits: the shield falls from its 800 of 2,000.
  int first = -1, second = -1, max = 0, frame = 0;
  const size_t hit = trace.find("hit: ");
  ASSERT_NE(hit, std::string::npos) << trace << output;
  ASSERT_EQ(std::sscanf(trace.c_str() + hit, "hit: shield %d of %d at frame %d", &first, &max, &frame), 3)
      << trace;
  EXPECT_EQ(max, 2000) << trace;
  EXPECT_LT(first, 800) << trace;
  const size_t next = trace.find("hit: ", hit + 1);
  ASSERT_NE(next, std::string::npos) << trace;
  ASSERT_EQ(std::sscanf(trace.c_str() + next, "hit: shield %d of %d", &second, &max), 2) << trace;
  EXPECT_LT(second, first) << trace;
  // The notice comes once the shield is below a tenth of its maximum (a
  // hit's note may be written before the hit's 50 are taken).
  const size_t low = trace.find("NotifyShieldLow");
  ASSERT_NE(low, std::string::npos) << trace;
  const size_t before = trace.rfind("hit: ", low);
  ASSERT_NE(before, std::string::npos) << trace;
  int last = -1;
  ASSERT_EQ(std::sscanf(trace.c_str() + before, "hit: shield %d", &last), 1) << trace;
  EXPECT_LT(last, 200 + 50) << trace;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// With 3D sound on in the settings, the location's camera listens once its
// scene has faded in: the dock and the fighters hum their looping engine
// sound (100) as 3D sounds, which the sample reports after the fade.
TEST_F(ProgramTest, TheLocationFadesInToTheHumOfItsEngines) {
  // Headless runs draw no scene, so nothing listens there.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "S", "cut"});
  writeSettings("Q7Settings 1\n[Software\\RidUzizudiz\\Q7]\nAudioFlags=hex:83,01,00,00\nEnd\n");
  const auto [status, output] =
      RunToEnd(dir_, {"-noabout", "-window", "-m"},
               script("wait line story hum\nwait frames 2\nkey Escape\n", true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string line = "story hum ";
  const size_t first = output.find(line);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.compare(first + line.size(), 1, "1"), 0) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// A key still held when it ends the run is let go: the game waits for the
// keyboard to empty between runs, where no frames pass.
TEST_F(ProgramTest, AKeyHeldPastTheEndOfTheRunDoesNotHoldUpTheGame) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(script("wait line story Input\nhold Escape 100000\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_TRUE(InOrder(output, {"story Input", "debug line 5: story Escape", "menu Input",
                               "exit code 0"}))
      << output;
}

// The sample's recorder keys: R records the flight into flight.rec and
// stops the recording, P replays it in the top right quarter over the live
// view. The file is a whole recording: its header, the frames with the
// scene's objects and camera, and its end.
TEST_F(ProgramTest, TheSampleRecordsItsFlightAndReplaysIt) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(
      script("wait line story lamp\nkey R\nwait line story recording 1\nwait frames 20\nkey R\n"
             "wait line story recording 0\nkey P\nwait line story replay\nwait frames 30\n"
             "key Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("story recording 1"), std::string::npos) << output;
  EXPECT_NE(output.find("story replay 1"), std::string::npos) << output;
  gzFile f = gzopen((dir_ + "/flight.rec").c_str(), "rb");
  ASSERT_NE(f, nullptr) << output;
  std::string stream;
  char buffer[4096];
  for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) stream.append(buffer, static_cast<size_t>(n));
  gzclose(f);
  ASSERT_GE(stream.size(), 16u);
  EXPECT_EQ(stream.substr(0, 4), "RECO");
  EXPECT_EQ(stream.substr(stream.size() - 4), "REND");
  int frames = 0;
  for (size_t at = stream.find("RFRA"); at != std::string::npos; at = stream.find("RFRA", at + 4))
    ++frames;
  EXPECT_GE(frames, 20) << "a frame start for every frame recorded";
  EXPECT_NE(stream.find("RINS"), std::string::npos);
  EXPECT_NE(stream.find("RCAM"), std::string::npos);
}

// What a recording holds of one instance: the last value of each field.
struct RecordedInst {
  std::map<std::string, std::vector<int64_t>> fields;
  std::set<int64_t> lods;  // every level of detail it was drawn at
  int64_t get(const std::string& name, size_t i = 0) const {
    const auto it = fields.find(name);
    return it == fields.end() || it->second.size() <= i ? INT64_MIN : it->second[i];
  }
};

// The instances of a recording by id, from its dump ("RINS id mask
// name=v,w ..."; the name, which may hold blanks, comes last and is left).
std::map<int64_t, RecordedInst> RecordedInstances(const std::string& dump) {
  std::map<int64_t, RecordedInst> out;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RINS ", 0) != 0) continue;
    line = line.substr(0, line.find(" name="));
    std::istringstream words(line);
    std::string tag, mask;
    int64_t id = 0;
    words >> tag >> id >> mask;
    RecordedInst& inst = out[id];
    for (std::string word; words >> word;) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::vector<int64_t> values;
      std::istringstream list(word.substr(eq + 1));
      for (std::string v; std::getline(list, v, ',');) values.push_back(std::stoll(v));
      const std::string name = word.substr(0, eq);
      if (name == "lod" && !values.empty()) inst.lods.insert(values[0]);
      inst.fields[name] = values;
    }
  }
  return out;
}

// The sample's harbour is a station at the game's scale: its type gives
// it body 15, whose radius of 45,000 world units becomes its size. The
// recording R makes shows what the engine drew: the harbour far off at
// its second, coarse level of detail; its eight rim lights and the ship's
// three light dots, within the parent's unit body, the harbour's each a
// quarter of its size; and, while the freighter's launch holds the hangar,
// the harbour's guide lights in rows before its entry point (1.1 radii
// ahead): row r at x = +-(r + 4) x 5,000, y = 0 and z = -49,500 -
// (r x 10,000 + 5,000) (the type's 1.1 is 72,089 / 65,536, so the entry
// point lies 49,499.6 units out, taken either way), sized 1,000 to 4,000.
TEST_F(ProgramTest, TheRecordingHoldsTheHarboursGuideLightsLightDotsAndFarMesh) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(
      script("wait line story lamp\nkey R\nwait line story recording 1\nwait frames 100\nkey R\n"
             "wait line story recording 0\nkey Escape\n",
             true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  std::string dump;
  ASSERT_TRUE(recordingDump(dump)) << output;
  const std::map<int64_t, RecordedInst> insts = RecordedInstances(dump);

  int64_t harbour = 0;
  for (const auto& [id, inst] : insts) {
    if (inst.get("body") == 15) harbour = id;
  }
  ASSERT_NE(harbour, 0) << dump;
  const RecordedInst& h = insts.at(harbour);
  EXPECT_EQ(h.get("size"), 45000) << "the body's radius in world units";
  EXPECT_EQ(h.lods.count(1), 1u) << "drawn far off at its second level of detail";

  int rimLights = 0, shipDots = 0, guideLights = 0;
  std::set<int> rows;
  for (const auto& [id, inst] : insts) {
    const auto parent = insts.find(inst.get("parent"));
    if (parent == insts.end()) continue;
    const int64_t parentBody = parent->second.get("body");
    if (inst.get("body") == 89) {
      EXPECT_NE(inst.get("flags") & 0x40, 0) << "a light dot follows its parent's size";
      for (size_t k = 0; k < 3; ++k)
        EXPECT_LE(std::llabs(inst.get("position", k)), 65536 + 3276) << "within the unit body";
      if (parent->first == harbour) {
        ++rimLights;
        EXPECT_EQ(inst.get("size"), 45000 / 4);
      }
      shipDots += parentBody == 1 ? 1 : 0;
    }
    const int64_t body = inst.get("body");
    if (parent->first == harbour && (body == 30 || body == 214 || body == 265)) {
      ++guideLights;
      const int64_t x = inst.get("position", 0), z = inst.get("position", 2);
      const int row = static_cast<int>(std::llabs(x) / 5000) - 4;
      EXPECT_EQ(std::llabs(x), (row + 4) * 5000) << "x of a guide light";
      EXPECT_EQ(inst.get("position", 1), 0);
      EXPECT_NEAR(z, -49500 - (row * 10000 + 5000), 1) << "z of row " << row;
      EXPECT_GE(inst.get("size"), 1000);
      EXPECT_LE(inst.get("size"), 4000);
      rows.insert(row);
    }
  }
  EXPECT_EQ(rimLights, 8) << dump.substr(0, 4000);
  EXPECT_GE(shipDots, 3) << "the ship's engine dots and position light";
  EXPECT_EQ(guideLights, 2 * static_cast<int>(rows.size())) << "two lights a row";
  EXPECT_EQ(rows.size(), 8u) << "all eight rows, 150 ms apart, long before the recording";
  EXPECT_EQ(*rows.begin(), 0);
}

// While the player's ship flies, contact detection lists in its obstacle
// list what lies ahead within reach (the scene before it is full of ships),
// and the cockpit's view shows the four guide arrows (body 10) toward the
// nearest of them, in the cockpit's scene at depth 1,000: arrow 0 at x =
// -50 turned 0xC000, arrow 1 at x = 50 turned 0x4000, both at y = +-offset;
// arrow 2 at y = -62 turned 0, arrow 3 at y = 62 turned 0x8000, both at x =
// +-offset; the offset grows from 0 to 1,000 with the obstacle's distance
// up to both radii + 20,000 units. Each has instance flag 8 and level of
// detail 1 for a non-enemy, 0 for an enemy, and is drawn at its body's
// radius, 31 units (as large as the off-screen arrows' 156 at depth
// 5,000).
TEST_F(ProgramTest, TheCockpitShowsGuideArrowsWhileTheShipFliesAtObstacles) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] = play(
      script("wait line story Input\nkey X\nwait line story lamp\nhold A 10\nwait frames 20\n"
             "key R\nwait line story recording 1\nwait frames 10\nkey R\n"
             "wait line story recording 0\nkey Escape\n",
             true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  std::string dump;
  ASSERT_TRUE(recordingDump(dump)) << output;
  std::map<int, RecordedInst> arrows;  // by arrow index
  for (const auto& [id, inst] : RecordedInstances(dump)) {
    if (inst.get("body") != 10 || inst.get("position", 2) != 1000) continue;
    const int64_t x = inst.get("position", 0), y = inst.get("position", 1);
    const int index = x == -50 ? 0 : x == 50 ? 1 : y == -62 ? 2 : y == 62 ? 3 : -1;
    ASSERT_NE(index, -1) << "an arrow at " << x << " " << y;
    EXPECT_EQ(arrows.count(index), 0u) << "one arrow " << index;
    arrows[index] = inst;
  }
  ASSERT_EQ(arrows.size(), 4u) << "the four guide arrows were drawn\n" << dump.substr(0, 4000);
  const int64_t offset = std::llabs(arrows[2].get("position", 0));
  EXPECT_GT(offset, 0);
  EXPECT_LE(offset, 1000);
  EXPECT_EQ(arrows[0].get("position", 1), arrows[1].get("position", 1));
  EXPECT_EQ(std::llabs(arrows[0].get("position", 1)), offset);
  EXPECT_EQ(arrows[3].get("position", 0), arrows[2].get("position", 0));
  // The first row of each turn about the view axis: (cos, +-sin, 0).
  const int64_t cosines[4] = {0, 0, 65536, -65536};
  for (const auto& [index, inst] : arrows) {
    EXPECT_EQ(inst.get("scene"), arrows[0].get("scene")) << "all in the cockpit's scene";
    EXPECT_EQ(inst.get("size"), 31) << "arrow " << index;
    EXPECT_NE(inst.get("flags") & 8, 0) << "arrow " << index << ": its level of detail fixed";
    for (const int64_t lod : inst.lods) EXPECT_TRUE(lod == 0 || lod == 1) << "arrow " << index;
    EXPECT_EQ(inst.get("rotation", 0), cosines[index]) << "arrow " << index;
    EXPECT_EQ(std::llabs(inst.get("rotation", 1)), 65536 - std::llabs(cosines[index]))
        << "arrow " << index;
    EXPECT_EQ(inst.get("rotation", 8), 65536) << "arrow " << index << ": turned about z only";
  }
}

// With stencil shadows on in the settings, the station casts its shadow in
// the sun's light onto the asteroid the sample puts behind it: the
// asteroid, just below the station on the screen, is lit without shadows
// and darkened with them.
TEST_F(ProgramTest, TheStationShadowsTheAsteroidBehindIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "loadscr", "tex"});
  auto litPixels = [this](const char* videoFlags) {
    writeSettings(std::string("Q7Settings 1\n[Software\\RidUzizudiz\\Q7]\nVideoD3DFlags=hex:") +
                  videoFlags + "\nEnd\n");
    const Picture shot = LocationShot(dir_, locationShotScript());
    // The asteroid's box, in fractions of the picture.
    int lit = 0;
    for (int y = shot.height * 49 / 100; y < shot.height * 53 / 100; ++y) {
      for (int x = shot.width * 67 / 100; x < shot.width * 71 / 100; ++x) {
        const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
        if (p[0] + p[1] + p[2] > 300) ++lit;
      }
    }
    return lit;
  };
  const int unshadowed = litPixels("5e,ad,93,42");
  const int shadowed = litPixels("5e,af,93,42");  // bit 0x200: stencil shadows
  EXPECT_GT(unshadowed, 300) << "the asteroid in the sun";
  EXPECT_LT(shadowed * 4, unshadowed) << "in the station's shadow: " << shadowed;
}

// A key held down comes again every frame; the sample's keys act on the
// press only, so a press held over several frames starts one recording,
// which the next press ends.
TEST_F(ProgramTest, AHeldRecordKeyStartsOneRecording) {
  copySample({"01.cat", "01.dat", "L", "V", "cut"});
  const auto [status, output] =
      play(script("wait line story lamp\nhold R 8\nwait line story recording 1\nwait frames 15\n"
                  "key R\nwait line story recording 0\nwait frames 5\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  auto count = [&log = output](const std::string& text) { return Occurrences(log, text); };
  EXPECT_EQ(count("story recording 1"), 1) << output;
  EXPECT_EQ(count("story recording 0"), 1) << output;
  EXPECT_EQ(count("debug line 4: story key "), 3) << "R, R and Escape, each counted once\n" << output;
}

// Each toggle and one-shot key of the location held for 200 ms (ten frames
// of 20 ms, long for a press) acts once: the views (C, T, E), the zoom, the overlay,
// the recorder and the replay each change once, a press of Space fires
// one shot, S and K save once and L loads once. The fire button (the left
// mouse button) fires every frame it is held.
TEST_F(ProgramTest, EachKeyHeldFor200MsActsOnce) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  struct Case {
    const char* key;
    const char* acted;    // the debug line of its one act
    const char* undone;   // what a second act would write, or null
    int frames = 10;      // how long it is held
  };
  const Case cases[] = {
      {"C", "story player full screen 1", "story player full screen 0"},
      {"T", "story player view: cockpit 1", "story player view: cockpit 0"},
      {"V", "story player zoom 1", "story player zoom 0"},
      {"E", "story player view 2,", "story player view 3,"},
      {"D", "story overlay 1", "story overlay 0"},
      {"R", "story recording 1", "story recording 0"},
      {"P", "story replay ", nullptr},
      {"S", "story saved", nullptr},
      {"L", "story restored", nullptr},
      {"K", "story saved", nullptr},
      {"Space", "story key", nullptr},
      // Held long (some 350 ms of real time), Space, a bound button too,
      // makes the ship's controls send code 101 as it is let go: no key
      // of the script's, not E.
      {"Space", "story key", nullptr, 200},
  };
  // A key before the 3D scene: the location's own save and load stay out.
  std::string steps = "wait line story Input\nkey X\nwait line story lamp\n";
  for (const Case& c : cases) {
    steps += std::string("hold ") + c.key + " " + std::to_string(c.frames) + "\nwait line " +
             c.acted + "\nwait frames " + std::to_string(c.frames + 5) + "\n";
  }
  steps += "mouse down left\nwait frames 10\nmouse up left\nwait frames 5\nkey Escape\n";
  const auto [status, output] = play(script(steps));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  auto count = [&log = output](const std::string& text) { return Occurrences(log, text); };
  for (const Case& c : cases) {
    if (c.undone != nullptr) {
      EXPECT_EQ(count(c.undone), 0) << c.key << " acted twice\n" << output;
    }
  }
  EXPECT_EQ(count("story player full screen 1"), 1) << output;
  EXPECT_EQ(count("story recording 1"), 1) << output;
  EXPECT_EQ(count("story replay "), 1) << output;
  EXPECT_EQ(count("story saved"), 2) << "S and K\n" << output;
  EXPECT_EQ(count("story restored"), 1) << output;
  EXPECT_EQ(count("story Escape"), 1) << output;
  // Space fired once a press; the held mouse button, later, fired in every
  // one of its frames (a shot leaves, or the guns are still charging: 11).
  // The presses' shots stand apart, the button's follow one another.
  std::vector<int> frames;
  for (const std::string& line : traceLines("firetrace.txt")) {
    int id = 0, frame = 0;
    if (std::sscanf(line.c_str(), "player %d fires at frame %d", &id, &frame) == 2) frames.push_back(frame);
  }
  ASSERT_FALSE(frames.empty()) << output;
  int space = 0, button = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool close = (i > 0 && frames[i] - frames[i - 1] <= 2) ||
                       (i + 1 < frames.size() && frames[i + 1] - frames[i] <= 2);
    (close ? button : space) += 1;
  }
  EXPECT_EQ(space, 2) << Joined(traceLines("firetrace.txt"));
  EXPECT_GE(button, 8) << Joined(traceLines("firetrace.txt"));
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

namespace {

// The space group of a saved game, as savemaker lists it: one line per
// object by id.
std::map<int, std::string> SpaceObjectsOfGame(const std::vector<uint8_t>& bytes) {
  std::map<int, std::string> objects;
  const char tag[] = "SECT";
  auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  if (at == bytes.end()) return objects;
  std::istringstream lines(savemaker::DumpSpaceChunk(
      {bytes.data() + (at - bytes.begin()), static_cast<size_t>(bytes.end() - at)}));
  for (std::string line; std::getline(lines, line);) {
    int id = 0;
    if (std::sscanf(line.c_str(), "SOBJ %d ", &id) == 1) objects[id] = line;
  }
  return objects;
}

// The part word `word` of a listed object ("" when 0).
std::string PartWord(const std::string& line, int word) {
  const size_t part = line.find(" part ");
  if (part == std::string::npos) return "";
  const std::string key = " " + std::to_string(word) + "=";
  const size_t at = line.find(key, line.find(':', part));
  if (at == std::string::npos) return "";
  return line.substr(at + key.size(), line.find(' ', at + key.size()) - at - key.size());
}

}  // namespace

namespace {

// The fixture maker's listing of the game's "INS " chunk, cut into its
// header line and one text per cockpit record ("ICOC" to "/ICO").
struct InsListing {
  std::string header;
  std::vector<std::string> cockpits;
  std::string text;
};
InsListing ListIns(const std::vector<uint8_t>& game) {
  InsListing listing;
  const std::optional<size_t> at = savemaker::FindInsChunk(game);
  if (!at) return listing;
  listing.text = savemaker::DumpInsChunk({game.data() + *at, game.size() - *at});
  std::istringstream lines(listing.text);
  std::string record;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  header", 0) == 0) listing.header = line;
    if (line == "\"ICOC\"") record.clear();
    record += line + "\n";
    if (line == "\"/ICO\"") listing.cockpits.push_back(record);
  }
  return listing;
}

// A listed cockpit record's words but the hit shake's (block offsets 200,
// 204 and 208): a game saved again after a load is saved a frame on, in
// which a shot may have hit the ship.
std::string SteadyWords(const std::string& record) {
  std::string out;
  std::istringstream in(record);
  for (std::string word; in >> word;) {
    if (word.rfind("200:", 0) == 0 || word.rfind("204:", 0) == 0 || word.rfind("208:", 0) == 0)
      continue;
    out += word + " ";
  }
  return out;
}

// What a listed cockpit record links to: its id, scene, camera, ships,
// sector, sector camera, cockpit number and target (block offsets 0-36,
// 164 and 172), its bodies and its lights. A frame leaves them as they
// are, while the ticker, the panels and a hit's shake go on.
std::string CockpitLinks(const std::string& record) {
  std::string out;
  std::istringstream in(record);
  for (std::string word; in >> word;) {
    int offset = 0;
    if (std::sscanf(word.c_str(), "%d:", &offset) == 1 && word.find(':') != std::string::npos &&
        offset > 36 && offset != 164 && offset != 172)
      continue;
    out += word + " ";
  }
  return out;
}

// The game's "q7: cockpit <id> <when>: ..." lines, by cockpit id, the last
// of each.
std::map<int, std::string> CockpitLines(const std::string& output, const std::string& when) {
  std::map<int, std::string> lines;
  const std::string key = "q7: cockpit ";
  for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
    int id = 0;
    char seen[16] = {};
    if (std::sscanf(output.c_str() + at, "q7: cockpit %d %15[a-z]:", &id, seen) != 2 || when != seen)
      continue;
    const size_t end = output.find('\n', at);
    lines[id] = output.substr(at, end - at);
  }
  return lines;
}

}  // namespace

// The sample's location saved mid-fight with S, and that game loaded with
// L by a new process: the universe of the saved game is back under its
// ids (the sector, the gunships of the fight) and the ships that were
// carrying out commands still head for the same targets, as the same
// process saving again right after the load shows.
TEST_F(ProgramTest, ASavedFightComesBackWithItsShipsInANewProcess) {
  Saved first;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story lamp\nwait frames 5\nkey S\nwait line story saved\nkey Escape\n",
                 first, {"01.cat", "01.dat", "L", "V", "S", "cut"}));
  const std::map<int, std::string> saved = SpaceObjectsOfGame(first.game);
  ASSERT_FALSE(saved.empty()) << first.output;

  const auto second =
      play(script("wait line story lamp\nkey L\nwait line story restored\n"
                  "key S\nwait line story saved\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(second.status)) << second.output;
  EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.output;
  EXPECT_TRUE(InOrder(second.output, {"debug line 5: story restored", "debug line 5: story saved"}));
  const std::map<int, std::string> loaded = SpaceObjectsOfGame(readSlot(1));

  int sectors = 0, ships = 0, commanded = 0, kept = 0;
  for (const auto& [id, line] : saved) {
    const auto again = loaded.find(id);
    if (line.find(" main 1 ") != std::string::npos) {
      ++sectors;
      ASSERT_NE(again, loaded.end()) << "the sector " << id << " is back";
      EXPECT_EQ(again->second.substr(0, again->second.find(':')), line.substr(0, line.find(':')));
    }
    if (line.find(" main 7 ") == std::string::npos) continue;
    ++ships;
    const std::string target = PartWord(line, 23);
    if (target.empty()) continue;
    ++commanded;
    if (again != loaded.end() && PartWord(again->second, 23) == target) ++kept;
  }
  EXPECT_GE(sectors, 1);
  EXPECT_GE(ships, 6) << "the fight's gunships at least";
  ASSERT_GE(commanded, 1) << "ships were under command when the game was saved";
  EXPECT_GE(kept, 1) << "and after the load in a new process they still are";
  EXPECT_EQ(second.output.find("script task"), std::string::npos) << second.output;
}

// The cockpit's navigation map: half a second in, the player's cockpit
// closes its welcome message and opens the map in its place, where the radar draws the sector from
// above on the map's page: the scanner's picture with its grid, scaled up,
// with the ships' symbols at its centre. The cockpit is the player's view
// at the top right of the window; its map screen sits at the view's lower
// left, where a message would show only white text on black.
TEST_F(ProgramTest, TheNavigationMapShowsTheRadar) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut", "tex", "loadscr"});
  const auto [status, output] =
      play(script("wait line story navmap open\nwait frames 2\nshot\n"
                  "wait frames 2\nkey Escape\n",
                  true));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const Picture shot = ReadScreenshot(dir_ + "/loadscr");
  ASSERT_GE(shot.width, 100) << output;
  // Inside the map's screen, below the lines a message would fill: the
  // radar's grid, rings and symbols on its dark background, where a
  // message leaves the page black.
  int drawn = 0;
  for (int y = static_cast<int>(shot.height * 0.205); y < static_cast<int>(shot.height * 0.257); ++y) {
    for (int x = static_cast<int>(shot.width * 0.70); x < static_cast<int>(shot.width * 0.75); ++x) {
      const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      drawn += p[0] + p[1] + p[2] >= 60 ? 1 : 0;
    }
  }
  EXPECT_GT(drawn, 20) << "the radar on the map's screen\n" << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
}

// The sample saved mid-fight with the player's cockpit zoomed in (V) and
// its target locked (K, which saves in slot 1 as S does, at once: the
// locked fighter can fall a few frames later), then loaded in a
// fresh process (L): the cockpit comes back with its view, zoom, tracking
// and target, and saved again before the first frame (the sample does so
// with a game saved by K, into slot 2) it writes the same cockpit records
// byte for byte.
// The ticker's task, which waited in INS_CockpitDisplayText when the game
// was saved, goes on after the load.
TEST_F(ProgramTest, ASavedCockpitComesBackWithItsViewZoomAndTarget) {
  Saved first;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story Input\nkey X\nwait frames 40\nkey V\n"
                 "wait line story player zoom 1\nwait line story target locked\n"
                 "wait frames 1\nkey K\nwait line story saved\nkey Escape\n",
                 first));
  const std::map<int, std::string> saved = CockpitLines(first.output, "saved");
  int player = 0;
  for (const auto& [id, line] : saved) {
    if (line.find("tracking 3") != std::string::npos) player = id;
  }
  ASSERT_NE(player, 0) << "the player's cockpit has its target locked:\n" << first.output;
  const std::vector<std::string> trace = traceLines("hudtrace.txt");
  const size_t tickersBefore = static_cast<size_t>(
      std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("ticker", 0) == 0; }));

  const auto second =
      play(script("wait line story Input\nkey L\nwait line story saved\n"
                  "key Escape\n"));
  ASSERT_TRUE(WIFEXITED(second.status)) << second.output;
  ASSERT_EQ(WEXITSTATUS(second.status), 0) << second.output;
  const std::map<int, std::string> loaded = CockpitLines(second.output, "loaded");
  ASSERT_EQ(loaded.count(player), 1u) << second.output;
  const std::string& before = saved.at(player);
  const std::string& after = loaded.at(player);
  int view[2] = {}, zoom[2] = {}, tracking[2] = {}, target[2] = {};
  unsigned flags[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(std::sscanf((i == 0 ? before : after).c_str(),
                          "q7: cockpit %*d %*[a-z]: view %d, zoom %d, zoom flags %u, tracking %d, "
                          "target %d",
                          &view[i], &zoom[i], &flags[i], &tracking[i], &target[i]),
              5)
        << (i == 0 ? before : after);
  }
  EXPECT_EQ(view[1], view[0]);
  EXPECT_EQ(zoom[1], zoom[0]);
  EXPECT_NE(flags[0] & 2u, 0u) << "saved while zoomed in: " << before;
  EXPECT_GT(zoom[0], 65536) << before;
  EXPECT_EQ(flags[1], flags[0]);
  EXPECT_EQ(tracking[1], tracking[0]);
  // The locked fighter may be shot down in the fight before the save.
  EXPECT_EQ(target[1], target[0]) << after;

  // The round trip: every cockpit record of the first game is in the
  // second as it was (but a hit's shake), and the header's values but the
  // font slot (the loading game's own).
  const InsListing one = ListIns(first.game);
  const InsListing two = ListIns(readSlot(2));
  ASSERT_FALSE(one.cockpits.empty()) << one.text;
  EXPECT_EQ(one.text.find("error"), std::string::npos) << one.text;
  EXPECT_EQ(two.text.find("error"), std::string::npos) << two.text;
  for (const std::string& record : one.cockpits) {
    const std::string want = SteadyWords(record);
    EXPECT_TRUE(std::any_of(two.cockpits.begin(), two.cockpits.end(),
                            [&](const std::string& r) { return SteadyWords(r) == want; }))
        << "record of the first game:\n" << record << "second game:\n" << two.text;
  }
  int h1[10] = {}, h2[10] = {};
  const char* format = "  header %d %d %d %d %d %d %d %d %d %d";
  ASSERT_EQ(std::sscanf(one.header.c_str(), format, &h1[0], &h1[1], &h1[2], &h1[3], &h1[4], &h1[5],
                        &h1[6], &h1[7], &h1[8], &h1[9]), 10) << one.text;
  ASSERT_EQ(std::sscanf(two.header.c_str(), format, &h2[0], &h2[1], &h2[2], &h2[3], &h2[4], &h2[5],
                        &h2[6], &h2[7], &h2[8], &h2[9]), 10) << two.text;
  for (int i : {0, 1, 2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(h2[i], h1[i]) << "header word " << i;

  // The ticker's task was released by the load and wrote its line.
  const std::vector<std::string> after2 = traceLines("hudtrace.txt");
  const size_t tickersAfter = static_cast<size_t>(
      std::count_if(after2.begin(), after2.end(), [](const std::string& l) { return l.rfind("ticker", 0) == 0; }));
  EXPECT_GT(tickersAfter, tickersBefore) << Joined(after2) << second.output;
  EXPECT_EQ(second.output.find("script task"), std::string::npos) << second.output;
}

// A game whose cockpit chunk is broken ends the game with code 29 (the
// message of a corrupt game) when it is loaded, and the file stays as it
// was.
TEST_F(ProgramTest, ABrokenCockpitChunkEndsTheLoadWithCode29) {
  Saved saved;
  ASSERT_NO_FATAL_FAILURE(saveSample(kSaveInTheLocation, saved));
  const std::vector<uint8_t>& game = saved.game;
  const std::optional<size_t> at = savemaker::FindInsChunk(game);
  ASSERT_TRUE(at.has_value()) << saved.output;
  const std::span<const uint8_t> chunk(game.data() + *at, game.size() - 4 - *at);
  for (const char* name : {"ins-header-41", "ins-lights-17", "ins-bodies-huge", "ins-duplicate-ids",
                           "ins-truncated"}) {
    const std::optional<std::vector<uint8_t>> bad = savemaker::CorruptInsChunk(name, chunk);
    ASSERT_TRUE(bad.has_value()) << name;
    std::vector<uint8_t> broken(game.begin(), game.begin() + static_cast<ptrdiff_t>(*at));
    broken.insert(broken.end(), bad->begin(), bad->end());
    broken.insert(broken.end(), game.end() - 4, game.end());
    ASSERT_TRUE(savemaker::WriteSavedGameFile(dir_ + "/Q01.sav", broken)) << name;
    const std::string file = read(dir_ + "/Q01.sav");
    const auto loaded = loadSlotOne();
    ASSERT_TRUE(WIFEXITED(loaded.status)) << name << loaded.output;
    EXPECT_NE(loaded.output.find("q7: exit code 29"), std::string::npos) << name << loaded.output;
    EXPECT_NE(loaded.output.find("INS  refused"), std::string::npos) << name << loaded.output;
    EXPECT_EQ(read(dir_ + "/Q01.sav"), file) << name;
  }
}

// The "B3D " chunk's header word 8 holds 0 as the stored layout has it:
// the sample's own game writes 0 there, and a game holding 1 there (as
// earlier builds of the game wrote it) loads all the same and is saved
// again with 0.
TEST_F(ProgramTest, TheThreeDHeaderWordEightIsWrittenZeroAndNeverRefused) {
  Saved saved;
  ASSERT_NO_FATAL_FAILURE(saveSample(kSaveInTheLocation, saved));
  auto wordEight = [](const std::vector<uint8_t>& game) -> std::optional<size_t> {
    const char tag[] = "B3D ";
    const auto at = std::search(game.begin(), game.end(), tag, tag + 4);
    // The header follows the tag.
    const size_t word = static_cast<size_t>(at - game.begin()) + 4 + 8 * 4;
    if (at == game.end() || word + 4 > game.size()) return std::nullopt;
    return word;
  };
  std::vector<uint8_t> game = saved.game;
  const std::optional<size_t> word = wordEight(game);
  ASSERT_TRUE(word.has_value()) << saved.output;
  EXPECT_EQ(WordAt(game, *word), 0) << "the stored layout's 0";
  savemaker::PutWord(game, *word, 1);
  ASSERT_TRUE(savemaker::WriteSavedGameFile(dir_ + "/Q01.sav", game));
  const auto loaded = play(script(LoadThenSave(1)));
  ASSERT_TRUE(WIFEXITED(loaded.status)) << loaded.output;
  EXPECT_EQ(loaded.output.find("exit code 29"), std::string::npos) << loaded.output;
  EXPECT_TRUE(InOrder(loaded.output, {"story restored", "story saved"})) << loaded.output;
  const std::vector<uint8_t> again = readSlot(1);
  const std::optional<size_t> wordAgain = wordEight(again);
  ASSERT_TRUE(wordAgain.has_value()) << loaded.output;
  EXPECT_EQ(WordAt(again, *wordAgain), 0);
}

namespace {

// A chunk of a saved game from its tag to its end tag, empty when missing.
std::vector<uint8_t> ChunkBytes(const std::vector<uint8_t>& game, const char* tag, const char* end) {
  const auto from = std::search(game.begin(), game.end(), tag, tag + 4);
  const auto to = std::search(from, game.end(), end, end + 4);
  if (from == game.end() || to == game.end()) return {};
  return {from, to + 4};
}

// The ids of the scenes in a game's "B3D " chunk, as the fixture maker
// lists them.
std::set<int> SceneIds(const std::vector<uint8_t>& game) {
  std::set<int> ids;
  const std::vector<uint8_t> chunk = ChunkBytes(game, "B3D ", "/B3D");
  std::istringstream lines(savemaker::DumpB3DChunk(chunk));
  for (std::string line; std::getline(lines, line);) {
    int id = 0;
    if (std::sscanf(line.c_str(), "  scene 0:%d", &id) == 1) ids.insert(id);
  }
  return ids;
}

// "main 7 sub 0 name "..."" of a listed space object: what it is.
std::string SpaceKind(const std::string& line) {
  const size_t main = line.find(" main ");
  const size_t colon = line.find(':', main);
  const size_t name = line.find(" name \"");
  std::string kind = line.substr(main, colon - main);
  if (name != std::string::npos) kind += line.substr(name, line.find('"', name + 7) + 1 - name);
  return kind;
}

int SpaceMainType(const std::string& line) {
  int id = 0, main = -1;
  std::sscanf(line.c_str(), "SOBJ %d main %d", &id, &main);
  return main;
}

}  // namespace

namespace {

// The galaxy map's instances in a game's "B3D " chunk, by body: the objects
// that run on a path of the map cut (cut id 749 at record offset 416; the
// body at 216), and the number of top-level instances of the scene they
// are in.
struct MapListing {
  std::map<int, int> bodies;
  int sceneInstances = -1;
};
MapListing MapOfGame(const std::vector<uint8_t>& game) {
  MapListing map;
  std::istringstream lines(savemaker::DumpB3DChunk(ChunkBytes(game, "B3D ", "/B3D")));
  std::map<int, int> sceneCounts;
  int mapScene = 0;
  for (std::string line; std::getline(lines, line);) {
    int id = 0, count = 0;
    if (std::sscanf(line.c_str(), "  scene 0:%d 4:%d", &id, &count) == 2) sceneCounts[id] = count;
    if (line.find("object ") == std::string::npos || line.find(" 416:749") == std::string::npos)
      continue;
    int body = 0, scene = 0;
    const size_t b = line.find(" 216:"), sc = line.find(" 16:");
    if (b != std::string::npos) body = std::atoi(line.c_str() + b + 5);
    if (sc != std::string::npos) scene = std::atoi(line.c_str() + sc + 4);
    ++map.bodies[body];
    mapScene = scene;
  }
  if (sceneCounts.count(mapScene) != 0) map.sceneInstances = sceneCounts[mapScene];
  return map;
}

}  // namespace

// The sample's galaxy map saved with the location (S), and that game
// loaded three times in a row in a new process (L) and saved again: each
// load gives the map back the instances the game restored instead of
// building a second map beside them, so the last game holds one map as
// the first did: a label on each of the two sectors (body 270), a bar on
// each gate's way (551) and a name plate under each label, in the rows of
// the sector left of the target (966) and of the target (967); the map's
// scene holds no more than before.
TEST_F(ProgramTest, LoadingAGameThreeTimesLeavesOneGalaxyMap) {
  Saved first;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story lamp\nkey X\nwait line story galaxy map open\n"
                 "wait frames 2\nkey S\nwait line story saved\nkey Escape\n",
                 first));
  const MapListing saved = MapOfGame(first.game);

  const auto second = play(script(LoadThenSave(3)));
  ASSERT_TRUE(WIFEXITED(second.status)) << second.output;
  ASSERT_EQ(WEXITSTATUS(second.status), 0) << second.output;
  // Each load reports every cockpit it read back.
  const std::map<int, std::string> cockpits = CockpitLines(second.output, "loaded");
  ASSERT_FALSE(cockpits.empty()) << second.output;
  const std::string load = "q7: cockpit " + std::to_string(cockpits.begin()->first) + " loaded:";
  size_t loads = 0;
  for (size_t at = second.output.find(load); at != std::string::npos;
       at = second.output.find(load, at + 1))
    ++loads;
  EXPECT_EQ(loads, 3u) << second.output;
  const MapListing again = MapOfGame(readSlot(1));

  const std::map<int, int> oneMap{{270, 2}, {551, 2}, {966, 1}, {967, 1}};
  EXPECT_EQ(saved.bodies, oneMap);
  EXPECT_EQ(again.bodies, oneMap) << "after three loads";
  EXPECT_GE(saved.sceneInstances, 6);
  EXPECT_EQ(again.sceneInstances, saved.sceneInstances);
  EXPECT_EQ(second.output.find("script task"), std::string::npos) << second.output;
}

namespace {

// What a saved game holds, by kind rather than by id: the 3D instances by
// record kind, scene, body and name (cameras and lights too, and the
// instances hanging below others), the space objects by main type,
// subtype and name, and the cockpits' bodies and lights.
std::map<std::string, int> KindsOfGame(const std::vector<uint8_t>& game) {
  std::map<std::string, int> kinds;
  auto field = [](const std::string& line, const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key));
  };
  std::istringstream b3d(savemaker::DumpB3DChunk(ChunkBytes(game, "B3D ", "/B3D")));
  std::string last;
  auto flush = [&] {
    if (!last.empty()) ++kinds[last];
    last.clear();
  };
  for (std::string line; std::getline(b3d, line);) {
    const std::string item = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (item.rfind("name ", 0) == 0 && !last.empty()) {
      last += " " + item;
      flush();
      continue;
    }
    flush();
    for (const char* kind : {"object ", "camera ", "light "}) {
      if (item.rfind(kind, 0) != 0) continue;
      last = std::string(kind) + "scene " + std::to_string(field(item, " 16:")) + " body " +
             std::to_string(field(item, " 216:"));
    }
  }
  flush();
  const char tag[] = "SECT";
  const auto at = std::search(game.begin(), game.end(), tag, tag + 4);
  if (at != game.end()) {
    std::istringstream space(savemaker::DumpSpaceChunk(
        {game.data() + (at - game.begin()), static_cast<size_t>(game.end() - at)}));
    for (std::string line; std::getline(space, line);)
      if (line.rfind("SOBJ ", 0) == 0) ++kinds["space" + SpaceKind(line)];
  }
  std::istringstream ins(ListIns(game).text);
  for (std::string line; std::getline(ins, line);) {
    if (line.rfind("    body ", 0) == 0) ++kinds["cockpit body"];
    if (line.rfind("    lights ", 0) == 0) {
      std::istringstream ids(line.substr(11));
      for (int id = 0; ids >> id;) ++kinds["cockpit light"];
    }
  }
  return kinds;
}

// The entries of `b` that differ from `a`'s, for a failure message.
std::string KindsChanged(const std::map<std::string, int>& a, const std::map<std::string, int>& b) {
  std::string changed;
  std::set<std::string> keys;
  for (const auto& [key, n] : a) keys.insert(key);
  for (const auto& [key, n] : b) keys.insert(key);
  for (const std::string& key : keys) {
    const int x = a.count(key) != 0 ? a.at(key) : 0;
    const int y = b.count(key) != 0 ? b.at(key) : 0;
    if (x != y) changed += key + ": " + std::to_string(x) + " -> " + std::to_string(y) + "\n";
  }
  return changed;
}

}  // namespace

// A game saved in the middle of the location's fights (K: a game whose
// load writes itself again into slot 2 at the end of its first frame) and
// loaded in the same run. The second game holds every space object of the
// first under the same id and kind: only shots may end within that one
// frame. In particular the first holds no object already dead when it was
// written (the pieces of an explosion end with the effects a save frees;
// a ship blown up that frame), which its load would drop at once.
TEST_F(ProgramTest, ALoadKeepsEveryObjectItsSaveWrote) {
  Saved run;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story lamp\nkey X\nwait frames 50\nkey K\n"
                 "wait line story saved\nwait frames 2\nkey L\n"
                 "wait line story saved\nkey Escape\n",
                 run));
  const std::map<int, std::string> saved = SpaceObjectsOfGame(run.game);
  const std::map<int, std::string> again = SpaceObjectsOfGame(readSlot(2));
  ASSERT_FALSE(saved.empty());
  ASSERT_FALSE(again.empty()) << run.output;
  constexpr uint32_t kDead = 0x8000000;
  for (const auto& [id, line] : saved) {
    const size_t flags = line.find(" 12=");
    ASSERT_NE(flags, std::string::npos) << line;
    EXPECT_EQ(static_cast<uint32_t>(std::atoll(line.c_str() + flags + 4)) & kDead, 0u)
        << "written dead: " << line;
    if (SpaceMainType(line) == 0) continue;
    const auto it = again.find(id);
    ASSERT_NE(it, again.end()) << "lost by the load: " << line;
    EXPECT_EQ(SpaceKind(it->second), SpaceKind(line)) << id;
  }
}

// One saved game loaded once and, in another run, three times in a row,
// each run saving right after its last load. Every engine that rebuilds
// what it shows (the galaxy map, the cockpits' panels, radar, scanner and
// texts, the dock's guide lights, the ships' engine jets and cut parts)
// takes back what the game restored instead of making it again beside it:
// both games hold the same instances, objects and cockpit parts, kind by
// kind.
TEST_F(ProgramTest, LoadingAGameAgainAndAgainLeavesOneOfEverything) {
  Saved first;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story lamp\nkey X\nwait frames 50\nkey S\n"
                 "wait line story saved\nkey Escape\n",
                 first));
  std::filesystem::copy_file(dir_ + "/Q01.sav", dir_ + "/first.sav");

  auto loadTimes = [&](int times) {
    std::filesystem::copy_file(dir_ + "/first.sav", dir_ + "/Q01.sav",
                               std::filesystem::copy_options::overwrite_existing);
    const auto run = play(script(LoadThenSave(times)));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_EQ(run.output.find("script task"), std::string::npos) << run.output;
    return KindsOfGame(readSlot(1));
  };
  const std::map<std::string, int> once = loadTimes(1);
  const std::map<std::string, int> thrice = loadTimes(3);
  ASSERT_GT(once.size(), 20u);
  EXPECT_GT(once.count("cockpit body"), 0u);
  EXPECT_EQ(thrice, once) << KindsChanged(once, thrice);
}

// A game saved with K a few frames into the location, while most of the
// ships' commands still wait for their outcome, is loaded in a new process,
// which writes it again at the end of its first frame. The loaded game goes
// on with the universe it saved, held once: the same scenes, the same
// lasting space objects under the same ids and nothing lasting besides, the
// galaxy byte for byte and the cockpits with what they link to (the
// sector's objects have moved on by that frame, and so may the cockpits'
// panels). The command tasks that were waiting end after the
// load, each once and as in a run never saved, within six seconds of the
// game clock.
TEST_F(ProgramTest, ALoadedGameGoesOnWithTheUniverseItSaved) {
  Saved first;
  ASSERT_NO_FATAL_FAILURE(
      saveSample("wait line story Input\nkey X\nwait line story lamp\n"
                 "wait frames 3\nkey K\nwait line story saved\nkey Escape\n",
                 first));
  const std::string before = Joined(traceLines("commandtrace.txt"));
  ASSERT_EQ(before.find("escort"), std::string::npos) << "the escort waits at the save:\n"
                                                      << before;

  const auto second =
      play(script("wait line story Input\nkey L\nwait line story saved\n"
                  "wait frames 300\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(second.status)) << second.output;
  ASSERT_EQ(WEXITSTATUS(second.status), 0) << second.output;
  EXPECT_EQ(second.output.find("script task"), std::string::npos) << second.output;
  const std::vector<uint8_t>& saved = first.game;
  const std::vector<uint8_t> again = readSlot(2);
  ASSERT_FALSE(again.empty()) << second.output;

  const std::set<int> scenes = SceneIds(saved);
  EXPECT_FALSE(scenes.empty());
  EXPECT_EQ(SceneIds(again), scenes);
  // Fragments (main type 0), ships (7) and shots (27) come and go within
  // a frame of a fight; everything else lasts.
  const std::map<int, std::string> objects = SpaceObjectsOfGame(saved);
  const std::map<int, std::string> objectsAgain = SpaceObjectsOfGame(again);
  ASSERT_FALSE(objects.empty());
  auto lasting = [](const std::string& line) {
    const int main = SpaceMainType(line);
    return main != 0 && main != 7 && main != 27;
  };
  for (const auto& [id, line] : objects) {
    if (!lasting(line)) continue;
    const auto it = objectsAgain.find(id);
    ASSERT_NE(it, objectsAgain.end()) << "kept: " << line;
    EXPECT_EQ(SpaceKind(it->second), SpaceKind(line)) << id;
  }
  for (const auto& [id, line] : objectsAgain) {
    if (lasting(line)) {
      EXPECT_EQ(objects.count(id), 1u) << "made again: " << line;
    }
  }
  const std::vector<uint8_t> galaxy = ChunkBytes(saved, "GALA", "/GAL");
  EXPECT_FALSE(galaxy.empty());
  EXPECT_TRUE(ChunkBytes(again, "GALA", "/GAL") == galaxy);
  const InsListing cockpits = ListIns(saved);
  const InsListing cockpitsAgain = ListIns(again);
  ASSERT_FALSE(cockpits.cockpits.empty()) << cockpits.text;
  ASSERT_EQ(cockpitsAgain.cockpits.size(), cockpits.cockpits.size()) << cockpitsAgain.text;
  for (size_t i = 0; i < cockpits.cockpits.size(); ++i)
    EXPECT_EQ(CockpitLinks(cockpitsAgain.cockpits[i]), CockpitLinks(cockpits.cockpits[i]));

  // Every command ends once, with the outcome of an unsaved run.
  std::map<std::string, std::vector<int>> ended;
  for (const std::string& line : traceLines("commandtrace.txt")) {
    char name[32] = {};
    int code = 0, frame = 0;
    if (std::sscanf(line.c_str(), "%31s %d at frame %d", name, &code, &frame) == 3)
      ended[name].push_back(code);
  }
  const std::string lines = Joined(traceLines("commandtrace.txt"));
  EXPECT_EQ(ended["approach"], std::vector<int>{1}) << lines;
  EXPECT_EQ(ended["launch"], std::vector<int>{1}) << lines;
  EXPECT_EQ(ended["warp"], std::vector<int>{1}) << lines;
  EXPECT_EQ(ended["escort"], std::vector<int>{13}) << lines;
  ASSERT_EQ(ended["attack"].size(), 1u) << lines;
  EXPECT_TRUE(ended["attack"][0] == 1 || ended["attack"][0] == 13) << lines;
}

// A game the sample saved, bent at one link the way a broken or hostile
// file can be bent (each record's words still valid on their own): a
// record named by two owners, or lying inside what another owner frees.
// The load refuses the whole game with code 29 and the fault, the file
// stays as it was, and the program ends cleanly.
TEST_F(ProgramTest, AGameWhoseRecordsHaveTwoOwnersIsRefusedWhole) {
  Saved saved;
  ASSERT_NO_FATAL_FAILURE(saveSample(kSaveInTheLocation, saved));
  const std::vector<uint8_t>& game = saved.game;
  const savemaker::LinkMap links = savemaker::MapLinks(game);
  auto valueOf = [&](const std::string& role, int32_t record, int32_t main = -1) -> int32_t {
    for (const savemaker::LinkWord& w : links.of(role, main))
      if (w.record == record) return WordAt(game, w.offset);
    return 0;
  };
  auto first = [&](const std::string& role, int32_t main = -1) {
    const std::vector<savemaker::LinkWord> words = links.of(role, main);
    return words.empty() ? std::optional<savemaker::LinkWord>() : words.front();
  };
  // The dock's instance and a record of its tree (its doorway, a part).
  const auto dock = first("sobj instance", 5);
  ASSERT_TRUE(dock.has_value());
  const int32_t dockInst = WordAt(game, dock->offset);
  int32_t inDock = 0;
  for (const savemaker::LinkWord& w : links.of("b3d parent"))
    if (WordAt(game, w.offset) == dockInst) inDock = w.record;
  ASSERT_NE(inDock, 0) << "the dock's instance has parts";
  const int32_t player = WordAt(game, first("sect player")->offset);
  const int32_t playerInst = valueOf("sobj instance", player);
  ASSERT_NE(playerInst, 0);
  const auto sectorScene = first("part", 1);
  ASSERT_TRUE(sectorScene.has_value());
  // A cockpit placing the sector's camera: the player's.
  std::optional<savemaker::LinkWord> sectorCamera;
  for (const savemaker::LinkWord& w : links.of("icoc sector camera"))
    if (!sectorCamera && WordAt(game, w.offset) != 0) sectorCamera = w;
  ASSERT_TRUE(sectorCamera.has_value()) << "the game has a cockpit with a sector camera";
  auto ofCockpit = [&](const std::string& role) {
    for (const savemaker::LinkWord& w : links.of(role))
      if (w.record == sectorCamera->record) return std::optional<savemaker::LinkWord>(w);
    return std::optional<savemaker::LinkWord>();
  };
  const auto cockpitScene = ofCockpit("icoc scene");
  const auto cockpitCamera = ofCockpit("icoc camera");
  const auto grid = ofCockpit("icoc slot");
  ASSERT_TRUE(cockpitScene && cockpitCamera && grid);

  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"a ship's instance set to a part of the dock's", first("sobj instance", 7)->offset, inDock,
       "lies inside"},
      {"a second instance, riding no carrier, set to a part of the dock's",
       first("sobj second instance", 7)->offset, inDock, "lies inside"},
      {"the cockpit's grid showing the player ship's instance", grid->offset, playerInst,
       "belongs to"},
      {"the cockpit's scene set to the sector's", cockpitScene->offset,
       WordAt(game, sectorScene->offset), "belongs to cockpit"},
      {"the cockpit's camera set to the sector's camera", cockpitCamera->offset,
       WordAt(game, sectorCamera->offset), "lies in scene"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bent = game;
    savemaker::PutWord(bent, c.offset, c.value);
    ASSERT_TRUE(savemaker::WriteSavedGameFile(dir_ + "/Q01.sav", bent)) << c.what;
    const std::string file = read(dir_ + "/Q01.sav");
    const auto loaded = loadSlotOne();
    ASSERT_TRUE(WIFEXITED(loaded.status)) << c.what << loaded.output;
    EXPECT_EQ(WEXITSTATUS(loaded.status), 0) << c.what << loaded.output;
    EXPECT_NE(loaded.output.find("q7: exit code 29"), std::string::npos) << c.what << loaded.output;
    EXPECT_NE(loaded.output.find("records without one owner"), std::string::npos)
        << c.what << loaded.output;
    EXPECT_NE(loaded.output.find(c.fault), std::string::npos) << c.what << loaded.output;
    EXPECT_EQ(loaded.output.find("story restored"), std::string::npos) << c.what;
    EXPECT_EQ(loaded.output.find("Sanitizer"), std::string::npos) << c.what << loaded.output;
    EXPECT_EQ(read(dir_ + "/Q01.sav"), file) << c.what;
  }
}

// A game saved while the sample replays its recorded flight in the top
// right quarter keeps nothing of the replay: it holds the scenes the
// location held just before the replay began, loads into the live
// location and saves the same scenes again.
TEST_F(ProgramTest, AGameSavedDuringAReplayLoadsIntoALiveScene) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  const StartOptions steps = script(
      "wait line story lamp\nkey R\nwait line story recording 1\nwait frames 20\nkey R\n"
      "wait line story recording 0\nkey S\nwait line story saved\nwait frames 30\nkey P\n"
      "wait line story replay\nwait frames 2\nkey S\nwait line story saved\nwait frames 2\n"
      "key Escape\n");
  Child child = Start(dir_, {"-noabout", "-window", "-s", "-m"}, steps);
  ASSERT_GT(child.pid, 0);
  std::string output;
  ASSERT_TRUE(WaitForLine(child, "story saved", output)) << output;
  // Before the replay: the location's own scenes.
  std::filesystem::copy_file(dir_ + "/Q01.sav", dir_ + "/before.sav");
  const int status = Finish(child, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  ASSERT_NE(output.find("story replay 1"), std::string::npos) << "the replay ran\n" << output;
  const std::set<int> before = SceneIds(ReadSavedGame(dir_ + "/before.sav"));
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(SceneIds(readSlot(1)), before) << "no scene of the replay";

  const auto loaded =
      play(script("wait line story Input\nkey L\nwait line story restored\n"
                  "wait frames 5\nkey S\nwait line story saved\nkey Escape\n"));
  ASSERT_TRUE(WIFEXITED(loaded.status)) << loaded.output;
  EXPECT_EQ(loaded.output.find("exit code 29"), std::string::npos) << loaded.output;
  EXPECT_TRUE(InOrder(loaded.output, {"story restored", "story saved"})) << loaded.output;
  EXPECT_EQ(SceneIds(readSlot(1)), before);
}

// The galaxy map's name plates show the sector names of text page 7. A
// saved game keeps no text pages, and the map made before the save is not
// made again after it, so the game loads the page again when it is
// restored: after S and then L the plate of sector (0, 0) reads its name.
TEST_F(ProgramTest, TheMapsNamePlatesReadTheSectorNamesAfterALoad) {
  copySample({"01.cat", "01.dat", "L", "V", "F", "cut"});
  const auto [status, output] =
      play(script("wait line story Input\nkey X\nwait line story galaxy map open\nkey S\n"
                  "wait line story saved\nkey L\nwait line story restored\nwait frames 2\n"
                  "key Escape\n"));
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_TRUE(InOrder(output, {"story galaxy map open", "story saved",
                               "story plate \"HARBOUR\"", "story restored"}))
      << output;
  EXPECT_EQ(output.find("TextIDNotFound"), std::string::npos) << output;
}

// Left of the ship, above the sign, the location shows a light whose face
// is texture animation 24 (texture 139, green, and 140, magenta, 250 ms
// each) and, at its left, a screen that movie 2 is drawn into (texture
// animations 16 and 17 on page 90, given again every few seconds). Ten
// pictures 100 ms of game time apart see both faces of the light, and the
// movie's bright quadrants on the screen; without the movie file the
// screen stays black.
TEST_F(ProgramTest, TheLocationShowsABlinkingLightAndAMovieScreen) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  struct Box {
    int left, top, right, bottom;  // percent of the picture
  };
  const Box light{13, 41, 17, 46}, screen{3, 39, 9, 47};
  // The share of the box's pixels that `match` takes.
  auto share = [](const Picture& p, const Box& b, auto match) {
    int hits = 0, all = 0;
    for (int y = p.height * b.top / 100; y < p.height * b.bottom / 100; ++y) {
      for (int x = p.width * b.left / 100; x < p.width * b.right / 100; ++x) {
        const uint8_t* c = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        hits += match(c[0], c[1], c[2]) ? 1 : 0;
        ++all;
      }
    }
    return all == 0 ? 0.0 : double(hits) / all;
  };
  constexpr int kShots = 10;
  auto shots = [&](std::initializer_list<const char*> sample) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    copySample(sample);
    std::string steps = "wait line story Init\nwait frames 300\n";
    for (int i = 0; i < kShots; ++i) steps += "shot\nwait frames 5\n";
    const auto [status, output] =
        RunToEnd(dir_, {"-noabout", "-window", "-s", "-m"}, script(steps + "key Escape\n", true));
    EXPECT_TRUE(WIFEXITED(status)) << output;
    std::vector<Picture> pictures;
    for (int i = 1; i <= kShots; ++i) {
      pictures.push_back(ReadJpeg(dir_ + "/loadscr/q7screen" + std::to_string(i) + ".jpg"));
      EXPECT_GE(pictures.back().width, 100) << "picture " << i << "\n" << output;
    }
    return pictures;
  };
  // The movie's quadrants (its darkest is grey 0x404040) against the
  // black page and the dark blue sky.
  auto lit = [](int r, int g, int b) { return r + g + b > 150; };

  const std::vector<Picture> played = shots({"01.cat", "01.dat", "L", "V", "cut", "loadscr", "tex", "mov"});
  int green = 0, magenta = 0, movie = 0;
  for (const Picture& p : played) {
    green += share(p, light, [](int r, int g, int b) { return g > 150 && r < 120 && b < 120; }) > 0.6;
    magenta += share(p, light, [](int r, int g, int b) { return r > 150 && b > 150 && g < 120; }) > 0.6;
    movie += share(p, screen, lit) > 0.7;
  }
  EXPECT_GE(green, 1) << "texture 139";
  EXPECT_GE(magenta, 1) << "texture 140";
  EXPECT_GE(green + magenta, kShots - 2) << "one face or the other (a ship may pass before it)";
  EXPECT_GE(movie, kShots - 2) << "the movie's frames on the screen";

  const std::vector<Picture> still = shots({"01.cat", "01.dat", "L", "V", "cut", "loadscr", "tex"});
  int black = 0;
  for (const Picture& p : still) black += share(p, screen, lit) < 0.1;
  EXPECT_GE(black, kShots - 2) << "without the movie the page stays black";
}

namespace {

// A state a player can put the location in, saved with K (a game whose
// load writes itself again into slot 2 at the end of its first frame) and
// loaded at once with L.
struct PlayerState {
  const char* name;
  std::string reach;                // the steps after the lamp is lit
  std::string afterLoad;            // the steps once the game is back
  std::vector<std::string> saved;   // in the saved line of some cockpit
  std::vector<std::string> later;   // debug lines that follow the load
  std::vector<std::pair<const char*, const char*>> traces;  // a trace file's line holding a text
};

const std::vector<PlayerState>& PlayerStates() {
  static const std::vector<PlayerState> states = {
      // The grid in the sector's scene, the navigation map risen into
      // place (frame 98), the galaxy map built and the intro take playing
      // (it ends at frame 135, after the load).
      {"GridMapsAndTake",
       "key G\nwait line story player grid 1\nwait line story navmap open\n",
       "wait frames 80\n",
       {"grid 1 shown 1 in scene ", "nav map 2"},
       {"story intro take ended"},
       {{"taketrace.txt", "with 1: ship"}}},
      // Frame 150: the docking ship on its way into the doorway (before at
      // frame 88, landed at 245) and the platform separating (115 to 216).
      {"DockingAndSeparating", "wait frames 140\n", "wait frames 160\n", {},
       {"story docked 1", "story decoupled 1"},
       {{"docktrace.txt", "landed 1"}, {"decoupletrace.txt", "separated 1"}}},
      // The views from outside: E again after the load goes on from the
      // view the game holds.
      {"CirclingCamera", "key E\nwait line story player view 2,\n", "key E\nwait frames 5\n",
       {"view 2,", "connect 4,"}, {"story player view 3,"}, {}},
      {"FlyByPoint", "key E\nwait line story player view 2,\nkey E\nwait line story player view 3,\n",
       "key E\nwait frames 5\n", {"view 3,", "connect 5,"}, {"story player view 5,"}, {}},
      {"CameraWithTheHud",
       "key E\nwait line story player view 2,\nkey E\nwait line story player view 3,\n"
       "key E\nwait line story player view 5,\n",
       "key E\nwait frames 5\n", {"view 5,"}, {"story player view 1,"}, {}},
      {"SideTurret", "key T\nwait line story player view: cockpit 1\n", "key T\nwait frames 5\n",
       {"number 1,"}, {"story player view: cockpit 0"}, {}},
      {"WholeScreen", "key C\nwait line story player full screen 1\n", "key C\nwait frames 5\n", {},
       {"story player full screen 0"}, {}},
      // The replay belongs to the session: the game keeps the location
      // without it and loads into a live scene.
      {"Replay",
       "key R\nwait line story recording 1\nwait frames 20\nkey R\nwait line story recording 0\n"
       "key P\nwait line story replay 1\nwait frames 5\n",
       "wait frames 5\n", {}, {}, {}},
  };
  return states;
}

// Each cockpit's "q7: cockpit <id> <when>: ..." lines in order, the texts
// after the colon.
std::map<int, std::vector<std::pair<std::string, std::string>>> CockpitEvents(
    const std::string& output) {
  std::map<int, std::vector<std::pair<std::string, std::string>>> events;
  const std::string key = "q7: cockpit ";
  for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
    int id = 0;
    char when[16] = {};
    if (std::sscanf(output.c_str() + at, "q7: cockpit %d %15[a-z]:", &id, when) != 2) continue;
    const size_t colon = output.find(':', at + key.size());
    const size_t end = output.find('\n', at);
    events[id].emplace_back(when, output.substr(colon + 1, end - colon - 1));
  }
  return events;
}

void PrintTo(const PlayerState& state, std::ostream* out) { *out << state.name; }

class SavedStateProgramTest : public ProgramTest,
                              public ::testing::WithParamInterface<PlayerState> {};

}  // namespace

// The sample saved and loaded in every state a player can put it in: the
// save is written, and the load gives it back. Every cockpit comes back
// as it was saved (view, zoom, target, cockpit number, grid and the scene
// it is shown in, navigation map), and the game the load writes again in
// its first frame holds the scenes, the lasting space objects, the galaxy,
// the galaxy map and the cockpits' links of the saved one. What was under
// way goes on: the take, the docking and the separation end as in a run
// never saved, and a key the state hangs on goes on from where it was.
TEST_P(SavedStateProgramTest, TheGameSavesAndTheLoadGivesItBack) {
  const PlayerState& state = GetParam();
  // "story save" ends the wait for a failed save as well ("story save
  // failed"), which the checks below then find.
  Saved run;
  ASSERT_NO_FATAL_FAILURE(saveSample("wait line story Input\nkey X\nwait line story lamp\n" +
                                         state.reach + "key K\nwait line story save\nkey L\n"
                                         "wait line story restored\nwait line story save\n" +
                                         state.afterLoad + "key Escape\n",
                                     run));
  const std::string& output = run.output;
  EXPECT_EQ(output.find("not saved"), std::string::npos) << output;
  EXPECT_EQ(output.find("save failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("exit code 29"), std::string::npos) << output;
  EXPECT_EQ(output.find("script task"), std::string::npos) << output;
  EXPECT_TRUE(InOrder(output, {"story saved", "story restored", "story saved"})) << output;
  const size_t restored = output.find("story restored");
  for (const std::string& line : state.later) {
    EXPECT_NE(output.find(line, restored), std::string::npos) << line << " after the load\n"
                                                              << output;
  }
  for (const auto& [file, text] : state.traces) {
    const std::string trace = Joined(traceLines(file));
    EXPECT_NE(trace.find(text), std::string::npos) << file << ":\n" << trace;
  }

  const auto events = CockpitEvents(output);
  ASSERT_FALSE(events.empty()) << output;
  std::string savedLines;
  for (const auto& [id, list] : events) {
    ASSERT_GE(list.size(), 2u) << "cockpit " << id << "\n" << output;
    EXPECT_EQ(list[0].first, "saved") << id;
    EXPECT_EQ(list[1].first, "loaded") << id;
    EXPECT_EQ(list[1].second, list[0].second) << "cockpit " << id << " back as it was saved";
    savedLines += list[0].second + "\n";
  }
  for (const std::string& text : state.saved)
    EXPECT_NE(savedLines.find(text), std::string::npos) << text << " in\n" << savedLines;

  const std::vector<uint8_t>& saved = run.game;
  const std::vector<uint8_t> again = readSlot(2);
  ASSERT_FALSE(again.empty()) << output;
  EXPECT_EQ(SceneIds(again), SceneIds(saved));
  // Fragments, ships and shots may come and go within a frame.
  const std::map<int, std::string> objects = SpaceObjectsOfGame(saved);
  const std::map<int, std::string> objectsAgain = SpaceObjectsOfGame(again);
  ASSERT_FALSE(objects.empty());
  for (const auto& [id, line] : objects) {
    const int main = SpaceMainType(line);
    if (main == 0 || main == 7 || main == 27) continue;
    const auto it = objectsAgain.find(id);
    ASSERT_NE(it, objectsAgain.end()) << "kept: " << line;
    EXPECT_EQ(SpaceKind(it->second), SpaceKind(line)) << id;
  }
  EXPECT_TRUE(ChunkBytes(again, "GALA", "/GAL") == ChunkBytes(saved, "GALA", "/GAL"));
  EXPECT_EQ(MapOfGame(again).bodies, MapOfGame(saved).bodies);
  const InsListing cockpits = ListIns(saved);
  const InsListing cockpitsAgain = ListIns(again);
  ASSERT_EQ(cockpitsAgain.cockpits.size(), cockpits.cockpits.size()) << cockpitsAgain.text;
  for (size_t i = 0; i < cockpits.cockpits.size(); ++i)
    EXPECT_EQ(CockpitLinks(cockpitsAgain.cockpits[i]), CockpitLinks(cockpits.cockpits[i]));
}

INSTANTIATE_TEST_SUITE_P(EveryState, SavedStateProgramTest, ::testing::ValuesIn(PlayerStates()),
                         [](const ::testing::TestParamInfo<PlayerState>& info) {
                           return std::string(info.param.name);
                         });
