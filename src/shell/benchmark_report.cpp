/*
 * Builds the text of a benchmark report and of its closing message, and writes a given text to
 * disk. The scene list and the average both use the same cut at the first 0.0, so the average
 * covers exactly the scenes printed above it. Formatted parts pass through one bounded append
 * helper, while the capabilities text is appended directly and is not held to that bound.
 */
#include "shell/benchmark_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace shell {
namespace {

void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void AppendF(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // The return value is the length the full text needs, without its terminator, so 512 or more
  // means a cut and 511 characters are appended.
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // Every line of the report is far below the buffer; a longer one would
  // only come from a build stamp gone wrong, and is cut rather than lost.
  out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

const char* OnOff(uint32_t flags, uint32_t bit) { return (flags & bit) != 0 ? "On" : "Off"; }

constexpr uint32_t kD3DBumpMapping = 0x20000;
constexpr uint32_t kD3DShadows = 0x200;

}  // namespace

std::span<const double> BenchmarkListedResults(std::span<const double> results) {
  size_t n = 0;
  while (n < results.size() && results[n] != 0.0) ++n;
  return results.first(n);
}

double BenchmarkAverage(std::span<const double> results) {
  std::span<const double> listed = BenchmarkListedResults(results);
  if (listed.empty()) return 0.0;
  double sum = 0.0;
  for (double fps : listed) sum += fps;
  return sum / static_cast<double>(listed.size());
}

std::string BenchmarkReportText(const BenchmarkDisplayFacts& facts, const char* buildStamp,
                                const std::string& capabilities, std::span<const double> results) {
  std::string out;
  AppendF(out,
          "Q7 - The Thrask\n\nExecuteable compiled %s\n\nVideo Settings during test:\n"
          "  Screen Resolution: %d*%d*%d\n  Bumpmapping: %s\n  Realtime Shadows: %s\n\n",
          buildStamp, facts.width, facts.height, facts.depth,
          OnOff(facts.videoD3DFlags, kD3DBumpMapping), OnOff(facts.videoD3DFlags, kD3DShadows));
  out += capabilities;
  out += "\nFramerates\n";
  std::span<const double> listed = BenchmarkListedResults(results);
  for (size_t i = 0; i < listed.size(); ++i) {
    AppendF(out, "  Scene\t %02d\t %02.3f fps\n", static_cast<int>(i), listed[i]);
  }
  AppendF(out, "\nOverall average framerate: %03.3f fps\n", BenchmarkAverage(results));
  out += "\nEnd of benchmark report.\n";
  return out;
}

std::string BenchmarkMessage(double average) {
  std::string out;
  AppendF(out,
          "Q7 The Thrask - 3D benchmark completed.\n\nResults saved in qperf.txt.\n"
          "Overall average framerate: %03.3f fps.",
          average);
  return out;
}

const char* BuildStamp() { return __DATE__ " " __TIME__; }

int WriteReportFile(const char* path, const std::string& text) {
  // The temporary file lies beside the target, so the rename stays within one directory.
  std::string temp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands before `&& ok` so that it runs even after a failed write; the close below
  // needs the same order to release the file.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // A failed write short-circuits here, so an incomplete file is never renamed over the report.
  if (!ok || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace shell
