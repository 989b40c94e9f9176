// The vertex-shader token validator over arbitrary words; what it accepts
// is translated to GLSL, disassembled, assembled again and run by the
// interpreter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vertex_shader.h"
#include "platform/vertex_shader_glsl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  platform::vs::Program program;
  std::string error;
  if (!platform::vs::Validate(tokens, &program, &error)) return 0;
  if (platform::TranslateShader(program, false, true).empty()) std::abort();
  const std::string text = platform::vs::Disassemble(program);
  std::vector<uint32_t> again;
  if (!platform::vs::Assemble(text.data(), text.size(), &again, &error)) std::abort();
  float inputs[platform::vs::kInputRegisters][4];
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 4; ++k) inputs[i][k] = static_cast<float>(i * 4 + k) * 0.25f - 3.0f;
  }
  float constants[128][4] = {};
  platform::vs::Outputs out;
  platform::vs::Run(program, inputs, constants, 128, &out);
  return 0;
}
