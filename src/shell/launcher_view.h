#pragma once
// The launcher's window: the setup dialogs of shell/launcher.h drawn with
// Dear ImGui on SDL2 and OpenGL. The view is a modal runner for the dialog
// model plus the services that need a screen (message boxes, the file
// chooser, key capture, pictures); everything the dialogs decide stays in
// the model. The window exists from Open to Close, before the game opens
// its own screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialog.h"
#include "shell/launcher.h"

namespace shell {

struct LauncherViewOptions {
  int width = 800;  // the launcher window, in pixels
  int height = 600;
  std::string fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string boldFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // Called after every pass of a dialog's loop with the top dialog and the
  // pass number (counted per dialog from 0); may act on the dialog. For
  // previews and scripted players. Returns how long the view may then
  // wait for the player before the next pass, in ms: 0 for a pass at
  // once with a frame drawn, a negative number for no limit.
  std::function<int(Dialog& top, int pass)> afterFrame;
};

class LauncherView {
 public:
  LauncherView();
  ~LauncherView();
  LauncherView(const LauncherView&) = delete;
  LauncherView& operator=(const LauncherView&) = delete;

  // Opens the window with its GL context; false (with the reason on
  // stderr) when SDL video or OpenGL is unavailable.
  bool open(const LauncherViewOptions& options);
  void close();

  // Points the state's screen services at this view: the modal runner,
  // message boxes, the file chooser, the picture reader, the joystick and
  // display lists (when the state has none yet) and key capture.
  void install(LauncherState& state);

  // Runs a dialog until its procedure closes it; the result. Between the
  // player's actions the dialog waits for events without drawing.
  int32_t runModal(Dialog& dialog);

  // Writes the window's current picture as PNG; false on failure.
  bool saveScreenshot(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a picture file (BMP, JPEG, GIF, TIFF, PNG, TGA, PCX) with SDL2_image
// and scales it to the preview size. False when it cannot be read.
bool ReadPicturePreview(const std::string& path, const std::string& type, LogoPicture& out);

// The attached joysticks as SDL lists them (the joystick subsystem is
// started on demand); none when it cannot be started.
std::optional<std::vector<JoystickInfo>> SdlJoysticks();

// The displays as SDL lists them: full-screen modes from the display's mode
// list, window modes the common sizes that fit the desktop. Stands in until
// the display's own adapter list is wired in.
std::vector<DisplayAdapterInfo> SdlDisplayAdapters();

// The binding bit of an SDL mouse button (1 left, 2 middle, 3 right, 4, 5):
// 0x1, 0x2, 0x10, 0x4, 0x8; 0 for others.
uint32_t MouseButtonBindingBit(int sdlButton);

}  // namespace shell
