// Fuzzes the data-file tokenizer: any bytes as a loaded text, walked with
// each reader in turn (the first byte picks the order) until the text ends
// or a reader fails. Every cursor stays inside the text and moves forward
// or stops.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "b3d/tables/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned order = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const char* begin = text.data();
  const char* end = begin + text.size() - 1;  // the NUL
  const char* p = begin;
  for (unsigned step = 0; p != nullptr && *p != '\0'; ++step) {
    const char* before = p;
    char buffer[32];
    int32_t value = 0;
    int16_t small = 0;
    int found = 0;
    switch ((order + step) % 7) {
      case 0:
        p = b3d::TokReadInt(&value, p);
        break;
      case 1:
        p = b3d::TokReadFixed(p, &value);
        break;
      case 2:
        p = b3d::TokReadBits(p, &value);
        break;
      case 3:
        p = b3d::TokReadShort(p, &small);
        break;
      case 4:
        p = b3d::TokReadWord(buffer, p, sizeof buffer);
        break;
      case 5:
        p = b3d::TokReadField(p, buffer, sizeof buffer);
        break;
      case 6:
        p = b3d::TokExpectChar(p, ';', &found);
        break;
    }
    if (p == nullptr) break;
    if (p < before || p > end) std::abort();
    // A word or an expected character may read nothing; then skip a byte.
    if (p == before) ++p;
  }
  return 0;
}
