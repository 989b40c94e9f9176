// Compiles the input up to its first NUL byte as a pattern and matches the
// rest (to its next NUL) as the subject; then expands a template and
// searches again from each match's end, as the global substitution does.
#include "foundation/regex.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace foundation;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string pattern = input.substr(0, split);
  std::string subject = split == std::string::npos ? std::string() : input.substr(split + 1);

  RegexProgram* program = RegComp(pattern.c_str());
  if (program == nullptr) return 0;
  static const char* const kTemplates[] = {"[&]", "\\1-\\9\\0", "\\\\\\&\\x", "tail\\"};
  if (RegExec(program, subject.c_str()) == 1) {
    for (int round = 0; round < 64; ++round) {
      for (const char* tmpl : kTemplates) {
        std::vector<char> out(RegSubLength(tmpl, program) + 1);
        size_t written = RegSub(program, tmpl, out.data(), out.size());
        if (written >= out.size() || out[written] != '\0') __builtin_trap();
      }
      uint32_t end = static_cast<uint32_t>(program->groupEnd[0]);
      if (program->groupStart[0] == program->groupEnd[0]) ++end;
      if (RegExecFrom(program, end) == 0) break;
    }
  }
  // The pattern as a template too.
  std::vector<char> out(RegSubLength(pattern.c_str(), program) + 1);
  RegSub(program, pattern.c_str(), out.data(), out.size());
  RegFree(program);
  return 0;
}
