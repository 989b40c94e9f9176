#pragma once
// The script assembler and disassembler: a readable text language for
// compiled scripts, written to the exact image format and read back. The
// language is described in README.md beside this file and by `q7asm --help`
// (kLanguageHelp).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "q7asm/image_model.h"

namespace q7asm {

struct AsmOptions {
  // Store the pool scrambled ("STRG") unless the source says `.pool`.
  bool scrambledPool = false;
};

struct AsmOutput {
  bool ok = false;
  std::string error;  // "<source>:<line>: <message>" when not ok
  std::vector<uint8_t> image;
  ImageModel model;
  std::map<std::string, uint32_t> labels;  // label -> code address
};

AsmOutput Assemble(std::string_view source, const AsmOptions& options = {},
                   std::string_view sourceName = "input");

struct DisasmOutput {
  bool ok = false;
  std::string error;
  std::string text;  // assembles back to the very same bytes
};

// Prints an image as assembler text. Parts of the file that the language
// cannot describe structurally (a chunk out of the usual order, a count
// that does not fit) are kept as raw bytes, so any file with a "STO3" at an
// even offset disassembles and reassembles to itself.
DisasmOutput Disassemble(std::span<const uint8_t> image);

// The language reference printed by `q7asm --help`.
extern const char* const kLanguageHelp;

}  // namespace q7asm
