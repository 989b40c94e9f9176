// A key blob, a signature text and data from the input: verification must
// refuse garbage without reading outside it.
#include <cstdint>
#include <string_view>

#include "script/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* rest = data + 2;
  size_t left = size - 2;
  const size_t blobLength = data[0] <= left ? data[0] : left;
  left -= blobLength;
  const size_t signatureLength = data[1] <= left ? data[1] : left;
  left -= signatureLength;
  std::string_view signature(reinterpret_cast<const char*>(rest + blobLength), signatureLength);
  script::VerifyDataSignature({rest + blobLength + signatureLength, left}, signature,
                              {rest, blobLength});
  return 0;
}
