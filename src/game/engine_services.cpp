/*
 * Wires the game's subsystems together by filling tables of function pointers: the 3D engine,
 * renderer, window, sound, movies, scripts, launcher and space objects call each other only
 * through these slots. The lambdas capture nothing, so they find their data either through a user
 * or context pointer to the world or by asking World() when called; the world passed to the
 * Connect functions must therefore be the one World() returns. Looking subsystems up late lets a
 * device rebuild replace sound, input or screen without wiring again. Some functions do need
 * things to exist first: several dereference the screen and the configuration at once, and
 * ConnectSpaceBodies stores the engine pointer.
 */
#include "game/engine_services.h"

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/frame/frame.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/scene/particles.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/inst_body.h"
#include "b3d/textures/materials.h"
#include "b3d/frame/inst_sounds.h"
#include "b3d/frame/shadow_casters.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/transform.h"
#include "b3d/natives/stand_in.h"
#include "b3d/textures/tex_anim.h"
#include <cmath>
#include <cstdio>

#include "devices/cd_audio.h"
#include "devices/force_feedback.h"
#include "devices/input_hooks.h"
#include "devices/key_codes.h"
#include "collision/collision_model.h"
#include "game/b3d_collision.h"
#include "game/contact_models.h"
#include "devices/media_stream.h"
#include "platform/sdl_audio.h"
#include "platform/sdl_input.h"
#include "platform/window.h"
#include "gfx2d/screen.h"
#include "gfx2d/screen_system.h"
#include "render/device_backend.h"
#include "render/particle_batch.h"
#include "shell/savegame.h"
#include "shell/screen_pictures.h"
#include "shell/sound_table.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "game/engine_rows.h"
#include "game/frame.h"
#include "game/game_screen.h"
#include "game/input_script.h"
#include "shell/q7_engine.h"
#include "space/objects/cut_instances.h"

namespace game {

// The player is looked up on each call, so this one function can sit in the window hooks, the
// script services and the Q7 services whether or not a movie player exists at that moment.
void InterruptMovies() {
  if (World().movies != nullptr) shell::MOV_InterruptAll(*World().movies);
}

void SfxUpdate() {
  if (World().sfx != nullptr) shell::SFX_Update(*World().sfx);
}

// Besides running after the scripts' background step, this is called after body loads, so movies
// keep moving while many bodies are read.
void MovUpdate() {
  if (World().movies != nullptr) shell::MOV_Update(*World().movies);
}

// The script timers take precedence. The plain frame delta goes into the configuration's clock
// only while no timers exist, and with neither present the call does nothing.
void UpdateClock() {
  if (World().timers != nullptr) {
    script::UpdateTimers(World().timers);
  } else if (foundation::GeneralConfig* config = foundation::Config()) {
    foundation::StoreFrameDelta(config->clock);
  }
}

// The clock advances first, so message handlers and the sound update already see the new time.
// Movies are left out because ConnectMovies installs MovUpdate as the separate step that follows.
void Background() {
  UpdateClock();
  foundation::PumpMessages();
  SfxUpdate();
}

namespace {

// The 3D engine's looping instance sounds on the sound engine's channels:
// started silent and waiting, moved in the listening camera's space with
// every change deferred until the listener commits.
const b3d::InstSoundCalls& GameInstSoundCalls() {
  // Built on the first call and kept until the program ends, which is why B3DHostOf may store the
  // table's address.
  static const b3d::InstSoundCalls calls = [] {
    b3d::InstSoundCalls c;
    c.start = [](void*, int32_t sound) -> int32_t {
      shell::SfxState* sfx = World().sfx;
      if (sfx == nullptr || shell::SFX_AcquireSample(*sfx, sound, 33) == nullptr) return -1;
      const int32_t channel = shell::SFX_PlaySample(*sfx, 0, 0, sound, -1, 0, 0, 255, 0);
      // Results outside 0 to kSoundChannels - 1 all become -1, the one failure value callers need
      // to test. The setters below convert the channel to unsigned, where -1 would turn into
      // 4294967295, so a failed start must not reach them.
      return channel >= 0 && channel < devices::kSoundChannels ? channel : -1;
    };
    c.setAll = [](void*, int32_t ch, int32_t inside, int32_t outside, const int32_t cone[3],
                  int32_t minimum, int32_t maximum, int32_t volume) {
      // The callback receives inside before outside, but Channel3DSetAll takes outside first, so
      // the two change places here.
      return devices::Channel3DSetAll(World().sound, static_cast<uint32_t>(ch),
                                      static_cast<uint32_t>(outside), static_cast<uint32_t>(inside),
                                      cone[0], cone[1], cone[2], minimum, maximum,
                                      static_cast<uint32_t>(volume), 0) != 0;
    };
    c.setPosition = [](void*, int32_t ch, const foundation::Vector3& p) {
      return devices::Channel3DSetPosition(World().sound, static_cast<uint32_t>(ch), p.x, p.y,
                                           p.z, 1) != 0;
    };
    c.setVelocity = [](void*, int32_t ch, const foundation::Vector3& v) {
      return devices::Channel3DSetVelocity(World().sound, static_cast<uint32_t>(ch), v.x, v.y,
                                           v.z, 1) != 0;
    };
    c.setCone = [](void*, int32_t ch, const int32_t cone[3]) {
      return devices::Channel3DSetConeOrientation(World().sound, static_cast<uint32_t>(ch),
                                                  cone[0], cone[1], cone[2], 1) != 0;
    };
    c.setVolume = [](void*, int32_t ch, int32_t volume) {
      return devices::ChannelSetVolume(World().sound, static_cast<uint32_t>(ch),
                                       static_cast<uint32_t>(volume), 1) != 0;
    };
    c.playLooping = [](void*, int32_t ch) {
      return devices::ChannelPlayLooping(World().sound, static_cast<uint32_t>(ch)) != 0;
    };
    return c;
  }();
  return calls;
}

}  // namespace

// Gives the renderer its way back into the game. Only the address of the world is stored, so the
// world must outlive the render host.
void ConnectRenderHost(render::RenderHost& render, GameWorld& w) {
  render.user = &w;
  // Override effect 9 (a ship fading through a gate) rewrites record 907
  // of the registry the body renderer draws with.
  render.materialRecord = [](void*, int32_t index) -> b3d::MaterialRecord* {
    b3d::TextureRegistry& registry = b3d::TextureRegistryInstance();
    // The count is read at each call because the registry can be rebuilt. With 907 records the
    // last valid index is 906, so asking for 907 gives null and the caller has to cope with that.
    if (index < 0 || index >= registry.count) return nullptr;
    return &registry.records[static_cast<size_t>(index)];
  };
  render.collisionKilobytes = [](void* user) {
    return collision::CollisionKilobytes(static_cast<GameWorld*>(user)->collisions);
  };
  render.screenAspect = [](void* user, int32_t* x, int32_t* y) {
    auto* world = static_cast<GameWorld*>(user);
    // Two things can be absent: the game screen itself, and the screen inside its system. Either
    // case answers 0 for both values, so a caller must not divide by them untested.
    const gfx2d::Screen* screen =
        world->screen != nullptr ? GameScreenSystem(*world->screen).screen : nullptr;
    *x = screen != nullptr ? screen->spanFactor : 0;
    *y = screen != nullptr ? screen->aspect : 0;
  };
}

// Returns the host by value, with the script machine, configuration and screen parts as they are
// now, so these must be set beforehand. The configuration may not be null, since its run flags are
// read here.
b3d::B3DHost B3DHostOf(GameWorld& w) {
  // The render context is made once and stays with the world. Later calls refresh its host but
  // keep the same context, so what it already holds is not lost.
  if (w.renderContext == nullptr) w.renderContext = new render::RenderContext;
  render::RenderHost& render = w.renderContext->host;
  render.video = w.screen != nullptr ? &GameScreenVideo(*w.screen) : nullptr;
  render.config = w.config;
  ConnectRenderHost(render, w);
  b3d::B3DHost host;
  host.vm = w.vm;
  host.backend = &render::DeviceRenderBackend();
  host.backendState = w.renderContext;
  host.packedTables = (w.config->runFlags & foundation::kRunPackedResources) != 0;
  host.user = &w;
  host.fonts = &w.fonts;
  // Without a screen the blitter keeps the value a new host starts with.
  if (w.screen != nullptr) host.blitter = &GameScreenBlitter(*w.screen);
  host.stopChannel = [](void* user, int32_t channel, int32_t soundId) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->sfx != nullptr) shell::SFX_StopChannel(*world->sfx, channel, soundId);
  };
  host.sounds = &GameInstSoundCalls();
  host.afterBodyLoad = [](void*) { MovUpdate(); };
  // The engine is fetched inside each collision callback because the user pointer carries only the
  // world. While there is no engine no box is made, and the two collision tests below answer 0,
  // the same as their no-hit result.
  host.makeCollisionBox = [](void* user, b3d::B3DInst& inst, int32_t mesh) {
    auto* world = static_cast<GameWorld*>(user);
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance())
      MakeCollisionBox(*engine, world->collisions, inst, mesh);
  };
  host.freeCollisionModel = [](void*, void* model) { FreeBodyCollisionModel(model); };
  host.collideInsts = [](void* user, b3d::B3DInst& a, b3d::B3DInst& b) {
    auto* world = static_cast<GameWorld*>(user);
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    return engine != nullptr ? CollideInstTrees(*engine, world->collisions, a, b) : 0;
  };
  // When the engine is absent, distance is left unwritten, so a caller may read it only after a
  // nonzero answer.
  host.collideInstWithTree = [](void* user, b3d::B3DInst& probe, b3d::B3DInst& tree,
                                foundation::Units range, foundation::Units* distance) {
    auto* world = static_cast<GameWorld*>(user);
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    return engine != nullptr ? CollideInstWithTree(*engine, world->collisions, probe, tree,
                                                   range, distance)
                             : 0;
  };
  host.config = w.config;
  // On false the four values stay as the caller had them.
  host.screenValues = [](void* user, int32_t values[4]) {
    auto* world = static_cast<GameWorld*>(user);
    const gfx2d::Screen* screen =
        world->screen != nullptr ? GameScreenSystem(*world->screen).screen : nullptr;
    if (screen == nullptr) return false;
    values[0] = screen->spanFactor;
    values[1] = screen->aspect;
    values[2] = screen->reserved[0];
    values[3] = screen->reserved[1];
    return true;
  };
  return host;
}

// The per-frame steps the 3D engine calls out for. Engine functions whose signature fits go in
// directly; the lambdas adapt those that need the sound state, the render context or fewer
// arguments.
const b3d::FrameWorkers& GameFrameWorkers() {
  static const b3d::FrameWorkers workers = [] {
    b3d::FrameWorkers f{};
    // Sound positions are given in camera space: the listener sits at the
    // origin looking along z.
    f.placeListener = [](b3d::B3DEngine&) {
      devices::SoundState* sound = World().sound;
      // The first triple points along z and the second along y. The chain stops at the first
      // failure, so the position and velocity are not sent once the orientation has been refused.
      return devices::ListenerSetOrientation(sound, 0, 0, 0x10000, 0, 0x10000, 0, 1) != 0 &&
             devices::ListenerSetPosition(sound, 0, 0, 0, 1) != 0 &&
             devices::ListenerSetVelocity(sound, 0, 0, 0, 1) != 0;
    };
    // Committing is a step of its own, so channel changes made after placeListener can take effect
    // together with the listener's.
    f.commitListener = [](b3d::B3DEngine&) { return devices::ListenerCommit(World().sound) != 0; };
    f.updateSceneSounds = b3d::B3D_UpdateSceneSounds;
    f.markShadowCasters = b3d::B3D_MarkShadowCasters;
    f.drawShadows = b3d::B3D_DrawShadows;
    // Particles: the batch lives on the render context the engine carries.
    f.buildParticleBatch = [](b3d::B3DEngine& engine, b3d::B3DScene& scene) {
      // B3DHostOf stored this context as an untyped pointer, so the cast holds only while
      // backendState is a RenderContext. Without one, no batch is built or drawn.
      if (auto* ctx = static_cast<render::RenderContext*>(engine.host.backendState))
        render::BuildParticleBatch(*ctx, engine, scene);
    };
    f.drawParticleBatch = [](b3d::B3DEngine& engine, b3d::B3DScene& scene, b3d::B3DCamera& camera) {
      if (auto* ctx = static_cast<render::RenderContext*>(engine.host.backendState))
        render::DrawParticleBatch(*ctx, scene, camera);
    };
    f.releaseEmitterParticles = b3d::B3D_ReleaseEmitterParticles;
    // Lens flares.
    f.clearFlareMarks = [](b3d::B3DEngine&, b3d::B3DCamera& camera) {
      b3d::B3D_ClearFlareMarks(camera);
    };
    f.flareStep = b3d::B3D_LensFlareStep;
    f.updateCameraFlares = b3d::B3D_UpdateCameraFlares;
    f.updateLensFlares = b3d::B3D_UpdateLensFlares;
    f.occludeLensFlares = b3d::B3D_OccludeLensFlares;
    // Recording and replay of the drawn frame.
    f.recordFrame = [](b3d::B3DEngine& engine) { b3d::B3D_RecordFrame(engine); };
    f.replayFrame = b3d::B3D_ReplayFrame;
    return f;
  }();
  return workers;
}

// Collects the window hooks in a local table and hands them over in one go at the end, so messages
// never meet a half-filled set.
void ConnectInput() {
  foundation::WindowHooks hooks{};
  devices::InstallInputWindowHooks(hooks);
  devices::InstallMusicWindowHook(hooks);
  hooks.interruptMovies = InterruptMovies;
  // The cursor of mouse messages is kept within the video bitmap, and
  // clicks beside a full screen count as its own.
  hooks.screen = [](foundation::ScreenView& view) {
    const GameWorld& w = World();
    const gfx2d::Screen* screen =
        w.screen != nullptr ? GameScreenSystem(*w.screen).screen : nullptr;
    if (screen == nullptr) return false;
    // A screen without a video bitmap still answers true, with a size of 0 by 0, so that its flags
    // reach the window code.
    view.hasVideoBitmap = screen->videoEbm != nullptr;
    view.width = screen->videoEbm != nullptr ? screen->videoEbm->width : 0;
    view.height = screen->videoEbm != nullptr ? screen->videoEbm->height : 0;
    view.flags = screen->flags;
    return true;
  };
  hooks.paintLines = [](const char* const* lines, int count, int lineHeight) {
    if (World().screen != nullptr) PaintGameWindowLines(*World().screen, lines, count, lineHeight);
  };
  // The input script plays its steps after each poll of the devices.
  World().inputPoll = hooks.inputPoll;
  // The device poll was saved in the world just before this replacement, as the lambda cannot
  // capture it. Saving it afterwards would store this lambda itself, and the poll would call
  // itself without end.
  hooks.inputPoll = [] {
    if (World().inputPoll != nullptr) World().inputPoll();
    InputScriptPoll();
  };
  foundation::SetWindowHooks(hooks);
}

namespace {

// The key names go to scripts as texts that live until the next name.
const char* KeepKeyText(std::optional<std::string> text) {
  // A key without a name gives null and leaves the stored text alone, so a pointer handed out
  // earlier stays valid.
  if (!text) return nullptr;
  // Last key and key name share this one string. A script that asks for the last key and then for
  // a key's name may use only the second pointer.
  World().keyText = std::move(*text);
  return World().keyText.c_str();
}

// Headless runs have no overlay to show the debug lines in, so every line
// a script writes goes to stderr; a line is repeated only when its text
// changed, and two steps of one frame are both reported.
void ReportDebugLine(int32_t line, const char* text) {
  // The input script gets the text before the range and repeat tests, so it also sees unchanged
  // lines and line numbers outside the table. The text must not be null, as it is compared and
  // read below.
  InputScriptDebugLine(text);
  GameWorld& w = World();
  if (line < 0 || line >= foundation::kDebugLineCount) return;
  std::string& shown = w.shownLines[static_cast<size_t>(line)];
  if (shown == text) return;
  shown = text;
  // An emptied line is remembered but not printed. Writing \"A\", then an empty text, then \"A\"
  // again therefore reports \"A\" twice, while \"A\" written twice in a row is reported once.
  if (text[0] != '\0') std::fprintf(stderr, "q7: debug line %d: %s\n", line, text);
}

}  // namespace

// Connects the services scripts call for exit, engine reset, pictures and key names. The screen
// must already be open, because its system is taken by address here.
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
  w.program.services.localizedLastKey = [] {
    const devices::InputState* input = devices::TheInputState();
    // Null reaches the script in two cases: there is no input state, or the key has no name.
    return input != nullptr ? KeepKeyText(devices::LastKeyToLocal(*input)) : nullptr;
  };
  w.program.services.keyName = [](uint16_t key) {
    const devices::InputState* input = devices::TheInputState();
    return input != nullptr ? KeepKeyText(devices::KeyCharToLocal(*input, key)) : nullptr;
  };
}

// The timers are read when the service is called, not now, so a flush acts on whichever set the
// world holds then.
void ConnectTimers(GameWorld& w) {
  w.program.services.flushTimers = [] { script::FlushTimerWaits(World().timers); };
}

// Must run after the sound engine has been created, since its pointer is copied into the setup.
// When a device rebuild makes a new sound engine, createSound passes the new pointer on to the
// effects.
void ConnectSoundEffects(GameWorld& w, shell::SfxSetup& setup) {
  setup.config = w.config;
  setup.sound = w.sound;
  setup.files = shell::FileLayerSampleFiles();
  // Effects settings can change movie volume through this callback, which is ignored while no
  // player exists.
  setup.services.setMovieVolume = [](void*, uint32_t flags, int32_t volume) {
    if (World().movies != nullptr) shell::MOV_SetVolumeByFlags(*World().movies, flags, volume);
  };
  w.program.services.sfxReset = [](int flag) {
    if (World().sfx != nullptr) shell::SFX_Reset(*World().sfx, flag);
  };
}

// Prepares the front end's fonts and start-up display on the open screen. The glyph blitter is
// made first because the fonts point to it, and the start-up data point to the fonts in turn; all
// are members of the world, which must not move afterwards.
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
  // A script that drives the clock must not wait in real time, so the display's sleep becomes an
  // empty function.
  if (InputScriptDrivesTheClock()) w.startup.display.sleepMs = [](void*, uint32_t) {};
}

// The overlay stores the address of the world's fonts and takes the blitter from the open screen,
// so w.screen must not be null.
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
  // The bitmap is asked for on demand instead of being stored, so movies follow a screen that was
  // closed and reopened. Null means there is no screen to draw on.
  setup.targets.screen = [](void*) -> gfx2d::Ebm* {
    gfx2d::Screen* screen = GameScreenSystem(*World().screen).screen;
    return screen != nullptr ? screen->videoEbm : nullptr;
  };
  setup.language = [](void*) {
    // The sound effects' own language wins over the configured one. The braces widen it to
    // int32_t, so both branches have the same type.
    return World().sfx != nullptr ? int32_t{World().sfx->language} : World().config->language;
  };
  w.program.services.interruptMovies = InterruptMovies;
  // Frees the nodes and the voice info but keeps the player itself, so further movies can still be
  // opened.
  w.program.services.freeMovieNodes = [] {
    if (World().movies == nullptr) return;
    shell::MOV_FreeAllNodes(*World().movies);
    shell::MOV_FreeVoiceInfo(*World().movies);
  };
  w.program.services.backgroundAfter = MovUpdate;
}

// Hands the Q7 engine its services and places its address in the engine row, which is how calls
// through that row find it.
void ConnectQ7Engine(GameWorld& w) {
  w.q7.game = &w.game;
  w.q7.config = w.config;
  w.q7.services.interruptMovies = InterruptMovies;
  w.q7.services.loadSaveNames = shell::LoadSaveNamesNative;
  // The border bitmap is read at call time, because a device rebuild can free the start-up
  // bitmaps.
  w.q7.services.blitLogo = [] {
    shell::BlitLogoLetterbox(World().pictures, World().startup.bitmaps.border);
  };
  w.q7.services.debugLineWritten = ReportDebugLine;
  w.q7Row.context = &w.q7;
}

// Describes the current screen to the texture registry and connects animated textures to the clock
// and the movies. It runs again in each texture table rebuild, since the bitmap layer and colour
// depth may differ after the screen was reopened.
void ConnectTextureRegistry(GameWorld& w) {
  b3d::RegistryHost host;
  host.config = w.config;
  host.ebm = &GameScreenEbm(*w.screen);
  host.hardwareDevice = GameScreenHeadless(*w.screen) == 0;
  // Opaque textures follow the configured depth in two steps: 16 or less gives 16 bits, anything
  // above, such as 24, gives 32. Translucent ones use 32 bits whatever the setting.
  const int32_t depth = w.config->depth > 16 ? 32 : 16;
  host.opaque = b3d::TextureFormat{4, depth};
  host.translucent = b3d::TextureFormat{4, 32};
  host.logoName = [](void*) { return shell::CurrentLogoName(World().launcher); };
  b3d::SetRegistryHost(host);
  b3d::TexAnimHost anim;
  anim.now = [](void*) { return World().config->clock.gameClock; };
  // Starts a movie that plays into a texture. The answer is the movie's id, or -1 when there is no
  // player or the movie cannot be opened.
  anim.movieTexture = [](void*, int32_t movie, int32_t texture, const int32_t start[3],
                         const int32_t stop[3]) {
    shell::MovieState* movies = World().movies;
    if (movies == nullptr) return -1;
    shell::MovieNode* node = shell::MOV_FindNode(*movies, movie);
    // A node that is already open is reused, so several requests for one movie do not open it
    // repeatedly.
    if (node == nullptr) node = shell::MOV_OpenMovie(*movies, 0, movie);
    if (node == nullptr) return -1;
    // The flag and texture index are set before the movie starts; otherwise its first frames could
    // go to the screen's bitmap instead of the texture.
    node->flags |= shell::kMovieConnected;
    node->textureIndex = texture;
    shell::MOV_StartMovie(*movies, 0, 0, movie, start[0], start[1], start[2], stop[0], stop[1],
                          stop[2]);
    return movie;
  };
  b3d::SetTexAnimHost(anim);
}

// Supplies the launcher with the single steps of tearing down and recreating display, sound and
// input. The order in which they run is the launcher's; each step reads the world afresh, so it
// sees what the earlier ones left behind.
void ConnectDeviceRebuild(GameWorld& w) {
  shell::DeviceRebuildHooks& h = w.launcher.services.rebuild;
  // An empty function keeps the slot callable although there is nothing to do;
  // attachInputToMainWindow below works the same way.
  h.showMainWindow = [] {};
  // Display.
  // The 3D engine's part does nothing while the engine does not exist.
  h.disable3DObjects = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_DisableAllObjects3D(*engine);
    // This stands outside the engine test because it needs no engine: body materials are released
    // in either case.
    b3d::B3D_ReleaseBodyMaterials();
  };
  h.resetDisplay = [] { return ResetGameScreenDevice(*World().screen) != 0; };
  h.freeTextureCache = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_FreeTextureCache(*engine);
  };
  h.freeStartupBitmaps = [] { shell::FreeStartupBitmaps(World().startup); };
  h.closeScreen = [] { CloseGameScreenForRebuild(*World().screen); };
  // Takes the video flags from the configuration at this moment, so settings changed before the
  // rebuild apply to the new screen.
  h.openScreen = [] {
    GameWorld& world = World();
    return ReopenGameScreen(*world.screen, *world.config, world.config->videoFlags) != 0;
  };
  h.showStartupScreen = [] { return shell::ShowStartupScreen(World().startup) != 0; };
  h.resetRenderResources = [] { return b3d::B3D_ResetRenderResources() != 0; };
  h.rebuildTextureTable = [] {
    // The registry host goes first, so that the table is set up for the reopened screen and not
    // for the closed one.
    ConnectTextureRegistry(World());
    return b3d::InitTextureTable(0) != 0;
  };
  h.enable3DObjects = [] {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_EnableAllObjects3D(*engine);
  };
  h.clearScreen = [] { ClearGameScreen(*World().screen); };
  h.requestScreenClear = [] {
    if (World().input != nullptr) World().input->screenClearRequested = true;
  };
  // Sound.
  h.soundExists = [] { return World().sound != nullptr; };
  h.stopSceneSounds = b3d::B3D_StopSceneSounds;
  h.releaseEffectSamples = [] {
    if (World().sfx != nullptr) shell::ReleaseTableSounds(*World().sfx);
  };
  h.resetSoundEngine = [] {
    if (World().sfx != nullptr) shell::SFX_Reset(*World().sfx, 0);
  };
  // Both places that hold the sound engine are cleared after the shutdown, so soundExists answers
  // false and the subsystem slot keeps no dangling pointer.
  h.shutdownSound = [] {
    devices::SoundShutdown(World().sound);
    World().sound = nullptr;
    foundation::Subsystems().slots[foundation::kSlotSound] = nullptr;
  };
  h.createSound = [] {
    GameWorld& world = World();
    devices::SoundSettings settings;
    settings.expectedCdTrackLength = world.config->cdTrackLength;
    // Starts from the headless host and replaces only the device creation with SDL's, so the
    // remaining callbacks stay the headless ones.
    devices::SoundHost host = devices::HeadlessSoundHost();
    host.createDevice = platform::CreateSdlSoundDevice;
    world.sound = devices::SoundInit(world.config->audioFlags, settings, host);
    foundation::Subsystems().slots[foundation::kSlotSound] = world.sound;
    // The effects keep a sound pointer of their own, which would otherwise still name the engine
    // that was shut down. If creation failed, they receive null here, like the world and the
    // subsystem slot.
    if (world.sfx != nullptr) world.sfx->sound = world.sound;
    return world.sound != nullptr;
  };
  // Input.
  h.inputExists = [] { return World().input != nullptr; };
  h.shutdownInput = [] {
    devices::InputShutdown(World().input);
    World().input = nullptr;
  };
  h.createInput = [] {
    GameWorld& world = World();
    devices::InputEnvironment env;
    // The input system stays owned by the world and is only lent to the new input state, so it
    // survives shutdownInput and serves the next state too.
    env.system = world.inputSystem.get();
    env.window = platform::SdlWindowOf(foundation::AppState().mainWindow);
    world.input = devices::InputInit(
        devices::InputSettingsFrom(*world.config, foundation::AppState().settings), env);
    // Added with an OR so the flags InputInit derived from the settings remain.
    if (world.input != nullptr) world.input->flags |= kInputNewestKeyOnly;
    return world.input != nullptr;
  };
  h.attachInputToMainWindow = [] {};
  // Surface and width are read when the step runs, so the space view receives the values the
  // rebuild has produced.
  h.reattach = [] {
    GameWorld& world = World();
    ReattachAfterVideoReset(world.space, world.startup.bitmaps.surface1, world.config->videoWidth);
  };
}

namespace {

// May load the body through the cache, and gives null without an engine. The two callers copy the
// few numbers they need at once and do not keep the pointer.
b3d::B3DBody* BodyOf(int32_t body) {
  b3d::B3DEngine* engine = b3d::B3DEngineInstance();
  return engine != nullptr ? BodyThroughCache(*engine, body) : nullptr;
}

}  // namespace

// Connects the space objects to bodies, sounds, the force-feedback stick and the ship tables.
// Unlike the stored engine pointer, the hooks look the engine up on each call and do nothing or
// report failure without one.
void ConnectSpaceBodies(GameWorld& w) {
  // The 3D engine exists from start-up step 10 on; objects made before it
  // would get no instances.
  w.space.b3d = b3d::B3DEngineInstance();
  // Returns the address of the live flags, so the space code can change them in place. A rebuild
  // replaces the input state, so the pointer must be asked for each time and not kept.
  w.space.inputFlags = []() -> uint32_t* {
    devices::InputState* input = World().input;
    return input != nullptr ? &input->flags : nullptr;
  };
  ConnectContactModels(w.space, w.collisions);
  space::ObjectBodyHooks& hooks = w.space.bodies;
  hooks.context = &w;
  // A body that cannot be loaded leaves the instance without one (body -1,
  // which SA_GetBody answers).
  hooks.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    if (engine != nullptr && inst != nullptr) b3d::B3D_InstSetBody(*engine, inst, body);
  };
  hooks.makeCollisionModel = [](void* context, b3d::B3DInst* inst, space::CollisionShape shape,
                                int32_t factor, int32_t halfA, int32_t halfB) {
    auto* world = static_cast<GameWorld*>(context);
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    if (engine == nullptr || inst == nullptr) return;
    // A box is built from mesh 0 and ignores the other sizes. Cross and diamond take the two
    // halves first and the factor last, the reverse of the hook's own order.
    switch (shape) {
      case space::CollisionShape::Box:
        MakeCollisionBox(*engine, world->collisions, *inst, 0);
        break;
      case space::CollisionShape::Cross:
        MakeCollisionCross(*engine, world->collisions, *inst, halfA, halfB, factor);
        break;
      case space::CollisionShape::Diamond:
        MakeCollisionDiamond(*engine, world->collisions, *inst, halfA, halfB, factor);
        break;
    }
  };
  hooks.totalSize = [](void*, b3d::B3DInst* inst) {
    return inst != nullptr ? b3d::B3D_InstGetTotalSize(inst) : foundation::Units(0);
  };
  hooks.setObjectRadius = [](void*, b3d::B3DInst* inst, foundation::Units radius) {
    if (inst != nullptr) inst->radius = radius;
  };
  // No marker kind is set aside for these; ours: a body's first point marker
  // is its docking point, its first-kind direction markers are laser
  // mounts and its second-kind ones cockpit mounts.
  hooks.dockingPoint = [](void*, int32_t body, space::Vec3* point) {
    const b3d::B3DBody* b = BodyOf(body);
    // Count and array are both tested before the first marker is read. On false the caller's point
    // is unchanged.
    if (b == nullptr || b->markers.pointCount <= 0 || b->markers.points == nullptr) return false;
    const int32_t* p = b->markers.points[0].position;
    *point = {p[0], p[1], p[2]};
    return true;
  };
  hooks.buildCutInstances = [](void* context, space::SpaceObject* object) {
    auto* world = static_cast<GameWorld*>(context);
    return space::SA_BuildCutInstances(world->space, object->cutId, object->inst, object) != nullptr;
  };
  hooks.cockpitLocalFrame = [](void* context, space::SpaceObject* ship, int32_t cockpit,
                               space::Vec3* pos, space::Mat3* rot) {
    const space::SAState& state = static_cast<GameWorld*>(context)->space;
    space::SA_GetCockpitLocalPos(state, ship, cockpit, pos);
    // The rotation is fetched into the engine's matrix type and copied element by element, because
    // the space code's Mat3 is a different type with a different index type.
    foundation::Matrix3 m;
    space::SA_GetCockpitLocalRot(state, ship, cockpit, &m);
    for (size_t i = 0; i < 9; ++i) (*rot)[i] = m[static_cast<int>(i)];
  };
  // An instance whose body is not loaded still carries the id, so its
  // sound starts as soon as it is heard.
  hooks.setBodySound = [](void*, b3d::B3DInst* inst, int32_t sound, int32_t range) {
    if (inst == nullptr) return;
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    // A result of 0 means the engine did not set the sound, so the id is written into the instance
    // directly.
    if (engine == nullptr || b3d::B3D_InstSetBodySound(*engine, inst, sound) == 0) {
      inst->soundId = sound;
      // A volume of 0 would keep the sound silent once it starts, so it becomes 255; a volume
      // already chosen, such as 128, is kept. The range below is stored on both paths.
      if (inst->soundVolume == 0) inst->soundVolume = 255;
    }
    inst->soundDistanceOffset = foundation::Units(range);
  };
  // Cut parts of an object (lights, doors, turret parts) run from the start
  // of their path for its whole length, as a take would start them.
  hooks.startJob = [](void*, b3d::B3DInst* inst) {
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    if (engine == nullptr || inst == nullptr) return;
    // The cut and path come from the instance's own job, so these must be filled in before the
    // hook is called. An unknown cut leaves the instance at rest.
    const b3d::J3DCut* cut = b3d::B3D_FindCut(*engine, inst->job.cutId);
    if (cut != nullptr) b3d::jobs::J3D_JobStart(*engine, *inst, *cut, inst->job.pathIndex, 0, 0);
  };
  w.space.sounds.context = &w;
  w.space.sounds.playCentre = [](void* context, int32_t id) {
    auto* world = static_cast<GameWorld*>(context);
    if (world->sfx != nullptr) shell::PlaySoundID(*world->sfx, id, 0);
  };
  w.space.sounds.playAtInst = [](void* context, b3d::B3DInst* inst, int32_t id) {
    auto* world = static_cast<GameWorld*>(context);
    if (world->sfx == nullptr || inst == nullptr) return;
    // Placed against the first listening camera of the instance's scene;
    // centred when there is none.
    const b3d::B3DCamera* listener = nullptr;
    if (inst->scene != nullptr) {
      using foundation::ListHead;
      // The cameras are linked through their list node, and the cast is valid only while that node
      // is the first member of B3DCamera. The search ends at the first camera with the listening
      // flag.
      for (foundation::ListNode* n = inst->scene->cameras.head(); !ListHead::isEnd(n); n = n->next) {
        const auto* camera = reinterpret_cast<const b3d::B3DCamera*>(n);
        if ((camera->cameraFlags & b3d::kCameraListening) != 0) {
          listener = camera;
          break;
        }
      }
    }
    if (listener == nullptr) {
      shell::PlaySoundAt(*world->sfx, id, nullptr);
      return;
    }
    shell::SoundPlacement placement{};
    const foundation::Vector3& p = inst->worldPosition;
    const foundation::Vector3& l = listener->worldPosition;
    placement.position[0] = p.x;
    placement.position[1] = p.y;
    placement.position[2] = p.z;
    placement.listener[0] = l.x;
    placement.listener[1] = l.y;
    placement.listener[2] = l.z;
    // Only the first row of the listener's rotation is passed, entries 0 to 2 of nine; the
    // positions above are both in world space.
    for (int i = 0; i < 3; ++i) placement.listenerRow0[i] = listener->worldRotation[i];
    shell::PlaySoundAt(*world->sfx, id, &placement);
  };
  // The player's collisions jolt a force-feedback stick from the side they
  // came from: x along the ship's side axis, y along its forward axis,
  // turned into the stick's polar direction (hundredths of a degree).
  w.space.combat.jolt = [](void*, int32_t x, int32_t y) {
    devices::InputState* input = devices::TheInputState();
    // With both parts 0 there is no direction to push from, so no effect is played.
    if (input == nullptr || (x == 0 && y == 0)) return;
    // Passing x before y measures the angle from the forward axis towards the side axis: x 0, y 1
    // gives 0 degrees and x 1, y 0 gives 90.
    const double degrees = std::atan2(static_cast<double>(x), static_cast<double>(y)) * 180.0 /
                           3.14159265358979323846;
    // A full turn is added first because the remainder of a negative number stays negative in C++.
    // For x -1, y 0 the angle is -90 degrees: -9000 + 36000 = 27000. Straight ahead gives 36000,
    // which wraps to 0, so the result lies between 0 and 35999.
    const int32_t direction = static_cast<int32_t>(std::lround(degrees * 100.0 + 36000.0)) % 36000;
    devices::InputPlayEffect(*input, 1, direction);
  };
  space::TypeTableSources& sources = w.space.typeSources;
  sources.context = &w;
  // A cut's paths for the ship tables: body, custom value and first keys.
  sources.cutPaths = [](void*, int32_t cut, std::vector<space::CutPathInfo>* paths) {
    b3d::B3DEngine* engine = b3d::B3DEngineInstance();
    b3d::J3DCut* c = engine != nullptr ? b3d::J3D_GetCut(*engine, cut) : nullptr;
    if (c == nullptr || c->paths == nullptr) return false;
    // Cleared only once the cut is known to be usable, so a false answer leaves the caller's list
    // intact. A cut with a path array but a count of 0 answers true with an empty list.
    paths->clear();
    for (int32_t i = 0; i < c->pathCount; ++i) {
      const b3d::J3DPath& path = c->paths[i];
      space::CutPathInfo info;
      info.body = path.bodyId;
      info.group = path.custom;
      // Only the first key counts, as the ship tables need the starting placement and not the
      // movement. The has-flags tell a real key at the origin from a path without keys.
      if (path.positionCount > 0 && path.positions != nullptr) {
        info.hasPosition = true;
        info.position = {path.positions[0].x, path.positions[0].y, path.positions[0].z};
      }
      if (path.rotationCount > 0 && path.rotations != nullptr) {
        const b3d::J3DRotationKey& key = path.rotations[0];
        foundation::Matrix3 m;
        // One key layout serves two forms. With the flag, angle turns about the three-part axis,
        // by way of a quaternion; without it, angle, axis[0] and axis[1] are three separate angles
        // and axis[2] is unused.
        if ((key.flags & b3d::kKeyAxisAngle) != 0) {
          foundation::Quat q;
          foundation::QuatFromAxisAngle(key.angle, key.axis[0], key.axis[1], key.axis[2], q);
          foundation::MatrixFromQuat(q, m);
        } else {
          foundation::MatrixFromAngles(m, key.angle, key.axis[0], key.axis[1]);
        }
        info.hasRotation = true;
        for (size_t k = 0; k < 9; ++k) info.rotation[k] = m[static_cast<int>(k)];
      }
      // Paths without keys are added too, so entry i in the list stays path i of the cut.
      paths->push_back(info);
    }
    return true;
  };
  // Reports the marker counts, which may be 0 for a loaded body; false means the body could not be
  // had, and then neither count is written.
  sources.bodyMounts = [](void*, int32_t body, int32_t* lasers, int32_t* cockpits) {
    const b3d::B3DBody* b = BodyOf(body);
    if (b == nullptr) return false;
    *lasers = b->markers.direction1Count;
    *cockpits = b->markers.direction2Count;
    return true;
  };
}

}  // namespace game
