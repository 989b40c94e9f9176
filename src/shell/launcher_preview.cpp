// Shows the launcher in its window with English labels and the default
// settings, for looking at the dialogs without the game's text pages.
//
//   launcher_preview                      run it; Start or Cancel ends it
//   launcher_preview --shot out.png       save a picture of the launcher
//   launcher_preview --open 1197 --shot graphics.png
//                                         ... of the dialog a button opens
//   launcher_preview --open 1199 --then 1233 --then 1114 --shot capture.png
//                                         ... and of the dialogs that opens
//
// Texts the working directory's text pages hold win over the built-in ones.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config.h"
#include "foundation/settings.h"
#include "script/heap.h"
#include "script/textdb.h"
#include "shell/launcher.h"
#include "shell/launcher_view.h"
#include "shell/options_dialog.h"

namespace {

using shell::Dialog;

// The key needs both numbers, page first and then id, because ids repeat between pages: 1197 is
// "Graphic resolution" on page 1910 and "Import picture..." on page 1915. The map is built at the
// first call and kept, so later lookups cost no more than a search.
const std::map<std::pair<int32_t, int32_t>, const char*>& EnglishTexts() {
  static const std::map<std::pair<int32_t, int32_t>, const char*> texts = {
      // Launcher.
      {{1910, 106}, "Q7"},
      {{1910, 1216}, "Q7"},
      {{1910, 1217}, "Choose your settings, then press Start. They are kept for the next game."},
      {{1910, 1}, "Start"},
      {{1910, 2}, "Quit"},
      {{1910, 1108}, "Ignore last settings and start with defaults"},
      {{1910, 1197}, "Graphic resolution"},
      {{1910, 1199}, "Input device"},
      {{1910, 1200}, "Player logo"},
      {{1910, 1201}, "Screenshot folder"},
      {{1910, 1235}, "Run as benchmark"},
      {{1910, 1242}, "Mod"},
      // Graphics.
      {{1912, 110}, "Graphic Settings"},
      {{1912, 1219}, "Display device:"},
      {{1912, 1220}, "Resolution:"},
      {{1912, 1095}, "Window"},
      {{1912, 1096}, "Fullscreen"},
      {{1912, 1222}, "Antialias"},
      {{1912, 1068}, "Automatic quality"},
      {{1912, 1237}, "Bump mapping"},
      {{1912, 1238}, "Shadows"},
      {{1912, 1101}, "Reset to default"},
      {{1912, 1102}, "OK"},
      {{1912, 1103}, "Cancel"},
      // Screenshot folder.
      {{1913, 164}, "Screenshot Folder"},
      {{1913, 1221}, "Screenshots are saved in this folder:"},
      {{1913, 1}, "OK"},
      {{1913, 2}, "Cancel"},
      {{1913, 10000}, "The folder does not exist. Create it?"},
      {{1913, 10001}, "Screenshot folder"},
      {{1913, 10010}, "The folder could not be created."},
      {{1913, 10011}, "Screenshot folder"},
      // Controller.
      {{1914, 144}, "Controller Settings"},
      {{1914, 1223}, "Joystick"},
      {{1914, 1225}, "Force feedback:"},
      {{1914, 1226}, "Dead zone:"},
      {{1914, 1239}, "Sensitivity:"},
      {{1914, 1185}, "Use throttle"},
      {{1914, 1186}, "Use rudder"},
      {{1914, 1188}, "Look around with the POV hat"},
      {{1914, 1184}, "Swap rudder and steering"},
      {{1914, 1190}, "Invert tilt"},
      {{1914, 1191}, "Invert rudder"},
      {{1914, 1224}, "Mouse"},
      {{1914, 1187}, "Swap rudder and steering"},
      {{1914, 1189}, "Invert tilt"},
      {{1914, 1233}, "Button assignments..."},
      {{1914, 1}, "OK"},
      {{1914, 2}, "Cancel"},
      {{1914, 10000}, "Weak"},
      {{1914, 10001}, "Medium"},
      {{1914, 10002}, "Strong"},
      // Player logo.
      {{1915, 147}, "Player Logo"},
      {{1915, 1227}, "Choose a logo or import your own picture"},
      {{1915, 1200}, "Imported picture"},
      {{1915, 1197}, "Import picture..."},
      {{1915, 1}, "OK"},
      {{1915, 2}, "Cancel"},
      // Controls.
      {{1916, 132}, "Controls"},
      {{1916, 1114}, "Laser / OK"},
      {{1916, 1115}, "Rocket, hold: launch, menu back"},
      {{1916, 1124}, "Speed modifier (hold)"},
      {{1916, 1172}, "Strafe drive"},
      {{1916, 1117}, "Target next, menu page up"},
      {{1916, 1118}, "Target previous, menu page down"},
      {{1916, 1122}, "Zoom"},
      {{1916, 1161}, "Time acceleration"},
      {{1916, 1119}, "Change monitor selection"},
      {{1916, 1126}, "Change view mode"},
      {{1916, 1176}, "Main menu"},
      {{1916, 1188}, "Options menu"},
      {{1916, 1169}, "OK"},
      {{1916, 1170}, "Cancel"},
      {{1916, 1228}, "Click an action, then press the key or button for it. Only special keys "
                     "such as Shift, Ctrl and Alt can be assigned here."},
      {{1916, 1231}, "Mouse"},
      {{1916, 1230}, "Keyboard"},
      {{1916, 1229}, "Joystick"},
      // Key names and capture.
      {{1917, 133}, "Assign"},
      {{1917, 10301}, "Left button"},
      {{1917, 10302}, "Right button"},
      {{1917, 10303}, "Middle button"},
      {{1917, 10304}, "Button 4"},
      {{1917, 10305}, "Button 5"},
      {{1917, 10201}, "Space"},
      {{1917, 10202}, "Enter"},
      {{1917, 10203}, "Left Ctrl"},
      {{1917, 10204}, "Left Alt"},
      {{1917, 10205}, "Right Alt"},
      {{1917, 10206}, "Right Ctrl"},
      {{1917, 10101}, "Button 1"},
      {{1917, 10102}, "Button 2"},
      {{1917, 10103}, "Button 3"},
      {{1917, 10104}, "Button 4"},
      {{1917, 10105}, "Button 5"},
      {{1917, 10106}, "Button 6"},
      {{1917, 10107}, "Button 7"},
      {{1917, 10108}, "Button 8"},
      {{1917, 10109}, "Button 9"},
      {{1917, 10110}, "Button 10"},
      // Mods.
      {{1918, 179}, "Mods"},
      {{1918, 1}, "OK"},
      {{1918, 2}, "Cancel"},
      {{1918, 3}, "Original"},
  };
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shot;
  int32_t open = 0;
  std::vector<int32_t> inner;  // buttons to click in the dialogs that open, in turn
  int frames = 6;
  // Options are read in pairs of name and value. The bound i + 1 < argc drops a last option that
  // has no value after it, and a pair with an unknown name is passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--shot") == 0) shot = argv[i + 1];
    // atoi gives 0 for text that is not a number, and 0 means that no dialog is opened.
    if (std::strcmp(argv[i], "--open") == 0) open = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--then") == 0) inner.push_back(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
  }

  foundation::GeneralConfig config;
  foundation::DeviceSettings device;
  config.description = &foundation::kGameDescription;
  config.language = script::kDefaultLanguage;
  foundation::StartupInit(config, device);
  foundation::LoadSettings(config, device);

  script::ScriptHeap heap;
  script::TextDatabase db;
  const bool haveHeap = script::HeapInit(heap);
  if (haveHeap) shell::LoadDialogTextPages(heap, db, config.language);
  // Without a heap this stays an empty function, which the text service below tests before
  // calling, so the built-in texts then serve alone.
  shell::TextSource fromFiles =
      haveHeap ? shell::TextDatabaseSource(heap, db, config.language) : shell::TextSource();

  shell::LauncherState state;
  state.config = &config;
  state.device = &device;
  // Asks the text pages first, then the built-in map, and gives nullopt when neither has the text.
  // It refers to fromFiles by reference, so that variable must outlive the launcher's run.
  state.services.text = [&](int32_t page, int32_t id) -> std::optional<std::string> {
    if (fromFiles) {
      if (auto text = fromFiles(page, id)) return text;
    }
    auto it = EnglishTexts().find({page, id});
    if (it == EnglishTexts().end()) return std::nullopt;
    return std::string(it->second);
  };

  shell::LauncherView view;
  shell::LauncherViewOptions options;
  bool taken = false;
  // The view calls this after a pass of its loop, with the dialog on top and that dialog's own
  // pass count, which starts at 0 for each dialog opened. The result is the wait before the next
  // pass in milliseconds: 0 asks for another frame at once, -1 waits for an event.
  options.afterFrame = [&](Dialog& top, int frame) {
    if (shot.empty()) return -1;  // the player's own: it rests until touched
    // Cancelling the top dialog returns to the loop of the one below, whose next call lands here
    // again, so the dialogs close one after the other down to the launcher and the program ends.
    if (taken) {
      // Leave every dialog the way the player would.
      if (!shell::ClickControl(top, top.cancelButton)) top.close(0);
      return 0;
    }
    // Pass 1 comes once in a dialog's life, so the button is clicked once. The click returns only
    // after the dialog it opened has closed, by which time the picture has been taken.
    if (frame == 1 && top.resource == shell::kLauncherDialog && open != 0) {
      shell::ClickControl(top, open);
      return 0;
    }
    if (frame == 1 && !inner.empty() && top.resource != shell::kLauncherDialog) {
      // The id leaves the list before the click, because the click may run a further dialog whose
      // own pass 1 takes the next id from the front. With --then 1233 --then 1114 the controller
      // dialog takes 1233 and the dialog that opens takes 1114.
      const int32_t id = inner.front();
      inner.erase(inner.begin());
      shell::ClickControl(top, id);
      return 0;
    }
    // The default of 6 leaves the window several frames to find its size. A --frames value of 0
    // would picture the launcher at its first pass, before --open gets its click at pass 1.
    if (frame >= frames) {
      if (!view.saveScreenshot(shot)) std::fprintf(stderr, "could not write %s\n", shot.c_str());
      // Set even when the file could not be written, so that the run ends instead of trying again
      // at the next frame.
      taken = true;
      if (!shell::ClickControl(top, top.cancelButton)) top.close(0);
    }
    return 0;
  };
  if (!view.open(options)) return 1;
  // Supplies the dialog runner and the message boxes that RunLauncher works with, and leaves the
  // text service set above as it is.
  view.install(state);
  const int32_t result = shell::RunLauncher(state);
  view.close();
  // The text source reads from this heap and database, so they go after the last dialog has been
  // drawn.
  if (haveHeap) {
    script::FreeAllText(heap, db);
    script::HeapFree(heap);
  }
  std::printf("launcher result %d\n", result);
  return 0;
}
