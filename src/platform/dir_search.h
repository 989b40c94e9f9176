#pragma once
// Directory listings with the wildcard rules the game's names were written
// for: '*' and '?', compared without regard to case, where "*.*" matches
// every name (with or without a dot) and "name.*" also matches "name".
// Paths may use '\' or '/' and each component is found regardless of case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool WildcardMatch(std::string_view pattern, std::string_view name);

// The path with '\' turned into '/' and every existing component replaced
// by the on-disk name that matches it regardless of case (exact names
// first). Components that do not exist are kept as given.
std::string ResolvePath(std::string_view path);

// The names in `directory` that match `pattern`, "." and ".." included,
// sorted bytewise so that every run sees the same order; nothing when the
// directory cannot be read.
std::optional<std::vector<std::string>> ListMatches(std::string_view directory,
                                                    std::string_view pattern);

// chdir to the resolved path; false on failure.
bool ChangeDirectory(std::string_view path);

}  // namespace platform
