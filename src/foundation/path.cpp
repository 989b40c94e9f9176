#include "foundation/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace foundation {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string& DiskRoot() {
  static std::string root;
  return root;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The entry of `dir` that matches `component` case-insensitively; the
// smallest in byte order when several do, so the choice never depends on
// the order in which the directory lists them. Empty when none matches.
std::string MatchInDirectory(const std::string& dir, std::string_view component) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (EqualsIgnoringCase(entry, component) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string ToDiskSeparators(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void SetDiskRoot(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  DiskRoot() = std::move(folder);
}

bool ResolveDiskPath(std::string_view name, std::string& out) {
  out.clear();
  if (name.empty() || name.size() > kMaxPathLength) return false;
  std::string path = ToDiskSeparators(name);
  if (!DiskRoot().empty() && path[0] != '/') path = DiskRoot() + "/" + path;
  // Most names are written as they lie on the disk.
  if (Exists(path)) {
    out = std::move(path);
    return true;
  }

  std::string resolved;
  size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  bool missing = false;  // once a component is missing, the rest are kept as written
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string_view component(path.data() + pos, end - pos);
    std::string dir = resolved;
    std::string next = resolved;
    if (!next.empty() && next.back() != '/') next += '/';
    std::string candidate = next + std::string(component);
    if (!missing && !component.empty() && component != "." && component != ".." &&
        !Exists(candidate)) {
      std::string match = MatchInDirectory(dir, component);
      if (match.empty()) {
        missing = true;
      } else {
        candidate = next + match;
      }
    }
    resolved = std::move(candidate);
    if (end == path.size()) break;
    pos = end + 1;
    if (pos == path.size()) {  // trailing '/'
      resolved += '/';
      break;
    }
  }
  out = std::move(resolved);
  return true;
}

size_t LastSlash(std::string_view name) { return name.find_last_of("/\\"); }

}  // namespace foundation
