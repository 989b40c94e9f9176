#pragma once
// Mapping of the system's file names onto the disk. Names inside the
// system use backslashes ("L\%s.obj") and were written for a file system
// that ignores case; on the disk each component is looked up exactly
// first and, when missing, matched without regard to ASCII case.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// Longest name the file layer accepts (the size of its path buffer less
// the terminator). Longer names are refused, never truncated.
inline constexpr size_t kMaxPathLength = 255;

// The name with every '\\' turned into '/'; nothing else changes.
std::string ToDiskSeparators(std::string_view name);

// The disk path of a system name: separators mapped, then each component
// that does not exist as written is replaced by a directory entry that
// matches it case-insensitively (the smallest in byte order when several
// do). Components that match nothing are kept as written, so the result
// names a file to create when the name is new. Relative names stay
// relative to the current directory. Returns false (and leaves `out`
// empty) only for an empty name or one longer than kMaxPathLength.
bool ResolveDiskPath(std::string_view name, std::string& out);

// Makes relative names resolve inside `folder` (an absolute path) instead
// of the working directory; an empty folder goes back to the working
// directory. For processes that must not change their working directory,
// such as the fuzz targets, which run the game in a scratch folder.
void SetDiskRoot(std::string folder);

// The position of the last '/' or '\\' in `name`, or npos.
size_t LastSlash(std::string_view name);

}  // namespace foundation
