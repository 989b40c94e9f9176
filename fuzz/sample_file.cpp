// Every sample reader over arbitrary bytes: the first byte picks the type
// (0xFF a music module), the rest is the file. A streamed WAVE also reads
// all its further blocks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/samples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0xFF) {
    devices::FreeDSMF(devices::ReadDSMF(std::span<const uint8_t>(data + 1, size - 1)));
    return 0;
  }
  int type = devices::kSampleWave + data[0] % 4;
  std::span<const uint8_t> file(data + 1, size - 1);
  devices::SampleData* d =
      devices::ReadSampleFile(file, type, data[0] & 0x80 ? devices::kSample3D : 0);
  if (d) {
    while (devices::StreamReadBlock(file, *d)) {
    }
    devices::FreeSampleData(d);
  }
  return 0;
}
