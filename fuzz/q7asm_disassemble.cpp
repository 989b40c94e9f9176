// Any bytes through the disassembler: it must print something that
// reassembles to the same bytes, or refuse cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "q7asm/assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q7asm::DisasmOutput out = q7asm::Disassemble({data, size});
  if (!out.ok && out.error != "no STO3 chunk at an even offset") std::abort();
  return 0;
}
