#pragma once
// The process entry: the command line becomes the argument vector of the
// game main, the way the game has always split it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// "WinCalled" plus at most 28 arguments.
inline constexpr int kMaxArguments = 29;

// Splits at every blank, with no quoting: two blanks give an empty
// argument, a trailing blank an empty last one, and once 29 arguments
// exist the rest of the line, blanks included, stays in the last.
// Argument 0 is "WinCalled"; an empty line gives {"WinCalled", ""}.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The command line the splitter expects: the process arguments after the
// program name, joined by single blanks.
std::string JoinCommandLine(int argc, const char* const* argv);

// The priority class the options ask for: "-lowpri" the idle class,
// "-highpri" the high one (any case), the later one when both are given;
// 0 when neither is.
uint32_t PriorityClassOf(const std::vector<std::string>& arguments);
// Sets that class, if any. Where it is refused (the high class for a
// normal user) the priority stays as the process started.
void ApplyPriorityOptions(const std::vector<std::string>& arguments);

// The game main: gets the argument vector and ends the program through
// FatalExit; should it return, its value is the process status.
using GameMainFunction = int (*)(std::vector<std::string>& arguments);

// Resets the application record, keeps the command line, splits it,
// applies the priority options and runs the game main.
int ProcessEntry(int argc, const char* const* argv, GameMainFunction gameMain);

}  // namespace foundation
