#include "foundation/process_entry.h"

#include <strings.h>

#include "foundation/window_state.h"
#include "platform/process_priority.h"

namespace foundation {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args{"WinCalled"};
  size_t start = 0;
  for (size_t i = 0; i < line.size() && args.size() + 1 < kMaxArguments; ++i) {
    if (line[i] == ' ') {
      args.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  args.emplace_back(line.substr(start));
  return args;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

uint32_t PriorityClassOf(const std::vector<std::string>& arguments) {
  uint32_t chosen = 0;
  for (const std::string& a : arguments) {
    if (strcasecmp(a.c_str(), "-lowpri") == 0) {
      chosen = platform::kIdlePriorityClass;
    } else if (strcasecmp(a.c_str(), "-highpri") == 0) {
      chosen = platform::kHighPriorityClass;
    }
  }
  return chosen;
}

void ApplyPriorityOptions(const std::vector<std::string>& arguments) {
  // Only the class the options end in is applied: had "-lowpri -highpri"
  // set the idle class on the way, a refused high class (a normal user's
  // lot) would leave the game idle rather than at normal priority.
  const uint32_t chosen = PriorityClassOf(arguments);
  if (chosen != 0) platform::SetPriorityClass(chosen);
}

int ProcessEntry(int argc, const char* const* argv, GameMainFunction gameMain) {
  ResetAppState();
  WindowState& ws = AppState();
  ws.commandLine = JoinCommandLine(argc, argv);
  ws.showCommand = 1;
  std::vector<std::string> arguments = SplitCommandLine(ws.commandLine);
  ApplyPriorityOptions(arguments);
  return gameMain(arguments);
}

}  // namespace foundation
