#pragma once
// The launcher and the setup dialogs it opens: the player starts the game
// or cancels, and chooses display, input, logo, screenshot-folder and mod
// settings. Everything here is the dialogs' behaviour over the dialog
// model (shell/dialog.h); what the dialogs need from devices that live
// elsewhere (the display's adapters, the joysticks, the picture reader,
// the file chooser, message boxes, the engines a device rebuild resets)
// comes in through LauncherServices, so the whole launcher runs headless
// under a scripted modal runner.
//
// The dialogs change the configuration record and the device settings in
// place; Start writes them to the settings store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/settings.h"
#include "shell/dialog.h"

namespace script {
struct ScriptHeap;
struct TextDatabase;
}  // namespace script

namespace shell {

// Dialog numbers; each is also the id of the dialog's title text.
inline constexpr int32_t kLauncherDialog = 106;
inline constexpr int32_t kGraphicsDialog = 110;
inline constexpr int32_t kSoundDialog = 131;
inline constexpr int32_t kControlsDialog = 132;
inline constexpr int32_t kKeyCaptureDialog = 133;
inline constexpr int32_t kControllerDialog = 144;
inline constexpr int32_t kLogoDialog = 147;
inline constexpr int32_t kCaptureFolderDialog = 164;
inline constexpr int32_t kModsDialog = 179;
inline constexpr int32_t kInGameMenuDialog = 0;  // has no resource of its own

// Text pages of the dialogs.
inline constexpr int32_t kLauncherPage = 1910;
inline constexpr int32_t kGraphicsPage = 1912;
inline constexpr int32_t kCaptureFolderPage = 1913;
inline constexpr int32_t kControllerPage = 1914;
inline constexpr int32_t kLogoPage = 1915;
inline constexpr int32_t kControlsPage = 1916;
inline constexpr int32_t kKeyNamesPage = 1917;
inline constexpr int32_t kModsPage = 1918;
inline constexpr int32_t kDeviceMessagesPage = 15;

// Launcher controls.
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kLauncherBackground = 1234;
inline constexpr int32_t kLauncherTitle = 1216;
inline constexpr int32_t kLauncherFooter = 1217;
inline constexpr int32_t kLauncherDefaults = 1108;
inline constexpr int32_t kLauncherGraphics = 1197;
inline constexpr int32_t kLauncherInput = 1199;
inline constexpr int32_t kLauncherLogo = 1200;
inline constexpr int32_t kLauncherCaptureFolder = 1201;
inline constexpr int32_t kLauncherBenchmark = 1235;
inline constexpr int32_t kLauncherEnvironmental = 1241;
inline constexpr int32_t kLauncherMod = 1242;

// Logo dialog controls.
inline constexpr int32_t kLogoPreview = 1199;
inline constexpr int32_t kLogoImport = 1197;
inline constexpr int32_t kLogoSlider = 1198;
inline constexpr int32_t kLogoImported = 1200;
inline constexpr int32_t kLogoGroup = 1227;
// Mods dialog controls.
inline constexpr int32_t kModsList = 1243;
inline constexpr int32_t kModsOriginal = 3;
// Screenshot-folder dialog controls.
inline constexpr int32_t kCaptureFolderLabel = 1221;
inline constexpr int32_t kCaptureFolderEdit = 1205;
inline constexpr int32_t kCaptureFolderMaxLength = 255;

// Device groups of a rebuild.
inline constexpr uint32_t kRebuildDisplay = 0x1;
inline constexpr uint32_t kRebuildSound = 0x2;
inline constexpr uint32_t kRebuildInput = 0x4;

// Picture-control names the view understands.
inline constexpr const char* kImageBackground = "background";
inline constexpr const char* kImageImportedLogo = "imported-logo";
// A built-in logo shows as kImageLogoPrefix + index ("logo:0" .. "logo:4").
inline constexpr const char* kImageLogoPrefix = "logo:";

inline constexpr int32_t kBuiltInLogoCount = 5;
inline constexpr int32_t kLogoPreviewSize = 128;
inline constexpr int32_t kFirstRunParameter = 6001;
inline constexpr int32_t kBenchmarkRunParameter = 6628;
inline constexpr int32_t kLauncherGameSetting = 12;

// A picture ready to show: kLogoPreviewSize squared, 3 bytes a pixel (RGB),
// rows top to bottom; empty when there is none.
struct LogoPicture {
  std::vector<uint8_t> rgb;
  bool empty() const { return rgb.empty(); }
};

// One display mode as the display lists it.
struct DisplayModeInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;     // the Direct3D format number
  int32_t bits = 0;        // its bits per pixel
  std::string formatName;  // "X8R8G8B8" ...
};

struct DisplayAdapterInfo {
  std::string description;
  std::vector<DisplayModeInfo> windowModes;
  std::vector<DisplayModeInfo> fullscreenModes;
};

struct JoystickInfo {
  std::string name;
  foundation::Guid guid{};
};

struct SoundDeviceInfo {
  std::string name;
  std::optional<foundation::Guid> guid;  // none: the default device
};

// What a device rebuild does to engines the shell does not own. Every
// entry may be empty: that step is then skipped (an engine that does not
// exist is not touched). Functions returning bool report success.
struct DeviceRebuildHooks {
  std::function<void()> showMainWindow;
  // Display.
  std::function<void()> disable3DObjects;  // render data off, bodies' materials released
  std::function<bool()> resetDisplay;
  std::function<void()> freeTextureCache;
  std::function<void()> freeStartupBitmaps;
  std::function<void()> closeScreen;
  std::function<bool()> openScreen;  // with the configuration's size and flags
  std::function<bool()> showStartupScreen;
  std::function<bool()> resetRenderResources;
  std::function<bool()> rebuildTextureTable;
  std::function<void()> enable3DObjects;
  std::function<void()> clearScreen;
  std::function<void()> requestScreenClear;  // carried out by the next input poll
  // Sound.
  std::function<bool()> soundExists;
  std::function<void()> stopSceneSounds;
  std::function<void()> releaseEffectSamples;
  std::function<void()> resetSoundEngine;
  std::function<void()> shutdownSound;
  std::function<bool()> createSound;
  // Input.
  std::function<bool()> inputExists;
  std::function<void()> shutdownInput;
  std::function<bool()> createInput;
  std::function<void()> attachInputToMainWindow;
  // The game main's reattachment of its start-up surface and bodies.
  std::function<void()> reattach;
};

struct LauncherServices {
  // The UTF-8 text of `id` on `page` in the configuration's language; none
  // when the text is missing. Empty function: every text is missing.
  std::function<std::optional<std::string>(int32_t page, int32_t id)> text;
  // Shows a dialog modally (the view, or the scripted driver in tests).
  ModalRunner runModal;
  // A yes/no warning box; true for Yes. Empty: No.
  std::function<bool(const std::string& caption, const std::string& text)> askYesNo;
  // Error and warning boxes. Empty: the text goes to stderr.
  std::function<void(const std::string& caption, const std::string& text)> errorBox;
  std::function<void(const std::string& caption, const std::string& text)> warningBox;
  // The file chooser: a path, or none when the player cancelled.
  std::function<std::optional<std::string>(bool save, const std::string& filterName,
                                           const std::string& patterns, const std::string& title)>
      chooseFile;
  // Reads a picture file of the given type ("BMP", "JPG", "GIF", "TIF",
  // "PNG", "TGA", "PCX") scaled to the preview size; false when it cannot.
  std::function<bool(const std::string& path, const std::string& type, LogoPicture& out)>
      readPicture;
  // The display's adapters with their window and full-screen modes.
  std::function<std::vector<DisplayAdapterInfo>()> adapters;
  // Chooses the adapter and mode from the settings (adapter name and
  // ordinal, size); false when none fits. Empty: nothing to choose.
  std::function<bool(foundation::GeneralConfig&, foundation::DeviceSettings&)>
      selectAdapterAndMode;
  // The attached game controllers; none when no input system exists.
  std::function<std::optional<std::vector<JoystickInfo>>()> joysticks;
  // The sound output devices; none when they cannot be listed.
  std::function<std::optional<std::vector<SoundDeviceInfo>>()> soundDevices;
  // Opens the input devices for a key capture (false: no capture) and
  // closes them afterwards.
  std::function<bool()> beginCapture;
  std::function<void()> endCapture;
  // The space simulation has a player ship (in-game menu).
  std::function<bool()> playerShipExists;
  // Ends the current run (in-game menu).
  std::function<void()> stopRun;
  DeviceRebuildHooks rebuild;
};

// The launcher's program-wide state: the records the dialogs edit, the
// services, and the dialog state words shared by every setup dialog.
struct LauncherState {
  foundation::GeneralConfig* config = nullptr;
  foundation::DeviceSettings* device = nullptr;
  LauncherServices services;

  // The dialog that last initialised (its number); -1 while a file chooser
  // is open; 0 when that chooser belonged to the main window.
  int32_t currentDialog = 0;
  // Set from the start of a file chooser until a setup dialog closes; no
  // device rebuild runs meanwhile.
  bool fileChooserOpen = false;
  uint32_t pendingRebuild = 0;  // kRebuild* groups waiting for the chooser to close
  bool mainWindowActive = true;

  // The logo dialog's preview of an imported picture.
  LogoPicture importedPreview;
  // Where the mods live; relative to the working directory.
  std::string modsFolder = "mods";
};

// Runs the launcher (dialog 106, no owner). 1: start the game, with the
// settings stored or (start with defaults) reset; 0: the player cancelled.
int32_t RunLauncher(LauncherState& state);
// RunLauncher, then for 0 the normal exit (ExitGame with 0; the game
// window was never opened).
int32_t RunLauncherOrExit(LauncherState& state);

// The check boxes of the launcher into the configuration.
void ApplyLauncherChecks(LauncherState& state, const Dialog& launcher);

// The launcher's outcome as the game main applies it before the first
// run: a benchmark turns automatic quality off and keeps the settings from
// being written at exit. Returns the first run's parameter (6628 for a
// benchmark, 6001 otherwise).
int32_t ApplyLauncherOutcome(foundation::GeneralConfig& config);

using TextSource = std::function<std::optional<std::string>(int32_t page, int32_t id)>;
// The texts of a loaded text database in `language`; both records must
// outlive the source.
TextSource TextDatabaseSource(const script::ScriptHeap& heap, const script::TextDatabase& db,
                              int32_t language);

// Loads the dialogs' pages (15 and 1910..1918) of `language` from their
// files, as the configuration script does; the number loaded.
int LoadDialogTextPages(script::ScriptHeap& heap, script::TextDatabase& db, int32_t language);

// The label of `id` on `page`, or "=TextIDNotFound=", converted for the dialogs.
std::string DialogText(const LauncherState& state, int32_t page, int32_t id);
// Gives every listed control its label from the page.
void LabelControls(const LauncherState& state, Dialog& dialog, std::initializer_list<int32_t> ids);
// The same, and the dialog its title: the page's text for its resource id.
void LabelDialog(const LauncherState& state, Dialog& dialog, std::initializer_list<int32_t> ids);

// The opener pattern of every setup dialog: the main window is inactive
// while the dialog runs, and the file-chooser flag is cleared when it closes.
// The application's return (Activate) gets the common handling below and
// never reaches the dialog's own procedure.
int32_t RunSetupDialog(LauncherState& state, Dialog& dialog);
// The common handling of the application's return to a setup dialog.
void DialogDefaultProc(LauncherState& state, Dialog& dialog, const DialogEvent& event);

// The file chooser. `ownedByMain`: opened for the main window rather than a
// dialog. Returns the chosen path, none when cancelled.
std::optional<std::string> ChooseFile(LauncherState& state, bool save, bool ownedByMain,
                                      int32_t ownerDialog, const std::string& filterName,
                                      const std::string& patterns, const std::string& title);

// Rebuilds the kRebuild* device groups. 1 on success (and while a file
// chooser is open, when nothing is done); 0 when the display could not be
// rebuilt. A sound or input device that cannot be re-created ends the
// program (ExitGame 0 or 6).
int32_t ReinitSubsystems(LauncherState& state, uint32_t groups);

// "images\logo0N.jpg" for a built-in logo index, the imported path for a
// negative one; null when there is none.
const char* CurrentLogoName(const LauncherState& state);
// The built-in logo file of index 0..4; null for any other index.
const char* BuiltInLogoName(int32_t index);

// Makes the imported preview from a picture file. The type is the name's
// last four characters; a name shorter than that, or another ending (such
// as ".jpeg"), is refused. 1 on success; otherwise 0 and the previous
// preview is gone.
int32_t ImportPicture(LauncherState& state, const std::string& path);

// The openers; each returns the dialog's result.
int32_t ShowLogoDialog(LauncherState& state);
int32_t ShowModsDialog(LauncherState& state);
int32_t ShowCaptureFolderDialog(LauncherState& state);

// The names of the mods: the "*.cat" files of the mods folder without their
// last four characters, in a stable order.
std::vector<std::string> ListMods(const LauncherState& state);

// The "LOGO" chunk: tag, presence byte, 128 x 128 x 3 bytes when present,
// "/LOG".
inline constexpr size_t kLogoBlockBytes = 128 * 128 * 3;
std::vector<uint8_t> WriteLogoChunk(const LogoPicture& logo);
// Reads a chunk written by WriteLogoChunk into `logo` (emptied when the
// presence byte is 0). False, leaving `logo` unchanged, for a wrong tag, a
// short block or a wrong closing tag.
bool ReadLogoChunk(const uint8_t* data, size_t size, LogoPicture& logo);

}  // namespace shell
