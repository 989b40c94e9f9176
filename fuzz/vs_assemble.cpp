// The vertex-shader assembler over arbitrary text; what it accepts must
// validate, and its disassembly must assemble to the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vertex_shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens;
  std::string errors;
  if (!platform::vs::Assemble(reinterpret_cast<const char*>(data), size, &tokens, &errors)) {
    return 0;
  }
  platform::vs::Program program;
  if (!platform::vs::Validate(tokens, &program, &errors)) std::abort();
  const std::string text = platform::vs::Disassemble(program);
  std::vector<uint32_t> again;
  if (!platform::vs::Assemble(text.data(), text.size(), &again, &errors)) std::abort();
  // Values written as text come back exactly unless they are not numbers.
  bool finite = true;
  for (const auto& in : program.code) {
    for (float f : in.value) finite = finite && f == f;
  }
  if (finite && again != tokens) std::abort();
  return 0;
}
