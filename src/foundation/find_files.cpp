/*
 * Takes a snapshot of the matching names when a search starts, then hands them out one at a time.
 * FindFirst builds the record, FindNext moves its cursor, and FindClose must end the search
 * because the record sits in a MemAlloc block.
 */
#include "foundation/find_files.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "foundation/memory.h"
#include "platform/dir_search.h"

namespace foundation {

int ChangeDir(const char* path) {
  return path != nullptr && platform::ChangeDirectory(path) ? 1 : 0;
}

struct FindRecord {
  std::vector<std::string> names;
  size_t next = 0;
};

FindRecord* FindFirst(const char* directory, const char* pattern) {
  if (directory == nullptr) return nullptr;
  if (pattern == nullptr) pattern = "*.*";
  char path[512];
  const int n = std::snprintf(path, sizeof path, "%s/%s", directory, pattern);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return nullptr;
  // The pattern may carry folders of its own: search the last one.
  std::string_view full(path, static_cast<size_t>(n));
  // The format puts a '/' in the path, so a separator is found: "d" with "LOGOS\*.jpg" splits into
  // "d/LOGOS" and "*.jpg".
  const size_t cut = full.find_last_of("/\\");
  auto names = platform::ListMatches(full.substr(0, cut), full.substr(cut + 1));
  if (!names || names->empty()) return nullptr;
  void* block = MemAlloc(sizeof(FindRecord), 0);
  if (block == nullptr) return nullptr;
  auto* record = new (block) FindRecord;
  record->names = std::move(*names);
  return record;
}

FindRecord* FindFirstAll(const char* directory) { return FindFirst(directory, "*.*"); }

const char* FindNext(FindRecord* record) {
  if (record == nullptr || record->next >= record->names.size()) return nullptr;
  return record->names[record->next++].c_str();
}

void FindClose(FindRecord* record) {
  if (record == nullptr) return;
  // Placement new built the record, so its destructor runs by hand to free the names before the
  // block goes.
  record->~FindRecord();
  MemFree(record);
}

std::string CopyNativePath(std::string_view source) {
  std::string out(source);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace foundation
