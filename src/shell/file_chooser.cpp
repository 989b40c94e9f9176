/*
 * Builds a dialog that browses folders and hands back a path to open, save or choose.
 * ChooserEntries lists one folder, and BuildFileChooser wires the controls to an event procedure.
 * Its lambdas share the current folder: each move replaces it and refreshes the list, and
 * confirming writes `chosen` before closing with 1.
 */
#include "shell/file_chooser.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/dir_search.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// Tries each piece between semicolons: "*.sav;*.txt" gives "*.sav" and then "*.txt". Empty pieces
// are skipped, so ";" matches nothing, whereas an empty string matches every name.
bool MatchesAny(const std::string& patterns, const std::string& name) {
  if (patterns.empty()) return true;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    if (end > start && platform::WildcardMatch(patterns.substr(start, end - start), name)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

// Folders come first, marked with a trailing slash, then the matching files. Patterns never hide
// folders, and names starting with a dot are left out. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> ChooserEntries(const std::string& folder, const std::string& patterns,
                                        bool foldersOnly) {
  std::vector<std::string> dirs, files;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  if (ec) return {};
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (e.is_directory(typeError)) {
      dirs.push_back(name + "/");
    } else if (!foldersOnly && MatchesAny(patterns, name)) {
      files.push_back(name);
    }
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

// The request is copied into the dialog, but `chosen` is held by reference and must outlive it.
Dialog BuildFileChooser(const FileChooserRequest& request, std::optional<std::string>& chosen) {
  Dialog d;
  d.resource = kFileChooserDialog;
  d.title = request.title;
  std::error_code ec;
  fs::path start = request.startFolder.empty() ? fs::current_path(ec) : fs::path(request.startFolder);
  // Shared because the lambdas are copied and must all see the same folder. It is made absolute so
  // that Up has a parent to go to even from a relative start.
  auto folder = std::make_shared<fs::path>(fs::absolute(start, ec).lexically_normal());
  d.add(kChooserFolder, ControlKind::Static);
  d.add(kChooserEntries, ControlKind::List);
  d.add(kChooserName, ControlKind::Edit).maxLength = 1023;
  d.add(kChooserUp, ControlKind::Button, "Up");
  d.add(kChooserOpen, ControlKind::Button, "Open folder");
  d.add(1, ControlKind::Button, request.save ? "Save" : (request.folders ? "Choose" : "Open"));
  d.add(2, ControlKind::Button, "Cancel");

  auto refresh = [request, folder](Dialog& dlg) {
    std::string shown = folder->string();
    if (!request.filterName.empty() && !request.folders) {
      shown += "   (" + request.filterName + ": " + request.patterns + ")";
    }
    dlg.at(kChooserFolder).text = shown;
    DialogControl& list = dlg.at(kChooserEntries);
    list.items = ChooserEntries(folder->string(), request.patterns, request.folders);
    list.itemData.assign(list.items.size(), 0);
    list.selection = -1;
  };
  // Changes nothing unless the target is a folder. The name is cleared because it belonged to the
  // folder being left.
  auto enter = [folder, refresh](Dialog& dlg, const fs::path& to) {
    std::error_code e;
    if (!fs::is_directory(to, e)) return false;
    *folder = fs::absolute(to, e).lexically_normal();
    dlg.at(kChooserName).text.clear();
    refresh(dlg);
    return true;
  };

  d.proc = [request, folder, refresh, enter, &chosen](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        refresh(dlg);
        return;
      case DialogEventKind::SelectionChanged: {
        const std::string* item = dlg.at(kChooserEntries).selectedItem();
        if (item == nullptr) return;
        std::string name = *item;
        // Drops the folder mark; with "b/" the joined path would end in a slash, and its parent
        // would be the same folder again.
        if (!name.empty() && name.back() == '/') name.pop_back();
        dlg.at(kChooserName).text = name;
        return;
      }
      case DialogEventKind::Command:
        switch (e.id) {
          case kChooserUp:
            enter(dlg, folder->parent_path());
            return;
          case kChooserOpen:
            if (!dlg.at(kChooserName).text.empty()) enter(dlg, *folder / dlg.at(kChooserName).text);
            return;
          case 1: {
            const std::string& name = dlg.at(kChooserName).text;
            // Built before enter clears the text that `name` refers to. An empty name stands for
            // the current folder, which only folder mode accepts.
            const fs::path path = name.empty() ? *folder : (*folder / name).lexically_normal();
            std::error_code err;
            if (request.folders) {
              chosen = path.string();
              dlg.close(1);
            } else if (!name.empty() && fs::is_directory(path, err)) {
              enter(dlg, path);
            } else if (!name.empty() && (request.save || fs::is_regular_file(path, err))) {
              chosen = path.string();
              dlg.close(1);
            }
            return;
          }
          case 2:
            // Cancelling leaves `chosen` as it was.
            dlg.close(0);
            return;
          default:
            return;
        }
      default:
        return;
    }
  };
  return d;
}

}  // namespace shell
