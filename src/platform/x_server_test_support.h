#pragma once
// Test support: an X server of the test's own, so that a test may change
// what a server holds (its keyboard layout) without touching a display that
// another test or the developer uses, or give it a screen of a size of its
// own. Xvfb picks a free display number itself and says which once it
// accepts clients; the server is stopped when the object goes. Without Xvfb
// there is no server, and display() is empty.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform {

class PrivateXServer {
 public:
  // A screen of `width` x `height` at 24 bits. With a `screenFolder`, the
  // server also keeps its screen there as a file (XWD layout) that a test
  // may read back: screenFile().
  explicit PrivateXServer(int width = 1024, int height = 768, const std::string& screenFolder = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The server writes its display number to the pipe's other end, which
    // it inherits; nothing else of it reaches the test's output. It keeps
    // what it was given when its last client goes, rather than starting
    // afresh.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp",
                                     "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24"};
    if (!screenFolder.empty()) {
      mkdir(screenFolder.c_str(), 0755);
      args.insert(args.end(), {"-fbdir", screenFolder});
    }
    pid_ = Spawn(args, fds[0]);
    close(fds[1]);
    // A server that says nothing within a minute is taken for none.
    std::string number;
    char c = 0;
    pollfd said{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&said, 1, 60 * 1000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      display_ = ":" + number;
      if (!screenFolder.empty()) screenFile_ = screenFolder + "/Xvfb_screen0";
    } else {
      stop();
    }
  }
  ~PrivateXServer() { stop(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }
  // The screen's file when a folder was given; empty otherwise.
  const std::string& screenFile() const { return screenFile_; }

  // Gives the server's keyboard the XKB layout `layout` ("de"); false when
  // setxkbmap is missing or fails.
  bool setLayout(const std::string& layout) const {
    if (display_.empty()) return false;
    const pid_t pid = Spawn({"setxkbmap", "-display", display_, layout}, -1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  // Starts `args` from the PATH with stdout and stderr on /dev/null and
  // `closed` (when not -1) closed in the child; the child's id, or -1.
  static pid_t Spawn(std::vector<std::string> args, int closed) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    display_.clear();
    screenFile_.clear();
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string screenFile_;
};

}  // namespace platform
