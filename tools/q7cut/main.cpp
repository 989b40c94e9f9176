// q7cut: writes cuts in both forms and prints any cut file as text.
//
//   q7cut example BASE     the example cut as BASE.bob and BASE.bod
//   q7cut --dump FILE      a binary or text cut, as text
//   q7cut sample FOLDER    the sample game's cuts as FOLDER/cut/%05d.bob
//                          and their text forms FOLDER/cut-text/%05d.bod
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "q7cut.h"
#include "q7cut_dump.h"
#include "q7cut_sample.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: q7cut example BASE\n"
               "       q7cut --dump FILE\n"
               "       q7cut sample FOLDER\n");
  return 2;
}

bool Write(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::fprintf(stderr, "q7cut: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

bool WriteBoth(const q7cut::Cut& cut, const std::string& binary, const std::string& text) {
  const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(cut);
  const std::string t = q7cut::WriteCutText(cut);
  return Write(binary, bytes.data(), bytes.size()) && Write(text, t.data(), t.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string what = argv[1];
  if (what == "--dump") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "q7cut: cannot read %s\n", argv[2]);
      return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::string text;
    const bool ok = q7cut::DumpCut(bytes, text);
    std::fputs(text.c_str(), ok ? stdout : stderr);
    return ok ? 0 : 1;
  }
  if (what == "example") {
    const std::string base = argv[2];
    return WriteBoth(q7cut::ExampleCut(), base + ".bob", base + ".bod") ? 0 : 1;
  }
  if (what == "sample") {
    const std::string folder = argv[2];
    std::filesystem::create_directories(folder + "/cut");
    std::filesystem::create_directories(folder + "/cut-text");
    for (const auto& [id, cut] : q7cut::SampleCuts()) {
      char name[32];
      std::snprintf(name, sizeof name, "%05d", id);
      if (!WriteBoth(cut, folder + "/cut/" + name + ".bob", folder + "/cut-text/" + name + ".bod"))
        return 1;
    }
    return 0;
  }
  return Usage();
}
