/*
 * Builds and runs the launcher and its logo, mods and screenshot folder dialogs, rebuilds display,
 * sound and input, and reads and writes the LOGO chunk. A dialog is a Dialog value with controls
 * and a proc; the runModal service shows it, and its events change the config and device records
 * in LauncherState. The dialogs below the launcher go through RunSetupDialog, which adds the
 * shared answer to the application's return. That answer merely notes work in pendingRebuild;
 * ReinitSubsystems does such work through hooks, which may be unset.
 */
#include "shell/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/dir_search.h"
#include "script/textdb.h"
#include "shell/exit_game.h"
#include "shell/options_dialog.h"

namespace shell {

namespace {

// Indexed by logoPictureNum, so a new order would change the logo a player already chose. Raising
// kBuiltInLogoCount without adding names would leave null entries at the end.
constexpr const char* kLogoNames[kBuiltInLogoCount] = {
    "images\\logo01.jpg", "images\\logo02.jpg", "images\\logo03.jpg", "images\\logo04.jpg",
    "images\\logo05.jpg"};

// Takes text ids, the caption's before the text's. Without a box service the message goes to
// stderr.
void ShowError(const LauncherState& state, int32_t page, int32_t caption, int32_t text) {
  const std::string c = DialogText(state, page, caption);
  const std::string t = DialogText(state, page, text);
  if (state.services.errorBox) {
    state.services.errorBox(c, t);
  } else {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
  }
}

void ShowWarning(const LauncherState& state, int32_t page, int32_t caption, int32_t text) {
  const std::string c = DialogText(state, page, caption);
  const std::string t = DialogText(state, page, text);
  if (state.services.warningBox) {
    state.services.warningBox(c, t);
  } else {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
  }
}

// Runs a hook or, when it is unset, returns `absent`. The caller picks that value by what a
// missing hook means: true where there is nothing to do, as for resetDisplay, false where the step
// cannot be done without it, as for openScreen.
bool Call(const std::function<bool()>& f, bool absent) { return f ? f() : absent; }
void Call(const std::function<void()>& f) {
  if (f) f();
}

bool ModsPresent(const LauncherState& state) { return !ListMods(state).empty(); }

// Changes a to z alone and leaves other bytes as they are, so the result does not depend on the
// locale and multi-byte characters stay whole.
std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

}  // namespace

// The returned function holds heap and db by reference, so both must outlive it; the language is
// copied in.
TextSource TextDatabaseSource(const script::ScriptHeap& heap, const script::TextDatabase& db,
                              int32_t language) {
  return [&heap, &db, language](int32_t page, int32_t id) -> std::optional<std::string> {
    // A missing text becomes nullopt here, which leaves the fallback to the caller. Mind the
    // argument order: FindText takes page before id, GetPageText id before page.
    if (script::FindText(db, language, page, id) == nullptr) return std::nullopt;
    return std::string(script::GetPageText(heap, db, language, id, page));
  };
}

int LoadDialogTextPages(script::ScriptHeap& heap, script::TextDatabase& db, int32_t language) {
  int loaded = 0;
  for (int32_t page : {kDeviceMessagesPage, 1910, 1911, 1912, 1913, 1914, 1915, 1916, 1917, 1918}) {
    loaded += script::LoadTextPage(heap, db, page, language);
  }
  return loaded;
}

std::string DialogText(const LauncherState& state, int32_t page, int32_t id) {
  std::optional<std::string> text;
  if (state.services.text) text = state.services.text(page, id);
  return Utf8ToAnsi(text ? *text : std::string(script::kTextIdNotFound));
}

// Control ids double as text ids on the dialog's page, so no separate table is needed; the ids
// passed must belong to controls already added.
void LabelControls(const LauncherState& state, Dialog& dialog,
                   std::initializer_list<int32_t> ids) {
  for (int32_t id : ids) dialog.at(id).text = DialogText(state, dialog.page, id);
}

void LabelDialog(const LauncherState& state, Dialog& dialog, std::initializer_list<int32_t> ids) {
  LabelControls(state, dialog, ids);
  dialog.title = DialogText(state, dialog.page, dialog.resource);
}

// Wraps the dialog's own proc, shows the dialog and returns what runModal gives, or 0 without that
// service. The wrapper holds state by reference, so state must outlive the dialog's events.
int32_t RunSetupDialog(LauncherState& state, Dialog& dialog) {
  // Every setup dialog answers the application's return alike; its own
  // procedure sees only its controls' events.
  dialog.proc = [&state, own = std::move(dialog.proc)](Dialog& d, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Activate) {
      DialogDefaultProc(state, d, e);
    } else if (own) {
      own(d, e);
    }
  };
  state.mainWindowActive = false;
  int32_t result = 0;
  if (state.services.runModal) {
    result = state.services.runModal(dialog);
  } else {
    // No way to show anything: the dialog is cancelled.
    std::fprintf(stderr, "dialog %d cannot be shown\n", dialog.resource);
  }
  // ChooseFile sets this flag and leaves it set, so it is cleared here; while it stands,
  // ReinitSubsystems does nothing.
  state.fileChooserOpen = false;
  state.mainWindowActive = true;
  return result;
}

// Handles the application's return. When no input exists nothing is done; otherwise input is
// attached to the main window and the display rebuild is noted in pendingRebuild, not run from
// inside the event.
void DialogDefaultProc(LauncherState& state, Dialog& dialog, const DialogEvent& event) {
  (void)dialog;
  if (event.kind != DialogEventKind::Activate) return;
  if (!Call(state.services.rebuild.inputExists, false)) return;
  Call(state.services.rebuild.attachInputToMainWindow);
  state.pendingRebuild = kRebuildDisplay;
  state.mainWindowActive = false;
}

// Returns nullopt when the chooser service is unset, gives nothing or gives an empty path.
// currentDialog is -1 while the chooser is up, then 0 for the main window or the owner's number.
std::optional<std::string> ChooseFile(LauncherState& state, bool save, bool ownedByMain,
                                      int32_t ownerDialog, const std::string& filterName,
                                      const std::string& patterns, const std::string& title) {
  state.fileChooserOpen = true;
  state.mainWindowActive = false;
  state.currentDialog = -1;
  std::optional<std::string> chosen;
  if (state.services.chooseFile) chosen = state.services.chooseFile(save, filterName, patterns, title);
  if (chosen && chosen->empty()) chosen.reset();
  if (ownedByMain) {
    Call(state.services.rebuild.showMainWindow);
    state.currentDialog = 0;
    if (state.pendingRebuild != 0) {
      ReinitSubsystems(state, state.pendingRebuild);
      state.pendingRebuild = 0;
    }
  } else {
    state.currentDialog = ownerDialog;
  }
  state.mainWindowActive = true;
  return chosen;
}

// Rebuilds the device groups named by the bits in `groups`, in the fixed order display, sound,
// input. Returns 1 when done, or at once while a file chooser is open, and 0 when the display
// cannot be brought back, in which case sound and input are not touched.
int32_t ReinitSubsystems(LauncherState& state, uint32_t groups) {
  if (state.fileChooserOpen) return 1;
  DeviceRebuildHooks& h = state.services.rebuild;
  Call(h.showMainWindow);
  if (groups & kRebuildDisplay) {
    Call(h.disable3DObjects);
    // A successful reset keeps the screen. Otherwise the texture cache and the start-up bitmaps
    // are freed before the screen is closed and a new one is opened.
    if (!Call(h.resetDisplay, true)) {
      Call(h.freeTextureCache);
      Call(h.freeStartupBitmaps);
      Call(h.closeScreen);
      if (state.config != nullptr) {
        // Drops bits 0x1800 and sets 0xe0 before reopening: 0x1801 becomes 0xe1.
        state.config->videoFlags = (state.config->videoFlags & ~0x1800u) | 0xe0u;
      }
      if (!Call(h.openScreen, false)) {
        ShowWarning(state, kDeviceMessagesPage, 587, 586);
        return 0;
      }
      if (!Call(h.showStartupScreen, true)) {
        Call(h.closeScreen);
        ShowWarning(state, kDeviceMessagesPage, 589, 588);
        return 0;
      }
      if (!Call(h.resetRenderResources, true)) {
        Call(h.freeStartupBitmaps);
        Call(h.closeScreen);
        ShowWarning(state, kDeviceMessagesPage, 589, 588);
        return 0;
      }
    }
    // Needed after a plain reset as well as after a reopened screen, hence outside the block
    // above.
    if (!Call(h.rebuildTextureTable, true)) {
      Call(h.freeTextureCache);
      Call(h.freeStartupBitmaps);
      Call(h.closeScreen);
      ShowWarning(state, kDeviceMessagesPage, 589, 588);
      return 0;
    }
    // Pairs with disable3DObjects and waits until the texture table is rebuilt.
    Call(h.enable3DObjects);
    Call(h.clearScreen);
    Call(h.requestScreenClear);
  }
  if (groups & kRebuildSound) {
    // An existing engine is wound down, from the scene's sounds to the engine itself, before a new
    // one is created.
    if (Call(h.soundExists, false)) {
      Call(h.stopSceneSounds);
      Call(h.releaseEffectSamples);
      Call(h.resetSoundEngine);
      Call(h.shutdownSound);
    }
    // A failure here goes to ExitGame, unlike a display failure, which is returned to the caller;
    // an unset createSound counts as success.
    if (!Call(h.createSound, true)) ExitGame(kExitReady);
    Call(h.requestScreenClear);
  }
  if (groups & kRebuildInput) {
    if (Call(h.inputExists, false)) Call(h.shutdownInput);
    if (!Call(h.createInput, true)) ExitGame(6);
  }
  state.pendingRebuild = 0;
  state.mainWindowActive = true;
  Call(h.reattach);
  return 1;
}

// ---------------------------------------------------------------- launcher

void ApplyLauncherChecks(LauncherState& state, const Dialog& launcher) {
  foundation::GeneralConfig& c = *state.config;
  // Sets or clears, so an unticked box also removes a bit left from before: word 0x5 with bit 0x4
  // and false gives 0x1.
  auto put = [](uint32_t& word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); };
  put(c.developerFlags, foundation::kDevSkipSettings, launcher.at(kLauncherDefaults).checked);
  put(c.developerFlags, foundation::kDevBenchmark, launcher.at(kLauncherBenchmark).checked);
  put(c.audioFlags, foundation::kAudioEnvironmental, launcher.at(kLauncherEnvironmental).checked);
  c.developerFlags &= ~foundation::kDevLauncher;
}

namespace {

// Describes the launcher and its events; nothing is shown until RunLauncher passes it on. The proc
// keeps state by reference and uses its config and device, so both must be set before the dialog
// runs.
Dialog BuildLauncher(LauncherState& state) {
  Dialog d;
  d.resource = kLauncherDialog;
  d.page = kLauncherPage;
  d.add(kLauncherBackground, ControlKind::Picture).image = kImageBackground;
  d.add(kLauncherTitle, ControlKind::Static);
  d.add(kLauncherFooter, ControlKind::Static);
  d.add(kLauncherGraphics, ControlKind::Button);
  d.add(kLauncherInput, ControlKind::Button);
  d.add(kLauncherLogo, ControlKind::Button);
  d.add(kLauncherCaptureFolder, ControlKind::Button);
  d.add(kLauncherMod, ControlKind::Button);
  d.add(kLauncherDefaults, ControlKind::CheckBox);
  d.add(kLauncherBenchmark, ControlKind::CheckBox);
  d.add(kLauncherEnvironmental, ControlKind::CheckBox, "EAX");
  // Cancel stands left of Start, and Tab goes that way.
  d.add(kIdCancel, ControlKind::Button);
  d.add(kIdOk, ControlKind::Button);
  d.proc = [&state](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        // These two start unticked at each opening, whatever developerFlags holds; the
        // environmental box follows the configuration.
        dlg.at(kLauncherDefaults).checked = false;
        dlg.at(kLauncherBenchmark).checked = false;
        dlg.at(kLauncherEnvironmental).checked =
            (state.config->audioFlags & foundation::kAudioEnvironmental) != 0;
        dlg.at(kLauncherMod).enabled = ModsPresent(state);
        LabelControls(state, dlg,
                      {kLauncherTitle, kLauncherFooter, kIdOk, kIdCancel, kLauncherGraphics,
                       kLauncherInput, kLauncherLogo, kLauncherCaptureFolder, kLauncherMod,
                       kLauncherDefaults, kLauncherBenchmark});
        {
          std::optional<std::string> title;
          if (state.services.text) title = state.services.text(dlg.page, dlg.resource);
          dlg.title = title ? *title : script::kTextIdNotFound;
        }
        state.config->gameSetting = kLauncherGameSetting;
        return;
      case DialogEventKind::Command:
        switch (e.id) {
          case kIdOk:
            // The boxes must be applied first, because the next test reads kDevSkipSettings from
            // the flags they set.
            ApplyLauncherChecks(state, dlg);
            if (state.config->developerFlags & foundation::kDevSkipSettings) {
              foundation::DeleteSettingsKey(*state.config);
              foundation::SetDefaultSettings(*state.config, *state.device);
            } else {
              foundation::SaveSettings(*state.config, *state.device);
            }
            state.fileChooserOpen = false;
            // 1 means start; Cancel closes with 0, which RunLauncherOrExit answers with ExitGame.
            dlg.close(1);
            return;
          case kIdCancel:
            state.fileChooserOpen = false;
            dlg.close(0);
            return;
          case kLauncherGraphics:
            ShowGraphicsDialog(state);
            return;
          case kLauncherInput:
            ShowControllerDialog(state);
            return;
          case kLauncherLogo:
            ShowLogoDialog(state);
            return;
          case kLauncherCaptureFolder:
            ShowCaptureFolderDialog(state);
            return;
          case kLauncherMod:
            ShowModsDialog(state);
            return;
          default:
            return;
        }
      default:
        // The launcher runs outside RunSetupDialog, so it answers the
        // application's return itself.
        DialogDefaultProc(state, dlg, e);
        return;
    }
  };
  return d;
}

}  // namespace

int32_t RunLauncher(LauncherState& state) {
  Dialog d = BuildLauncher(state);
  state.mainWindowActive = false;
  const int32_t result = state.services.runModal ? state.services.runModal(d) : 0;
  state.mainWindowActive = true;
  return result;
}

int32_t RunLauncherOrExit(LauncherState& state) {
  const int32_t result = RunLauncher(state);
  if (result == 0) ExitGame(kExitReady);
  return result;
}

// Returns the parameter for the first run. For a benchmark it also clears bit 0x800000 of
// videoD3DFlags and sets kDevNoSaveAtExit. It reads the benchmark bit that ApplyLauncherChecks
// writes, so it belongs after the launcher.
int32_t ApplyLauncherOutcome(foundation::GeneralConfig& config) {
  if ((config.developerFlags & foundation::kDevBenchmark) == 0) return kFirstRunParameter;
  config.videoD3DFlags &= ~0x800000u;
  config.developerFlags |= foundation::kDevNoSaveAtExit;
  return kBenchmarkRunParameter;
}

// -------------------------------------------------------------- player logo

const char* BuiltInLogoName(int32_t index) {
  return index >= 0 && index < kBuiltInLogoCount ? kLogoNames[index] : nullptr;
}

// A negative number means an imported picture, named by its path. That pointer goes into
// state.device and holds until the string changes; an index beyond the table gives nullptr.
const char* CurrentLogoName(const LauncherState& state) {
  const int32_t index = state.device->logoPictureNum;
  if (index < 0) {
    return state.device->logoPictureName.empty() ? nullptr : state.device->logoPictureName.c_str();
  }
  return BuiltInLogoName(index);
}

// Loads a picture into importedPreview and returns 1, or 0 with the preview empty. The old preview
// is cleared first, so a failure cannot leave it showing.
int32_t ImportPicture(LauncherState& state, const std::string& path) {
  state.importedPreview.rgb.clear();
  if (path.size() < 4) return 0;
  // Takes the last four characters: "a.jpg" gives ".JPG" and is known, while "a.jpeg" gives "JPEG"
  // and is refused.
  const std::string ending = ToUpperAscii(std::string_view(path).substr(path.size() - 4));
  static constexpr const char* kTypes[] = {".BMP", ".JPG", ".GIF", ".TIF", ".PNG", ".TGA", ".PCX"};
  const char* type = nullptr;
  for (const char* t : kTypes) {
    if (ending == t) type = t + 1;
  }
  if (type == nullptr || !state.services.readPicture) return 0;
  LogoPicture picture;
  if (!state.services.readPicture(path, type, picture)) return 0;
  if (picture.rgb.size() != kLogoBlockBytes) return 0;
  state.importedPreview = std::move(picture);
  return 1;
}

// Edits local copies of the logo number and path; Ok writes them to state.device, Cancel drops
// them. Both close with 1, so the result does not tell them apart. The lambdas capture the locals
// by reference, which works because the dialog has ended before this function returns.
int32_t ShowLogoDialog(LauncherState& state) {
  int32_t index = state.device->logoPictureNum;
  std::string path = state.device->logoPictureName;
  if (index < 0 && path.empty()) {
    index = 0;
  } else if (index < 0 && ImportPicture(state, path) == 0) {
    path.clear();
  }
  if (index >= kBuiltInLogoCount) index = 0;  // a stored index no logo has

  Dialog d;
  d.resource = kLogoDialog;
  d.page = kLogoPage;
  d.add(kLogoPreview, ControlKind::Picture);
  d.add(kLogoGroup, ControlKind::Group);
  DialogControl& slider = d.add(kLogoSlider, ControlKind::Trackbar);
  slider.rangeMin = 0;
  slider.rangeMax = kBuiltInLogoCount - 1;
  slider.pageSize = 1;
  d.add(kLogoImported, ControlKind::CheckBox);
  d.add(kLogoImport, ControlKind::Button);
  d.add(kIdOk, ControlKind::Button);
  d.add(kIdCancel, ControlKind::Button);

  // Brings the controls in line with index: negative for the imported picture, with the slider
  // disabled, otherwise the built-in logo of that number. It has to follow a change of index, or
  // the dialog shows the old choice.
  auto show = [&](Dialog& dlg) {
    DialogControl& preview = dlg.at(kLogoPreview);
    if (index < 0) {
      dlg.at(kLogoImport).enabled = true;
      dlg.at(kLogoImported).checked = true;
      dlg.at(kLogoSlider).enabled = false;
      preview.image = kImageImportedLogo;
    } else {
      dlg.at(kLogoImport).enabled = false;
      dlg.at(kLogoImported).checked = false;
      dlg.at(kLogoSlider).enabled = true;
      dlg.at(kLogoSlider).position = index;
      preview.image = std::string(kImageLogoPrefix) + std::to_string(index);
    }
  };
  // The chooser, then the import; returns false when the player cancelled.
  auto choose = [&](Dialog& dlg) {
    std::optional<std::string> file =
        ChooseFile(state, false, false, dlg.resource, "Images",
                   "*.pcx;*.tga;*.png;*.tif;*.gif;*.jpg;*.bmp", "Load picture");
    if (!file) return false;
    // A picture that cannot be read falls back to logo 0; a cancelled chooser has already returned
    // with index and path unchanged.
    if (ImportPicture(state, *file) != 0) {
      index = -1;
      path = *file;
    } else {
      index = 0;
      path.clear();
    }
    return true;
  };

  d.proc = [&](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        LabelDialog(state, dlg, {kIdOk, kIdCancel, kLogoGroup, kLogoImported, kLogoImport});
        show(dlg);
        return;
      case DialogEventKind::Scrolled:
        if (e.id == kLogoSlider) {
          index = dlg.at(kLogoSlider).position;
          show(dlg);
        }
        return;
      case DialogEventKind::Command:
        switch (e.id) {
          case kLogoImport:
            if (choose(dlg)) show(dlg);
            return;
          case kLogoImported:
            // Ticking asks for a file. If the player cancels, index is still 0 or more and show
            // unticks the box again.
            if (dlg.at(kLogoImported).checked) {
              choose(dlg);
            } else {
              index = 0;
              path.clear();
            }
            show(dlg);
            return;
          case kIdOk:
            state.device->logoPictureNum = index;
            state.device->logoPictureName = path;
            dlg.close(1);
            return;
          case kIdCancel:
            dlg.close(1);
            return;
          default:
            return;
        }
      default:
        return;
    }
  };
  const int32_t result = RunSetupDialog(state, d);
  // The preview belongs to the dialog; a later CurrentLogoName reads the path.
  state.importedPreview.rgb.clear();
  return result;
}

// --------------------------------------------------------------------- mods

std::vector<std::string> ListMods(const LauncherState& state) {
  std::vector<std::string> mods;
  std::optional<std::vector<std::string>> names = platform::ListMatches(state.modsFolder, "*.cat");
  // A folder that cannot be listed counts as one without mods, which leaves the launcher's mod
  // button disabled.
  if (!names) return mods;
  for (const std::string& name : *names) {
    // A name under four characters would make the length below wrap. "world.cat" becomes "world".
    if (name.size() < 4 || name == "." || name == "..") continue;
    mods.push_back(name.substr(0, name.size() - 4));
  }
  return mods;
}

// The list starts on the mod in use when it is found, ignoring case. Original clears the
// selection, and Ok stores the selected name, or an empty modName when nothing is selected.
int32_t ShowModsDialog(LauncherState& state) {
  Dialog d;
  d.resource = kModsDialog;
  d.page = kModsPage;
  d.add(kModsList, ControlKind::List);
  d.add(kModsOriginal, ControlKind::Button);
  d.add(kIdOk, ControlKind::Button);
  d.add(kIdCancel, ControlKind::Button);
  d.proc = [&state](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init: {
        state.currentDialog = dlg.resource;
        LabelDialog(state, dlg, {kIdOk, kIdCancel, kModsOriginal});
        DialogControl& list = dlg.at(kModsList);
        list.items = ListMods(state);
        list.itemData.assign(list.items.size(), 0);
        for (size_t i = 0; i < list.items.size(); ++i) {
          if (!state.config->modName.empty() && EqualNoCase(list.items[i], state.config->modName)) {
            list.selection = static_cast<int32_t>(i);
            break;
          }
        }
        return;
      }
      case DialogEventKind::Command:
        if (e.id == kModsOriginal) {
          dlg.at(kModsList).selection = -1;
        } else if (e.id == kIdOk) {
          const std::string* chosen = dlg.at(kModsList).selectedItem();
          state.config->modName = chosen != nullptr ? *chosen : std::string();
          dlg.close(1);
        } else if (e.id == kIdCancel) {
          dlg.close(1);
        }
        return;
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// -------------------------------------------------------- screenshot folder

int32_t ShowCaptureFolderDialog(LauncherState& state) {
  Dialog d;
  d.resource = kCaptureFolderDialog;
  d.page = kCaptureFolderPage;
  d.add(kCaptureFolderLabel, ControlKind::Static);
  DialogControl& edit = d.add(kCaptureFolderEdit, ControlKind::Edit);
  edit.maxLength = kCaptureFolderMaxLength;
  d.add(kIdOk, ControlKind::Button);
  d.add(kIdCancel, ControlKind::Button);
  d.proc = [&state](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        LabelDialog(state, dlg, {kIdOk, kIdCancel, kCaptureFolderLabel});
        dlg.at(kCaptureFolderEdit).text =
            std::string(CutUtf8(state.config->captureFolder, kCaptureFolderMaxLength));
        return;
      case DialogEventKind::Command:
        if (e.id == kIdCancel) {
          dlg.close(1);
          return;
        }
        if (e.id != kIdOk) return;
        {
          std::string folder(CutUtf8(dlg.at(kCaptureFolderEdit).text, kCaptureFolderMaxLength));
          // An empty field closes the dialog and keeps the old folder and number.
          if (folder.empty()) {
            dlg.close(1);
            return;
          }
          const std::string resolved = platform::ResolvePath(folder);
          struct stat st {};
          // A plain file of that name also counts as missing: the question follows, and mkdir then
          // fails into the error box.
          const bool exists = ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
          if (!exists) {
            // The box texts stay as the page has them.
            std::optional<std::string> caption, text;
            if (state.services.text) {
              caption = state.services.text(kCaptureFolderPage, 10001);
              text = state.services.text(kCaptureFolderPage, 10000);
            }
            // An unset askYesNo counts as no, and no keeps the dialog open for another name.
            const bool yes =
                state.services.askYesNo &&
                state.services.askYesNo(caption ? *caption : script::kTextIdNotFound,
                                        text ? *text : script::kTextIdNotFound);
            if (!yes) return;
            // Creates just the last part of the path; a missing parent directory leads to the
            // error box.
            if (::mkdir(resolved.c_str(), 0777) != 0) {
              ShowError(state, kCaptureFolderPage, 10011, 10010);
              return;
            }
          }
          // Cuts one trailing separator: "shots/" becomes "shots", while "/" alone is kept.
          if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
            folder.pop_back();
          }
          // Stores the typed form, not the resolved path; the number goes back to 0 even for the
          // same folder.
          state.config->captureFolder = folder;
          state.config->lastScreenshotNumber = 0;
          dlg.close(1);
        }
        return;
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// ---------------------------------------------------------------- LOGO chunk

std::vector<uint8_t> WriteLogoChunk(const LogoPicture& logo) {
  // Layout: LOGO, a byte 1 or 0, the block if 1, then /LOG. Without a picture that is 4 + 1 + 4 =
  // 9 bytes, the least ReadLogoChunk accepts.
  std::vector<uint8_t> out = {'L', 'O', 'G', 'O'};
  const bool present = logo.rgb.size() == kLogoBlockBytes;
  out.push_back(present ? 1 : 0);
  if (present) out.insert(out.end(), logo.rgb.begin(), logo.rgb.end());
  out.insert(out.end(), {'/', 'L', 'O', 'G'});
  return out;
}

// Changes logo only after both marks and the size have been checked. Bytes after the end mark are
// ignored, and any non-zero flag counts as present.
bool ReadLogoChunk(const uint8_t* data, size_t size, LogoPicture& logo) {
  if (data == nullptr || size < 9 || std::memcmp(data, "LOGO", 4) != 0) return false;
  const bool present = data[4] != 0;
  const size_t body = present ? kLogoBlockBytes : 0;
  // The size is tested before memcmp, which would otherwise read past the data when the block is
  // cut short.
  if (size < 5 + body + 4 || std::memcmp(data + 5 + body, "/LOG", 4) != 0) return false;
  if (present) {
    logo.rgb.assign(data + 5, data + 5 + body);
  } else {
    logo.rgb.clear();
  }
  return true;
}

}  // namespace shell
