#pragma once
// The benchmark report "qperf.txt" and the message that closes a benchmark
// run. The results are frames per second per scene number, listed from
// scene 0 up to the first 0.0.

#include <span>
#include <string>

#include "shell/exit_game.h"

namespace shell {

// The entries before the first 0.0 (all of them when none is 0.0).
std::span<const double> BenchmarkListedResults(std::span<const double> results);

// The mean of the listed results; 0.0 when the list is empty.
double BenchmarkAverage(std::span<const double> results);

// The whole report text. `buildStamp` names this executable's build;
// `capabilities` holds the display and sound devices' lines, already
// terminated.
std::string BenchmarkReportText(const BenchmarkDisplayFacts& facts, const char* buildStamp,
                                const std::string& capabilities, std::span<const double> results);

// The text shown to the player instead of exit message 36.
std::string BenchmarkMessage(double average);

// This executable's build time, as the report shows it.
const char* BuildStamp();

// Writes `text` to `path` through a temporary file and a rename, so that a
// failed write leaves any earlier report untouched. 1 on success.
int WriteReportFile(const char* path, const std::string& text);

}  // namespace shell
