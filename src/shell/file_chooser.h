#pragma once
// The file chooser as a dialog of the dialog model: a folder, its entries
// (folders first, then the files that match the filter) and a name field.
// Linux desktops have no common file dialog that SDL could open, so the
// launcher's view shows this one; tests drive it like any other dialog.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialog.h"

namespace shell {

inline constexpr int32_t kFileChooserDialog = -10;  // not a game resource
inline constexpr int32_t kChooserFolder = 10;       // static: the folder shown
inline constexpr int32_t kChooserEntries = 11;      // list
inline constexpr int32_t kChooserName = 12;         // edit
inline constexpr int32_t kChooserUp = 13;           // button
inline constexpr int32_t kChooserOpen = 14;         // button: into the named folder

struct FileChooserRequest {
  bool save = false;
  bool folders = false;  // choose a folder rather than a file
  std::string title;
  std::string filterName;
  std::string patterns;   // "*.png;*.jpg": any of them, regardless of case
  std::string startFolder;  // empty: the working directory
};

// Folders (with a trailing '/') then matching files of `folder`, each
// sorted; hidden names left out. Nothing when the folder cannot be read.
std::vector<std::string> ChooserEntries(const std::string& folder, const std::string& patterns,
                                        bool foldersOnly);

// Builds the chooser; once it closed with 1, `chosen` holds the path.
Dialog BuildFileChooser(const FileChooserRequest& request, std::optional<std::string>& chosen);

}  // namespace shell
