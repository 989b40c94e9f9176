/*
 * Gives file lookups Windows habits on a POSIX system: backslashes separate, case is ignored and
 * the old wildcard rules hold. ListMatches and ChangeDirectory both send their path through
 * ResolvePath, which finds the spelling on disk, before they touch the directory. No state is kept
 * between calls, except that ChangeDirectory moves the whole process and with it the meaning of
 * later relative paths.
 */
#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

// tolower is undefined for negative values, which a plain char can hold, hence the cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Iterative glob with one backtrack point per '*': linear in practice and
// never recursive, whatever the pattern.
bool Glob(std::string_view p, std::string_view n) {
  // star is the last '*' seen and mark the first name character it does not yet cover. With "*ab"
  // and "aab", the second 'a' fails against 'b', so mark moves to 1 and matching restarts after
  // the star.
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && Lower(p[pi]) == Lower(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Matches names without a dot too, which the plain glob would reject.
  if (pattern == "*.*") return true;
  if (Glob(pattern, name)) return true;
  // Lets "readme.*" match "readme", as Windows does.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::string ResolvePath(std::string_view path) {
  std::string in(path);
  std::replace(in.begin(), in.end(), '\\', '/');
  std::string out;
  size_t pos = 0;
  if (!in.empty() && in[0] == '/') {
    out = "/";
    pos = 1;
  }
  // Once a part is not found, the rest is copied as written, so a path for a new file still
  // resolves.
  bool missing = false;
  while (pos <= in.size()) {
    size_t next = in.find('/', pos);
    if (next == std::string::npos) next = in.size();
    std::string part = in.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    std::string base = out.empty() ? "." : out;
    std::string chosen = part;
    if (!missing && part != "." && part != "..") {
      std::string exact = (out.empty() ? "" : out + (out.back() == '/' ? "" : "/")) + part;
      struct stat st {};
      // The exact spelling wins; the directory is scanned only when it is absent.
      if (stat(exact.c_str(), &st) != 0) {
        missing = true;
        if (DIR* d = opendir(base.c_str())) {
          while (dirent* e = readdir(d)) {
            if (EqualNoCase(e->d_name, part)) {
              chosen = e->d_name;
              missing = false;
              break;
            }
          }
          closedir(d);
        }
      }
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += chosen;
  }
  if (out.empty() && !in.empty()) out = ".";
  return out;
}

std::optional<std::vector<std::string>> ListMatches(std::string_view directory,
                                                    std::string_view pattern) {
  std::string dir = directory.empty() ? std::string(".") : ResolvePath(directory);
  // No directory gives nullopt, while a directory without matches gives an empty list.
  if (!IsDirectory(dir)) return std::nullopt;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (WildcardMatch(pattern, e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool ChangeDirectory(std::string_view path) {
  std::string resolved = ResolvePath(path);
  // An empty path resolves to an empty string and fails without calling chdir.
  return !resolved.empty() && chdir(resolved.c_str()) == 0;
}

}  // namespace platform
