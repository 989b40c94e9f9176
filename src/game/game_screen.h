#pragma once
// The game's screen: the display and its adapter list (start-up step 6),
// the adapter and mode chosen from the settings (step 8), and the screen
// opened on them (step 12). Where there is no display with OpenGL, or the
// screen cannot be opened on it, the screen is headless: memory bitmaps of
// the configured size and a plain game window for input and closing.
// Start-up says so once on stderr and goes on.
//
// The record is opaque so that the display device's declarations stay out
// of code that also sees the sound device's. Main thread only.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "gfx2d/ebm.h"
#include "gfx2d/screen_system.h"
#include "gfx2d/screenshot.h"

namespace devices {
struct VideoDevice;
}
namespace platform {
class Display;
}
namespace shell {
struct LauncherState;
}

namespace game {

struct GameScreen;

// Makes the display through `createDisplay` (null: no display at all) and
// lists its adapters. Never fails: a missing display only makes the screen
// headless later. Owned by the caller until CloseGameScreen(final) and
// FreeGameScreen.
GameScreen* CreateGameScreen(platform::Display* (*createDisplay)());
// The OpenGL back end's display (platform::CreateGlDisplay).
platform::Display* OpenGlDisplay();
void FreeGameScreen(GameScreen* screen);

// The display's device record (the render back end draws through it).
devices::VideoDevice& GameScreenVideo(GameScreen& screen);

// 1 when a display with an adapter list exists.
int GameScreenHasDisplay(const GameScreen& screen);

// Chooses the adapter and mode from the settings; nothing without a
// display. 1 when a mode was chosen.
int ChooseAdapterAndMode(GameScreen& screen, foundation::GeneralConfig& config,
                         foundation::DeviceSettings& settings);

// Opens the screen with `flags` and the configured size and depth, on the
// display device when it has a chosen mode and opens, else headless (one
// line to `notes`). Null only when not even the headless screen opens
// (then the caller ends the program). `config` and `settings` must outlive
// the screen.
gfx2d::Screen* OpenGameScreen(GameScreen& screen, foundation::GeneralConfig& config,
                              foundation::DeviceSettings& settings, uint32_t flags,
                              std::FILE* notes);

// 1 when the open screen is the headless one.
int GameScreenHeadless(const GameScreen& screen);

// The screen code's record and the bitmap context it draws with.
gfx2d::ScreenSystem& GameScreenSystem(GameScreen& screen);
gfx2d::EbmContext& GameScreenEbm(GameScreen& screen);
// Its 2D drawing front end.
gfx2d::Blitter& GameScreenBlitter(GameScreen& screen);

// The debug lines painted into the window (foundation's paintLines hook):
// they show until the next frame, which draws over them; nothing while no
// screen is open.
void PaintGameWindowLines(GameScreen& screen, const char* const* lines, int count,
                          int lineHeight);

// Ends a frame (ScreenFlip); nothing while no screen is open.
void FlipGameScreen(GameScreen& screen);

// Saves the picture last shown as the next numbered screenshot (see
// gfx2d::SaveScreenshot): the device's front buffer, or the headless
// screen's VideoEBM. The number written, 0 when nothing was.
int32_t SaveGameScreenshot(GameScreen& screen, gfx2d::ScreenshotState& state,
                           foundation::Clock& clock);

// Ends a frame the player asked a screenshot of and saves the frame as the
// next numbered screenshot: a windowed screen's from its video bitmap
// before the flip (the game's picture alone, whatever the desktop's size),
// any other from the picture then shown, as SaveGameScreenshot. The number
// written, 0 when nothing was (the frame is flipped all the same).
int32_t FlipGameScreenWithScreenshot(GameScreen& screen, gfx2d::ScreenshotState& state,
                                     foundation::Clock& clock);

// What the display device calls of the engines above it: the 3D engine's
// forgetting of its cameras' viewports (at the flips that ask for it and
// at display events) and the device rebuild after a lost device (groups as
// the launcher's ReinitSubsystems takes them; 0 when the display could not
// be rebuilt). Empty entries do nothing.
struct GameScreenHooks {
  std::function<void()> clearAllViewports;
  std::function<int(uint32_t groups)> reinitSubsystems;
};
void SetGameScreenHooks(GameScreen& screen, const GameScreenHooks& hooks);

// The launcher's adapter lists and choice on this screen's display, so that
// the graphics dialog lists and stores the game's own adapters. Nothing
// without a display.
void UseGameScreenAdapters(GameScreen& screen, shell::LauncherState& launcher);

// The capability lines of the selected adapter (the benchmark report);
// empty without a display.
std::string GameScreenCapsReport(const GameScreen& screen, const foundation::DeviceSettings& device);

// The display rebuild's steps on this screen: reset the device (1 on
// success; 0 without a device), close the screen keeping the window and
// open it again with `flags` and the configured size (1 on success), and
// clear both buffers.
int ResetGameScreenDevice(GameScreen& screen);
void CloseGameScreenForRebuild(GameScreen& screen);
int ReopenGameScreen(GameScreen& screen, foundation::GeneralConfig& config, uint32_t flags);
void ClearGameScreen(GameScreen& screen);

// Closes the screen, the device, the adapter lists and the game window.
// Safe to call twice and before anything was opened.
void CloseGameScreen(GameScreen& screen);

}  // namespace game
