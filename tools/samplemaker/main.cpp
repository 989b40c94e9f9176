// samplemaker DIR: writes a small set of sample files (valid and broken) into
// DIR, the fuzz seeds of the sample readers.
#include <cstdio>
#include <string>

#include "sample_writer.h"

using namespace samplemaker;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: samplemaker DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<uint8_t> ramp;
  // 64 bytes rising from 0 to 252 in steps of 4; the top value, 63 * 4, still fits a byte.
  for (int i = 0; i < 64; ++i) ramp.push_back(static_cast<uint8_t>(i * 4));
  bool ok = true;
  WavOptions wav;
  wav.data = ramp;
  // The &= does not short-circuit, so a failed write does not keep the later files from being
  // tried.
  ok &= WriteFile(dir + "/mono8.wav", WriteWav(wav));
  // The options carry over from the first file, so the same 64 bytes now stand for 32 samples of
  // 16 bits.
  wav.bitsPerSample = 16;
  wav.fmtSize = 18;
  wav.listChunkBeforeData = true;
  ok &= WriteFile(dir + "/mono16_fmt18_list.wav", WriteWav(wav));
  VocOptions voc;
  voc.data = ramp;
  voc.extendedBlock = true;
  voc.commentBlock = true;
  ok &= WriteFile(dir + "/extended.voc", WriteVoc(voc));
  SvxOptions svx;
  svx.data = ramp;
  // Makes the body 65 bytes long, which forces a pad byte after it.
  svx.data.push_back(7);
  svx.chan = true;
  ok &= WriteFile(dir + "/odd_body.iff", Write8svx(svx));
  DsmfOptions dsm;
  dsm.instrumentCount = 1;
  dsm.patternCount = 1;
  dsm.instruments = {{0x2, 8363, ramp}};
  dsm.patterns = {{1, 2, 3, 4, 5}};
  ok &= WriteFile(dir + "/module.dsm", WriteDsmf(dsm));
  if (!ok) {
    std::fprintf(stderr, "samplemaker: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
