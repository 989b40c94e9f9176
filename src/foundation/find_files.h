#pragma once
// The current directory and the directory search offered to scripts, and
// the native spelling of a path.

#include <string>
#include <string_view>

namespace foundation {

// Changes the current directory ('\' or '/', any case); 1 or 0.
int ChangeDir(const char* path);

// A running directory search.
struct FindRecord;
// Starts a search of "<directory>/<pattern>" (null pattern: "*.*"); null
// when nothing matches, the directory cannot be read, the path does not
// fit 512 characters or no memory is left.
FindRecord* FindFirst(const char* directory, const char* pattern);
// FindFirst with the pattern "*.*": every name in the directory.
FindRecord* FindFirstAll(const char* directory);
// The next matching name (the first call gives the first); null at the
// end. The text lives until the next call or FindClose.
const char* FindNext(FindRecord* record);
void FindClose(FindRecord* record);

// The path with every '/' turned into '\'.
std::string CopyNativePath(std::string_view source);

}  // namespace foundation
