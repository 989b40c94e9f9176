// q7rec: prints a scene recording as text and makes recordings from text.
//
//   q7rec --dump FILE.rec        the chunks, one line each
//   q7rec --write TEXT FILE.rec  the stream the text describes, gzip'd
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "q7rec.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "--dump" && argc == 3) {
    std::vector<uint8_t> bytes;
    if (!q7rec::ReadGzip(argv[2], bytes)) {
      std::fprintf(stderr, "q7rec: cannot read %s\n", argv[2]);
      return 1;
    }
    std::string text;
    const bool ok = q7rec::Dump(bytes, text);
    std::fputs(text.c_str(), stdout);
    return ok ? 0 : 1;
  }
  if (what == "--write" && argc == 4) {
    std::ifstream in(argv[2]);
    if (!in) {
      std::fprintf(stderr, "q7rec: cannot read %s\n", argv[2]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes;
    std::string error;
    if (!q7rec::Write(text, bytes, &error)) {
      std::fprintf(stderr, "q7rec: %s\n", error.c_str());
      return 1;
    }
    if (!q7rec::WriteGzip(argv[3], bytes)) {
      std::fprintf(stderr, "q7rec: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: q7rec --dump FILE.rec\n"
               "       q7rec --write TEXT FILE.rec\n");
  return 2;
}
