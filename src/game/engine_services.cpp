#include "game/engine_services.h"

#include "b3d/b3d_engine.h"
#include "b3d/stand_in.h"
#include "devices/input_hooks.h"
#include "devices/media_stream.h"
#include "foundation/window_proc.h"
#include "game/engine_rows.h"
#include "game/frame.h"
#include "shell/q7_engine.h"

namespace game {

void InterruptMovies() {
  if (World().movies != nullptr) shell::MOV_InterruptAll(*World().movies);
}

void SfxUpdate() {
  if (World().sfx != nullptr) shell::SFX_Update(*World().sfx);
}

void MovUpdate() {
  if (World().movies != nullptr) shell::MOV_Update(*World().movies);
}

void UpdateClock() {
  if (World().timers != nullptr) {
    script::UpdateTimers(World().timers);
  } else if (foundation::GeneralConfig* config = foundation::Config()) {
    foundation::StoreFrameDelta(config->clock);
  }
}

void Background() {
  UpdateClock();
  foundation::PumpMessages();
  SfxUpdate();
}

b3d::B3DHost B3DHostOf(GameWorld& w) {
  b3d::B3DHost host;
  host.vm = w.vm;
  host.packedTables = (w.config->runFlags & foundation::kRunPackedResources) != 0;
  host.user = &w;
  host.stopChannel = [](void* user, int32_t channel, int32_t soundId) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->sfx != nullptr) shell::SFX_StopChannel(*world->sfx, channel, soundId);
  };
  return host;
}

void ConnectDisplayRebuild(shell::DeviceRebuildHooks& rebuild) {
  rebuild.disable3DObjects = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_DisableAllObjects3D(*engine);
    b3d::B3D_ReleaseBodyMaterials();
  };
  rebuild.freeTextureCache = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_FreeTextureCache(*engine);
  };
  rebuild.enable3DObjects = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_EnableAllObjects3D(*engine);
  };
}

void ConnectInput() {
  foundation::WindowHooks hooks{};
  devices::InstallInputWindowHooks(hooks);
  hooks.interruptMovies = InterruptMovies;
  foundation::SetWindowHooks(hooks);
}

void ConnectProgramEngine(GameWorld& w) {
  w.program.services.exitGame = [](int16_t code) { Exit(code); };
  w.program.services.b3dReset = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_Reset(*engine);
  };
  w.program.services.backgroundBefore = Background;
  w.pictures.config = w.config;
  w.pictures.screens = &GameScreenSystem(*w.screen);
  w.pictures.pumpMessages = foundation::PumpMessages;
  w.pictures.buttonHeld = [] {
    const devices::InputState* input = devices::TheInputState();
    return input != nullptr && (input->leftHeld || input->rightHeld);
  };
  w.program.services.viewFullscreen = [](const char* name, int32_t seconds) {
    return shell::ViewPictureFullscreen(World().pictures, name, seconds);
  };
  w.program.services.drawLoadingScreen = [](const char* path) {
    return shell::DrawLoadingScreen(World().pictures, path);
  };
  w.program.services.clearScreen = [] { shell::ClearBackBuffer(World().pictures); };
}

void ConnectTimers(GameWorld& w) {
  w.program.services.flushTimers = [] { script::FlushTimerWaits(World().timers); };
}

void ConnectSoundEffects(GameWorld& w, shell::SfxSetup& setup) {
  setup.config = w.config;
  setup.sound = w.sound;
  setup.files = shell::FileLayerSampleFiles();
  setup.services.setMovieVolume = [](void*, uint32_t flags, int32_t volume) {
    if (World().movies != nullptr) shell::MOV_SetVolumeByFlags(*World().movies, flags, volume);
  };
  w.program.services.sfxReset = [](int flag) {
    if (World().sfx != nullptr) shell::SFX_Reset(*World().sfx, flag);
  };
}

void ConnectStartupScreen(GameWorld& w) {
  gfx2d::ScreenSystem& screens = GameScreenSystem(*w.screen);
  w.glyphs = gfx2d::FrontEndGlyphBlitter(*screens.blitter);
  w.fonts.ebm = &GameScreenEbm(*w.screen);
  w.fonts.blitter = &w.glyphs;
  w.fonts.config = w.config;
  w.startup.config = w.config;
  w.startup.ebm = w.fonts.ebm;
  w.startup.fonts = &w.fonts;
  w.startup.display = shell::FrontEndStartupDisplay(screens);
}

void ConnectDebugOverlay(GameWorld& w) {
  w.overlay.game = &w.game;
  w.overlay.config = w.config;
  w.overlay.blitter = GameScreenSystem(*w.screen).blitter;
  w.overlay.fonts = &w.fonts;
  w.overlay.vm = w.vm;
  w.overlay.scene.panelPage = OverlayPanel;
}

void ConnectMovies(GameWorld& w, shell::MovieSetup& setup) {
  // Frames of connected movies go to their textures, all others to the
  // screen's bitmap.
  setup.config = w.config;
  setup.host = devices::DefaultMediaHost();
  UseB3DTextures(setup.targets);
  setup.targets.ebm = &GameScreenEbm(*w.screen);
  setup.targets.screen = [](void*) -> gfx2d::Ebm* {
    gfx2d::Screen* screen = GameScreenSystem(*World().screen).screen;
    return screen != nullptr ? screen->videoEbm : nullptr;
  };
  setup.language = [](void*) {
    return World().sfx != nullptr ? int32_t{World().sfx->language} : World().config->language;
  };
  w.program.services.interruptMovies = InterruptMovies;
  w.program.services.freeMovieNodes = [] {
    if (World().movies == nullptr) return;
    shell::MOV_FreeAllNodes(*World().movies);
    shell::MOV_FreeVoiceInfo(*World().movies);
  };
  w.program.services.backgroundAfter = MovUpdate;
  w.q7.services.interruptMovies = InterruptMovies;
  w.q7.services.loadSaveNames = shell::LoadSaveNamesNative;
}

}  // namespace game
