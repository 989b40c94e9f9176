// q7tab DESCRIPTION FOLDER [--text-only]
// Writes every table of the description as FOLDER/types/<name>.txt and its
// packed twin <name>.pck (see q7tab.h for the description's form).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_tool.h"
#include "q7tab.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--text-only") != 0)) {
    std::fprintf(stderr, "usage: q7tab DESCRIPTION FOLDER [--text-only]\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!q7cat::ReadWholeFile(argv[1], bytes)) {
    std::fprintf(stderr, "q7tab: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<q7tab::Table> tables;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!q7tab::ParseDescription(text, tables, &error) ||
      !q7tab::WriteTables(tables, argv[2], argc == 3, &error)) {
    std::fprintf(stderr, "q7tab: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
