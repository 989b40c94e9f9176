// q7asm: assembles script text into a compiled script, or prints one back.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "q7asm/assembler.h"

namespace {

// Appends all of `path` to `out`, with "-" standing for standard input. On false the caller prints
// strerror(errno), so a step added after a failed open or read must leave errno alone.
bool ReadAll(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, and it
  // has to be asked before fclose.
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

bool WriteAll(const char* path, const void* data, size_t size) {
  FILE* f = path == nullptr ? stdout : std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // Buffered bytes can still be lost after fwrite has counted them, so the result of the flush or
  // close counts too. The call stands left of && so that it runs even after a short write.
  if (f == stdout) {
    ok = std::fflush(f) == 0 && ok;
  } else {
    ok = std::fclose(f) == 0 && ok;
  }
  return ok;
}

int Usage() {
  std::fputs(
      "usage: q7asm [--scrambled] [-o OUT] SOURCE | q7asm --disassemble [-o OUT] IMAGE"
      " | q7asm --help\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool disassemble = false;
  q7asm::AsmOptions options;
  const char* output = nullptr;
  const char* input = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(q7asm::kLanguageHelp, stdout);
      return 0;
    } else if (std::strcmp(a, "--disassemble") == 0 || std::strcmp(a, "-d") == 0) {
      disassemble = true;
    } else if (std::strcmp(a, "--scrambled") == 0) {
      options.scrambledPool = true;
    } else if (std::strcmp(a, "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (input == nullptr && (a[0] != '-' || a[1] == '\0')) {
      // A lone "-" is taken as the input, not as an option. A second input finds `input` already
      // set and ends in Usage.
      input = a;
    } else {
      return Usage();
    }
  }
  if (input == nullptr) return Usage();

  std::vector<uint8_t> bytes;
  if (!ReadAll(input, bytes)) {
    std::fprintf(stderr, "q7asm: cannot read %s: %s\n", input, std::strerror(errno));
    return 1;
  }
  if (disassemble) {
    q7asm::DisasmOutput out = q7asm::Disassemble(bytes);
    if (!out.ok) {
      std::fprintf(stderr, "q7asm: %s: %s\n", input, out.error.c_str());
      return 1;
    }
    if (!WriteAll(output, out.text.data(), out.text.size())) {
      std::fprintf(stderr, "q7asm: cannot write %s\n", output ? output : "the standard output");
      return 1;
    }
    return 0;
  }
  std::string source(bytes.begin(), bytes.end());
  q7asm::AsmOutput out = q7asm::Assemble(source, options, input);
  if (!out.ok) {
    std::fprintf(stderr, "%s\n", out.error.c_str());
    return 1;
  }
  // Checked only when assembling: a disassembly is text and may go to a terminal, image bytes may
  // not.
  if (output == nullptr && isatty(STDOUT_FILENO)) {
    std::fputs("q7asm: not writing a binary image to a terminal; use -o\n", stderr);
    return 1;
  }
  if (!WriteAll(output, out.image.data(), out.image.size())) {
    std::fprintf(stderr, "q7asm: cannot write %s\n", output ? output : "the standard output");
    return 1;
  }
  return 0;
}
