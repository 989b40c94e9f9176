// The fuzz targets' own folder for the files they write: made once under
// /tmp, removed when the process ends, and made the file layer's root, so
// that the game's relative names ("V\00001.bob", "Q05.sav") resolve in it.
// No target changes the working directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/path.h"

namespace fuzzing {

inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler below runs after the destructors of
  // statics made before it was registered, this one included.
  static const std::string& folder = *new std::string([] {
    char pattern[] = "/tmp/q7-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    foundation::SetDiskRoot(pattern);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(ScratchFolder(), e);
    });
    return std::string(pattern);
  }());
  return folder;
}

// The absolute path of `relative` ('/' separators) in the folder.
inline std::string InScratch(const std::string& relative) { return ScratchFolder() + "/" + relative; }

}  // namespace fuzzing
