/*
 * Keeps the game's screen, either on a video device or in memory bitmaps. CreateGameScreen tries
 * to bring up the device, ChooseAdapterAndMode must then succeed, and OpenGameScreen opens on the
 * device or else falls back to the headless screen. Both ways fill the same screen system, so
 * flipping and clearing need not tell them apart, while screenshots, painted lines and device
 * resets do. A non-null system.screen means that a screen is open.
 */
#include "game/game_screen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/adapters.h"
#include "devices/display.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "gfx2d/blit.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/screen_device.h"
#include "platform/display_gl.h"
#include "platform/window.h"
#include "shell/launcher_display.h"
#include "shell/window_text.h"

namespace game {

// The members hold one another's addresses: the device screen points at the video device, and the
// bitmap context at memoryOps. An object must therefore stay where it was created and not be
// copied.
struct GameScreen {
  devices::VideoDevice video;
  // True while the video device is usable; a failed device opening and CloseGameScreen both clear
  // it.
  bool display = false;
  // Result of the last adapter and mode choice; the device is not opened without it.
  bool modeChosen = false;
  // Set when the fallback starts, and nothing here clears it again.
  bool headless = false;
  gfx2d::EbmContext ebm;
  gfx2d::Blitter blitter;
  gfx2d::DeviceScreen device;
  gfx2d::MemoryDisplay memory;
  gfx2d::EbmDeviceOps memoryOps{};  // memory bitmaps: only the display list's node release
  gfx2d::ScreenSystem system;
};

namespace {

// The flip's viewport clear on the device screen: the display's user is the
// device screen, which knows the video device and its hook.
void DeviceClearViewports(void* user) {
  // The hook is read from the video device at each clear, so it may be installed after the screen
  // has opened.
  const auto* device = static_cast<const gfx2d::DeviceScreen*>(user);
  if (device != nullptr && device->video != nullptr && device->video->clearAllViewports)
    device->video->clearAllViewports();
}

// A fresh drawing side: a failed device open leaves nothing behind in it.
void ResetDrawing(GameScreen& s) {
  // Covers only what an opening fills in; the video device and the state flags are left to the
  // caller.
  s.ebm = gfx2d::EbmContext{};
  s.blitter = gfx2d::Blitter{};
  s.system = gfx2d::ScreenSystem{};
  s.device = gfx2d::DeviceScreen{};
}

gfx2d::Screen* OpenOnDevice(GameScreen& s, foundation::GeneralConfig& config,
                            foundation::DeviceSettings& settings, uint32_t flags) {
  // Returning before anything is touched leaves the drawing side fresh for the headless opening.
  if (!s.display || !s.modeChosen) return nullptr;
  s.device.video = &s.video;
  s.device.config = &config;
  s.device.settings = &settings;
  gfx2d::BlitterInit(s.blitter, s.ebm, gfx2d::DeviceBlitOps());
  gfx2d::ScreenDisplay display = gfx2d::DeviceScreenDisplay(s.device);
  display.clearViewports = DeviceClearViewports;
  gfx2d::ScreenSystemInit(s.system, s.ebm, s.blitter, config, display);
  s.system.list.clearRect = gfx2d::DeviceClearRect;
  gfx2d::Screen* screen =
      gfx2d::OpenScreen(s.system, flags, config.videoWidth, config.videoHeight, config.depth);
  if (screen == nullptr) {
    // The screen closes before the video device it was opened on. With display cleared, later
    // resets, reports and adapter calls pass this device by, and the reset lets OpenHeadless start
    // from empty records.
    gfx2d::CloseScreen(s.system, true);
    devices::CloseVideo(s.video, true);
    s.display = false;
    ResetDrawing(s);
  }
  return screen;
}

// The headless screen has no device to hold surfaces or textures: the
// pictures that would go there (the loading screens, the start picture,
// textures) are asked for as memory bitmaps instead, so that they load and
// show on the memory screen and in its screenshots. The screen's opening
// resets the default flags, so this follows every opening.
void AskForMemoryBitmaps(foundation::GeneralConfig& config) {
  for (uint32_t& flags : config.defaultBitmapFlags) flags &= ~gfx2d::kEbmDevice;
}

// Opens the same screen system on memory bitmaps. Null is returned when the window cannot be made
// or the screen does not open.
gfx2d::Screen* OpenHeadless(GameScreen& s, foundation::GeneralConfig& config, uint32_t flags) {
  s.headless = true;
  s.memoryOps.freeDisplayNode = gfx2d::FreeEbmDisplayNode;
  s.ebm.device = &s.memoryOps;
  gfx2d::BlitterInit(s.blitter, s.ebm, nullptr);
  gfx2d::ScreenSystemInit(s.system, s.ebm, s.blitter, config,
                          gfx2d::MemoryScreenDisplay(s.memory));
  foundation::WindowState& ws = foundation::AppState();
  // A window left from an earlier opening is kept; only a missing one is created, and only then is
  // the client rectangle read.
  if (ws.mainWindow == 0) {
    const bool windowed = (flags & devices::kScreenWindowed) != 0;
    const char* title = config.description != nullptr && config.description->programName != nullptr
                            ? config.description->programName
                            : "";
    ws.mainWindow = platform::CreateGameWindow(title, config.videoWidth, config.videoHeight,
                                               windowed, foundation::MainWindowProc);
    if (ws.mainWindow == 0) return nullptr;
    ws.clientRect = platform::ClientRect(ws.mainWindow);
  }
  ws.active = 1;
  // The memory screen knows 8, 16, 24 and 32 bits.
  const int depth = config.depth == 8 || config.depth == 16 || config.depth == 24 ? config.depth : 32;
  // Double buffering is forced whatever the caller's flags say, since the flip has to copy a back
  // buffer over the shown bitmap. A depth outside the known set, such as 15, opens as 32.
  gfx2d::Screen* screen = gfx2d::OpenScreen(s.system, flags | gfx2d::kScreenDoubleBuffered,
                                            config.videoWidth, config.videoHeight, depth);
  if (screen != nullptr) AskForMemoryBitmaps(config);
  return screen;
}

}  // namespace

platform::Display* OpenGlDisplay() { return platform::CreateGlDisplay(); }

// A null factory asks for no device at all, so the later opening goes straight to the headless
// screen. The caller owns the result and gives it back through FreeGameScreen.
GameScreen* CreateGameScreen(platform::Display* (*createDisplay)()) {
  auto* s = new GameScreen;
  if (createDisplay != nullptr) {
    s->video.createDisplay = createDisplay;
    s->display = devices::InitDirect3D(s->video) != 0;
  }
  return s;
}

void FreeGameScreen(GameScreen* screen) {
  if (screen == nullptr) return;
  CloseGameScreen(*screen);
  delete screen;
}

devices::VideoDevice& GameScreenVideo(GameScreen& screen) { return screen.video; }

int GameScreenHasDisplay(const GameScreen& screen) { return screen.display ? 1 : 0; }

int ChooseAdapterAndMode(GameScreen& screen, foundation::GeneralConfig& config,
                         foundation::DeviceSettings& settings) {
  if (!screen.display) return 0;
  // Each call replaces the earlier result, so a failed second choice also blocks the device
  // opening.
  screen.modeChosen = devices::SelectAdapterAndMode(screen.video, config, settings) != 0;
  return screen.modeChosen ? 1 : 0;
}

gfx2d::Screen* OpenGameScreen(GameScreen& screen, foundation::GeneralConfig& config,
                              foundation::DeviceSettings& settings, uint32_t flags,
                              std::FILE* notes) {
  // An open screen is returned as it is; new flags or config sizes have no effect until it is
  // closed.
  if (screen.system.screen != nullptr) return screen.system.screen;
  // Any failure on the device leads to the headless screen, so a null result means that this
  // failed as well.
  if (gfx2d::Screen* opened = OpenOnDevice(screen, config, settings, flags)) return opened;
  if (notes != nullptr) std::fprintf(notes, "q7: no OpenGL display; running on a headless screen\n");
  return OpenHeadless(screen, config, flags);
}

int GameScreenHeadless(const GameScreen& screen) { return screen.headless ? 1 : 0; }

gfx2d::ScreenSystem& GameScreenSystem(GameScreen& screen) { return screen.system; }
gfx2d::EbmContext& GameScreenEbm(GameScreen& screen) { return screen.ebm; }
gfx2d::Blitter& GameScreenBlitter(GameScreen& screen) { return screen.blitter; }

void FlipGameScreen(GameScreen& screen) {
  if (screen.system.screen != nullptr) gfx2d::ScreenFlip(screen.system);
}

int32_t SaveGameScreenshot(GameScreen& screen, gfx2d::ScreenshotState& state,
                           foundation::Clock& clock) {
  gfx2d::Screen* open = screen.system.screen;
  if (open == nullptr || open->videoEbm == nullptr) return 0;
  // The headless picture is already a bitmap in memory and is saved directly. On a device the
  // front buffer is first captured into a temporary bitmap, which is freed after saving.
  if (screen.headless) return gfx2d::SaveScreenshot(screen.ebm, state, clock, open->videoEbm);
  gfx2d::Ebm* shot = gfx2d::CaptureFrontBuffer(screen.ebm, screen.video);
  if (shot == nullptr) return 0;
  const int32_t number = gfx2d::SaveScreenshot(screen.ebm, state, clock, shot);
  gfx2d::EbmFree(screen.ebm, shot);
  return number;
}

int32_t FlipGameScreenWithScreenshot(GameScreen& screen, gfx2d::ScreenshotState& state,
                                     foundation::Clock& clock) {
  gfx2d::Screen* open = screen.system.screen;
  if (open == nullptr) return 0;
  const bool windowed = (open->flags & devices::kScreenWindowed) != 0;
  // Here the flip comes first, so the screenshot shows the frame just presented. A device screen
  // in a window takes the other way and saves its video bitmap before the flip. Without a video
  // bitmap the frame is still flipped, and the result is 0.
  if (screen.headless || !windowed || open->videoEbm == nullptr) {
    gfx2d::ScreenFlip(screen.system);
    return SaveGameScreenshot(screen, state, clock);
  }
  const int32_t number = gfx2d::SaveScreenshot(screen.ebm, state, clock, open->videoEbm);
  gfx2d::ScreenFlip(screen.system);
  return number;
}

void PaintGameWindowLines(GameScreen& screen, const char* const* lines, int count,
                          int lineHeight) {
  gfx2d::Screen* open = screen.system.screen;
  if (open == nullptr || open->videoEbm == nullptr || count <= 0) return;
  if (screen.headless) {
    // The memory screen's VideoEBM is what the window shows; the next
    // flip copies the back buffer over it, as a frame covers the lines.
    shell::PaintWindowLines(screen.blitter, open->videoEbm, lines, count, lineHeight);
    return;
  }
  // The device shows only what it presents: the lines go over the back
  // buffer for one present, and what they covered is put back, so that the
  // frame being drawn is the same as without them.
  gfx2d::Ebm* back = open->backBufferEbm != nullptr ? open->backBufferEbm : open->videoEbm;
  // Only the rows the lines can cover are saved, limited to the buffer: 3 lines of 16 make 48
  // rows, while 40 lines on a buffer 600 high stop at 600 instead of 640. A line height of zero or
  // less ends the call below.
  const int height = std::min<int>(back->height, count * lineHeight);
  if (height <= 0) return;
  // The saved copy is packed without the pitch's padding: a row of 640 pixels at 4 bytes takes
  // 2560 bytes, even where the buffer's pitch is larger.
  const size_t rowBytes = static_cast<size_t>(back->width) * static_cast<size_t>(back->bytesPerPixel);
  std::vector<uint8_t> saved(rowBytes * static_cast<size_t>(height));
  // One walk serves both directions, saving and restoring. A lock result of 2 counts as failure
  // and needs no unlock; a lock that yields no pixels is still unlocked, but reported as not done.
  auto copyRows = [&](bool save) {
    if (gfx2d::EbmLock(screen.ebm, back, nullptr) == 2) return false;
    const bool done = back->pixels != nullptr;
    for (int y = 0; done && y < height; ++y) {
      uint8_t* row = back->pixels + static_cast<ptrdiff_t>(y) * back->pitch;
      uint8_t* keep = saved.data() + rowBytes * static_cast<size_t>(y);
      if (save) {
        std::memcpy(keep, row, rowBytes);
      } else {
        std::memcpy(row, keep, rowBytes);
      }
    }
    gfx2d::EbmUnlock(screen.ebm, back, nullptr);
    return done;
  };
  // If the rows could not be saved, nothing is painted, because the lines could not be taken off
  // the frame again.
  if (!copyRows(true)) return;
  shell::PaintWindowLines(screen.blitter, back, lines, count, lineHeight);
  devices::PresentFrame(screen.video);
  copyRows(false);
}

void SetGameScreenHooks(GameScreen& screen, const GameScreenHooks& hooks) {
  screen.video.clearAllViewports = hooks.clearAllViewports;
  screen.video.reinitSubsystems = hooks.reinitSubsystems;
}

// Without a device the launcher state is left as it was.
void UseGameScreenAdapters(GameScreen& screen, shell::LauncherState& launcher) {
  if (screen.display) shell::UseVideoDevice(launcher, screen.video);
}

std::string GameScreenCapsReport(const GameScreen& screen, const foundation::DeviceSettings& device) {
  if (!screen.display) return {};
  return devices::VideoCapsReport(screen.video, device);
}

// Gives 0 when there is no device to reset; otherwise the device's own result is passed on.
int ResetGameScreenDevice(GameScreen& screen) {
  if (!screen.display || screen.headless) return 0;
  return devices::ResetDevice(screen.video);
}

void CloseGameScreenForRebuild(GameScreen& screen) {
  // The false here, against true in the final close, goes with a later ReopenGameScreen, which
  // works only while system.screen is still set.
  if (screen.system.screen != nullptr) gfx2d::CloseScreen(screen.system, false);
}

int ReopenGameScreen(GameScreen& screen, foundation::GeneralConfig& config, uint32_t flags) {
  // Reopening needs a screen that was opened before and reuses its system, so the blitter and
  // bitmap context are not set up again.
  if (screen.system.screen == nullptr) return 0;
  if (gfx2d::OpenScreen(screen.system, flags, config.videoWidth, config.videoHeight,
                        config.depth) == nullptr)
    return 0;
  if (screen.headless) AskForMemoryBitmaps(config);
  return 1;
}

void ClearGameScreen(GameScreen& screen) {
  if (screen.system.screen != nullptr) gfx2d::ClearScreen(screen.system);
}

// Closes from the inside out: the screen, then the video device, then the window they showed in.
// Only CreateGameScreen sets display, so opening the same object again afterwards gives a headless
// screen.
void CloseGameScreen(GameScreen& screen) {
  if (screen.system.screen != nullptr) gfx2d::CloseScreen(screen.system, true);
  devices::CloseVideo(screen.video, true);
  screen.display = false;
  screen.modeChosen = false;
  foundation::WindowState& ws = foundation::AppState();
  if (ws.mainWindow != 0) platform::DestroyGameWindow(ws.mainWindow);
  // The zero handle tells the exit services that no screen exists and makes a later headless
  // opening create its own window.
  ws.mainWindow = 0;
}

}  // namespace game
