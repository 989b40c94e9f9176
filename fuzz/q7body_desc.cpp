// The body description reader of q7body on arbitrary text; what it reads
// goes through the writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "q7body.h"
#include "q7body_desc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q7body::Body body;
  std::string error;
  if (q7body::ParseBodyText(std::string(reinterpret_cast<const char*>(data), size), body, error))
    q7body::WriteBob(body);
  return 0;
}
