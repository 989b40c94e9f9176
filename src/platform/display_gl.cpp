/*
 * Offers SDL windows and OpenGL 3.3 as a display with devices, textures and surfaces. GlDisplay
 * lists adapters and modes and creates a GlDevice, which draws into an offscreen back buffer and
 * on present copies that to an offscreen front buffer and to the window. Surfaces and textures
 * keep their pixels in main memory; hooks that run on lock, unlock and draw carry them to or from
 * the GPU, through helpers that convert between formats. The display and its devices share a
 * record of the full-screen modes. The GL calls need the device's context to be current.
 */
#include "platform/display_gl.h"

// Has to stand before SDL_opengl.h, which declares the prototypes of the extension functions only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/device_3d.h"
#include "platform/display_memory.h"
#include "platform/gl_function_table.h"
#include "platform/gl_pipeline.h"
#include "platform/window.h"

namespace platform {
namespace {

// The GL functions reached through a GlFunctions value such as gl_. A new call through gl_ needs
// its name in this list first, or the table has no member for it.
#define Q7_GL_FUNCTIONS(X)                                                                      \
  X(glGetError) X(glGetString) X(glGetIntegerv) X(glClear) X(glClearColor) X(glClearDepth)      \
  X(glClearStencil) X(glEnable) X(glDisable) X(glScissor) X(glViewport) X(glColorMask)          \
  X(glDepthMask) X(glStencilMask) X(glGenTextures) X(glDeleteTextures) X(glBindTexture)         \
  X(glTexImage2D) X(glTexSubImage2D) X(glTexParameteri) X(glPixelStorei) X(glReadPixels)        \
  X(glGenFramebuffers) X(glDeleteFramebuffers) X(glBindFramebuffer) X(glFramebufferTexture2D)   \
  X(glGenRenderbuffers) X(glDeleteRenderbuffers) X(glBindRenderbuffer)                           \
  X(glRenderbufferStorage) X(glFramebufferRenderbuffer) X(glCheckFramebufferStatus)            \
  X(glBlitFramebuffer) X(glFinish) X(glCompressedTexImage2D)

Q7_GL_FUNCTION_TABLE(GlFunctions, Q7_GL_FUNCTIONS)

constexpr DisplayFormat kGlBackBufferFormats[] = {kFmtX1R5G5B5, kFmtR5G6B5, kFmtX8R8G8B8,
                                                  kFmtA8R8G8B8};
// Searched both by checkDeviceFormat, which answers what textures are possible, and by
// createTexture, which refuses the rest, so the two agree. A format added here must be an
// uncompressed one that ToBgra can describe and read.
constexpr DisplayFormat kGlTextureFormats[] = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5,
                                               kFmtX1R5G5B5, kFmtA1R5G5B5, kFmtA4R4G4B4};
// Depth formats the display reports as usable. makeTargets picks a renderbuffer layout for each:
// D24S8 with stencil, D16 with 16 bits, and 24 bits for what remains.
constexpr DisplayFormat kGlDepthFormats[] = {kFmtD16, kFmtD24X8, kFmtD24S8};
// DXT1 textures go to the GPU as they are where it takes S3TC blocks.
constexpr GLenum kGlDxt1 = 0x83F1;  // COMPRESSED_RGBA_S3TC_DXT1_EXT
constexpr const char* kGlS3tc = "GL_EXT_texture_compression_s3tc";

template <size_t N>
bool In(const DisplayFormat (&list)[N], DisplayFormat f) {
  return std::find(std::begin(list), std::end(list), f) != std::end(list);
}

// Converts a rectangle of a memory surface to 0xAARRGGBB words (BGRA bytes
// in memory), and back. The 32-bit layouts are those words already (the X
// byte reads as opaque and is written 0), so their rows are copied whole:
// textures drawn every frame and the back buffer go to the device as they
// are.
void ToBgra(const MemorySurface& s, const DisplayRect& r, std::vector<uint32_t>& out) {
  const DisplayFormat format = s.desc().format;
  PixelFormatDesc f;
  DescribePixelFormat(format, &f);
  const int bpp = FormatBytesPerPixel(format);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // The output has no gaps between rows: pixel (x, y) of the rectangle lands at y * w + x,
  // whatever the surface's pitch. A vector passed in again keeps its storage, so only a larger
  // rectangle makes it allocate.
  out.resize(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = s.data() + static_cast<size_t>(r.top + y) * s.pitch() + r.left * bpp;
    uint32_t* to = &out[static_cast<size_t>(y) * w];
    if (format == kFmtA8R8G8B8 || format == kFmtX8R8G8B8) {
      std::memcpy(to, row, static_cast<size_t>(w) * 4);
      // The X byte may hold anything in memory, but as alpha it would reach the device, so it is
      // forced to 0xFF after the copy.
      if (format == kFmtX8R8G8B8)
        for (int32_t x = 0; x < w; ++x) to[x] |= 0xFF000000u;
      continue;
    }
    for (int32_t x = 0; x < w; ++x) to[x] = PixelToArgb(f, LoadPixel(row + x * bpp, bpp));
  }
}

void FromBgra(MemorySurface& s, const DisplayRect& r, const std::vector<uint32_t>& in) {
  const DisplayFormat format = s.desc().format;
  PixelFormatDesc f;
  DescribePixelFormat(format, &f);
  const int bpp = FormatBytesPerPixel(format);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = s.data() + static_cast<size_t>(r.top + y) * s.pitch() + r.left * bpp;
    const uint32_t* from = &in[static_cast<size_t>(y) * w];
    if (format == kFmtA8R8G8B8) {
      std::memcpy(row, from, static_cast<size_t>(w) * 4);
      continue;
    }
    if (format == kFmtX8R8G8B8) {
      for (int32_t x = 0; x < w; ++x) {
        // Drops the alpha byte the device returned, so 0xFF102030 is stored as 0x00102030.
        const uint32_t v = from[x] & 0x00FFFFFFu;
        std::memcpy(row + x * 4, &v, 4);
      }
      continue;
    }
    for (int32_t x = 0; x < w; ++x) StorePixel(row + x * bpp, bpp, ArgbToPixel(f, from[x]));
  }
}

// Grows `into` (empty when left >= right) to cover `r` as well.
void Include(DisplayRect& into, const DisplayRect& r) {
  // Empty rectangles are ignored, for their edges would otherwise stretch the result. Edges on the
  // right and bottom are exclusive. The result is one bounding box: (2, 2, 4, 4) with (10, 3, 12,
  // 5) becomes (2, 2, 12, 5), including pixels that neither of them covered.
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (into.left >= into.right || into.top >= into.bottom) {
    into = r;
    return;
  }
  into.left = std::min(into.left, r.left);
  into.top = std::min(into.top, r.top);
  into.right = std::max(into.right, r.right);
  into.bottom = std::max(into.bottom, r.bottom);
}

// What a texture level holds on the device. A level written again after
// its first sending (a page drawn into every frame) keeps a copy of the
// bytes sent, so that a redraw sends only the rectangle whose pixels
// differ from them, and nothing when none do; levels written once (a
// loaded picture) keep no copy.
struct LevelOnDevice {
  DisplayRect pending;  // written since the last sending
  // Counts the sendings made by beforeDraw until the copy is taken at the second; the upload at
  // creation is not among them.
  uint32_t sendings = 0;
  std::vector<uint8_t> sent;  // the level's bytes as the device holds them
};

// The part of `r` where `s` differs from `sent` (a copy of the whole level
// in its own layout), which then takes those bytes; empty when nothing
// differs.
DisplayRect ChangedPart(const MemorySurface& s, const DisplayRect& r, std::vector<uint8_t>& sent) {
  // Works row by row: each row is compared first as a whole, then narrowed from both ends to the
  // bytes that differ. The result is the box around those spans, so it can hold some unchanged
  // pixels too. The copy must have the level's size and pitch, since one offset serves both.
  const int bpp = FormatBytesPerPixel(s.desc().format);
  const size_t pitch = s.pitch();
  DisplayRect changed{};
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const size_t from = static_cast<size_t>(y) * pitch + static_cast<size_t>(r.left) * bpp;
    const size_t length = static_cast<size_t>(r.right - r.left) * bpp;
    const uint8_t* now = s.data() + from;
    uint8_t* before = sent.data() + from;
    if (std::memcmp(now, before, length) == 0) continue;
    // memcmp has found a difference in this row, which is what stops both loops; without that
    // check they would run off the ends of an equal row.
    size_t first = 0, last = length;
    while (now[first] == before[first]) ++first;
    while (now[last - 1] == before[last - 1]) --last;
    // Bytes become whole pixels, rounded down on the left and up on the right. With 2 bytes per
    // pixel, differences in bytes 5 and 6 give first 5 and last 7, so left is 5 / 2 = 2 and right
    // (7 + 1) / 2 = 4: pixels 2 and 3.
    const int32_t left = r.left + static_cast<int32_t>(first / bpp);
    const int32_t right = r.left + static_cast<int32_t>((last + bpp - 1) / bpp);
    Include(changed, DisplayRect{left, y, right, y + 1});
    // Only the differing span needs copying, as the rest of the row is equal already. The caller
    // must then send the returned box, or the copy would claim bytes the device lacks.
    std::memcpy(before + first, now + first, last - first);
  }
  return changed;
}

// Passed to the pipeline's draw, which obtains GL names through it. Running beforeDraw first sends
// pending writes just before the texture is used, however many unlocks came earlier. DXT1 textures
// have no such hook, because they are sent at unlock. The argument must be a texture made by
// createTexture, for the cast is unchecked.
uint32_t TextureName(DisplayTexture* t) {
  auto* texture = static_cast<MemoryTexture*>(t);
  if (texture->beforeDraw) texture->beforeDraw();
  return texture->deviceName;
}

// Returns 0 when SDL cannot name the desktop's mode, so callers need no error path of their own.
uint32_t DesktopRefreshRate(uint32_t adapter) {
  SDL_DisplayMode m;
  return SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &m) == 0
             ? static_cast<uint32_t>(m.refresh_rate)
             : 0;
}

// The full-screen sizes offered on a display beside the modes it can
// switch to; a size it cannot switch to shows scaled on the desktop. The
// sizes the game chooses by itself are always there (a desktop smaller
// than them shows the picture scaled down), the larger ones where they fit
// the desktop.
struct ScaledSize {
  int w, h;
  bool always;
};
constexpr ScaledSize kScaledSizes[] = {{640, 480, true},     {800, 600, true},
                                       {1024, 768, true},    {1152, 864, false},
                                       {1280, 960, false},   {1280, 1024, false},
                                       {1600, 1200, false}};

// The display's modes: SDL's, then the scaled sizes it does not list.
std::vector<SDL_DisplayMode> AdapterModes(uint32_t adapter) {
  std::vector<SDL_DisplayMode> modes;
  const int display = static_cast<int>(adapter);
  const int n = SDL_GetNumDisplayModes(display);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(display, i, &m) == 0) modes.push_back(m);
  }
  SDL_DisplayMode desktop;
  // Without a desktop mode there is neither a size to compare with nor a mode to copy, so only
  // SDL's own modes are returned.
  if (SDL_GetDesktopDisplayMode(display, &desktop) != 0) return modes;
  for (const ScaledSize& size : kScaledSizes) {
    // On a 1366x768 desktop 1152x864 is left out, being too high, while 1024x768 is offered
    // without this test.
    if (!size.always && (size.w > desktop.w || size.h > desktop.h)) continue;
    // Width and height alone decide: a size SDL lists at whatever refresh rate is not added a
    // second time.
    const bool listed = std::any_of(modes.begin(), modes.end(), [&](const SDL_DisplayMode& m) {
      return m.w == size.w && m.h == size.h;
    });
    if (listed) continue;
    // Starts from the desktop's mode so that the entry carries its refresh rate and pixel format;
    // the picture is shown on that desktop, not by a mode switch.
    SDL_DisplayMode scaled = desktop;
    scaled.w = size.w;
    scaled.h = size.h;
    modes.push_back(scaled);
  }
  return modes;
}

// The mode each adapter shows while a full-screen device is on it, as the
// display and its devices share it: the adapter's display mode is then the
// device's, also where the desktop kept its own and shows the picture
// scaled.
struct FullScreenModes {
  std::vector<DisplayMode> shown;  // by adapter; width 0: none
  // Grows the list on demand, with the new entries at width 0 and so meaning none. Storing a
  // default DisplayMode withdraws an adapter's entry.
  void set(uint32_t adapter, const DisplayMode& mode) {
    if (shown.size() <= adapter) shown.resize(adapter + 1);
    shown[adapter] = mode;
  }
  // The pointer goes into the vector and is good only until the next set, which may move the
  // entries. The callers here copy the mode at once.
  const DisplayMode* of(uint32_t adapter) const {
    return adapter < shown.size() && shown[adapter].width != 0 ? &shown[adapter] : nullptr;
  }
};

// A device on one window and one GL context, which it owns and deletes. makeTargets builds
// everything that depends on the picture's size, at creation and again at each reset; drawing,
// clearing and locks then work on the back buffer, and present shows it. Row 0 is the top row in
// memory and in the offscreen buffers alike, so rectangles pass between them unchanged, and only
// the copy to the window turns the picture over.
class GlDevice : public Device3D {
 public:
  GlDevice(SDL_Window* window, SDL_GLContext context, const GlFunctions& gl,
           const CreationParameters& creation, const PresentParameters& params,
           std::shared_ptr<FullScreenModes> fullScreen)
      : window_(window), context_(context), gl_(gl), creation_(creation),
        fullScreen_(std::move(fullScreen)) {
    params_ = params;
    // The extension query asks about the current context, so createDevice must have made this
    // device's context current before it constructs the object.
    s3tc_ = SDL_GL_ExtensionSupported(kGlS3tc) == SDL_TRUE;
  }
  ~GlDevice() override {
    // Withdraws the full-screen mode first, so the display reports the desktop's mode again once
    // the device is gone.
    fullScreen_->set(creation_.adapterOrdinal, DisplayMode{});
    // The deletions below are GL calls and act on whichever context is current. They also need the
    // context alive, which is why it is deleted last.
    SDL_GL_MakeCurrent(window_, context_);
    releaseAll3D();
    pipeline_.reset();
    destroyTargets();
    delete backBuffer_;
    SDL_GL_DeleteContext(context_);
  }

  // Builds or rebuilds the pipeline, both colour targets, the depth buffer and the lockable back
  // buffer from params_. It must succeed before the device is used; false means that some part
  // could not be made, and the caller then reports the device as not available.
  bool makeTargets() {
    // Made once and kept over resets, since it does not depend on the size of the picture.
    if (!pipeline_) pipeline_ = GlPipeline::Create();
    if (!pipeline_) return false;
    // Frees the targets of the former size before their names are overwritten; on the first call
    // the names are 0 and nothing happens.
    destroyTargets();
    const GLsizei w = static_cast<GLsizei>(params_.backBufferWidth);
    const GLsizei h = static_cast<GLsizei>(params_.backBufferHeight);
    SetWindowPicture(SDL_GetWindowID(window_), w, h);
    // A windowed device stores an empty mode, which also removes the entry left by an earlier
    // full-screen setting after a reset.
    fullScreen_->set(creation_.adapterOrdinal,
                     params_.windowed ? DisplayMode{}
                                      : DisplayMode{params_.backBufferWidth,
                                                    params_.backBufferHeight,
                                                    DesktopRefreshRate(creation_.adapterOrdinal),
                                                    kFmtX8R8G8B8});
    // The colour targets are unsized RGBA, so that the driver keeps them in
    // the BGRA layout their pixels come in: a window of that layout then
    // takes the present as a plain copy instead of converting every pixel.
    auto colourTarget = [&](GLuint& fbo, GLuint& tex) {
      gl_.glGenTextures(1, &tex);
      gl_.glBindTexture(GL_TEXTURE_2D, tex);
      gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      gl_.glGenFramebuffers(1, &fbo);
      gl_.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    };
    colourTarget(frontFbo_, frontTexture_);
    // Checked now because the next call binds the back framebuffer, and the status is that of the
    // bound one.
    if (gl_.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    colourTarget(backFbo_, backTexture_);
    if (params_.enableAutoDepthStencil) {
      gl_.glGenRenderbuffers(1, &depth_);
      gl_.glBindRenderbuffer(GL_RENDERBUFFER, depth_);
      // The back framebuffer is still bound from the call above, so the depth buffer is attached
      // to it and not to the front one. Stencil shares its renderbuffer with depth, which calls
      // for the combined attachment point; the other formats use the depth point alone.
      const bool stencil = params_.autoDepthStencilFormat == kFmtD24S8;
      const GLenum internal = stencil ? GL_DEPTH24_STENCIL8
                              : params_.autoDepthStencilFormat == kFmtD16 ? GL_DEPTH_COMPONENT16
                                                                          : GL_DEPTH_COMPONENT24;
      gl_.glRenderbufferStorage(GL_RENDERBUFFER, internal, w, h);
      gl_.glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                    stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                    GL_RENDERBUFFER, depth_);
    }
    if (gl_.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;

    // The memory side of the back buffer, in the format that was asked for, while the GPU side
    // stays 32-bit. The game locks this surface, and the two hooks below keep both sides in step.
    SurfaceDesc d;
    d.format = params_.backBufferFormat;
    d.usage = kUsageRenderTarget;
    d.width = params_.backBufferWidth;
    d.height = params_.backBufferHeight;
    delete backBuffer_;
    backBuffer_ = new MemorySurface(d, nullptr);
    // What was drawn exists only on the GPU, so the locked rectangle is fetched before its bytes
    // are handed out.
    backBuffer_->onLock = [this](const DisplayRect& r, uint32_t) { readBack(r); };
    // A read-only lock changes nothing, so it saves the way back to the GPU.
    backBuffer_->onUnlock = [this](const DisplayRect& r, uint32_t flags) {
      if ((flags & kLockReadOnly) == 0) writeBack(r);
    };
    init3D(d.width, d.height, params_.enableAutoDepthStencil,
           (creation_.behaviourFlags & kCreateSoftwareVertexProcessing) != 0);
    // The calls above changed bindings behind the pipeline's back; whatever it remembers of the GL
    // state no longer holds.
    pipeline_->forgetState();
    gl_.glViewport(0, 0, w, h);
    gl_.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Black, as a new device's buffers are.
    gl_.glDisable(GL_SCISSOR_TEST);
    gl_.glClearColor(0, 0, 0, 1);
    gl_.glClear(GL_COLOR_BUFFER_BIT);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, frontFbo_);
    gl_.glClear(GL_COLOR_BUFFER_BIT);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    // Returns with the back framebuffer bound, as later calls expect it to be the drawing target.
    // An error raised by one of the calls above and not yet fetched also counts as failure here.
    return gl_.glGetError() == GL_NO_ERROR;
  }

  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  DisplayResult testCooperativeLevel() override { return kDisplayOk; }

  DisplayResult reset(const PresentParameters& params) override {
    // Refused before anything is touched, so the device goes on with its old targets. A locked
    // back buffer would lose its memory under the caller, and default-pool resources have to be
    // released first.
    if ((backBuffer_ && backBuffer_->locked()) || holdsDefaultPool()) return kErrInvalidCall;
    SDL_GL_MakeCurrent(window_, context_);
    params_ = params;
    // Only a windowed device sizes its window here; in full screen the picture is fitted into
    // whatever size the window has.
    if (params.windowed) {
      SDL_SetWindowSize(window_, static_cast<int>(params.backBufferWidth),
                        static_cast<int>(params.backBufferHeight));
    }
    return makeTargets() ? kDisplayOk : kErrNotAvailable;
  }

  // The rectangles are ignored and the whole picture is shown. The back buffer is copied, not
  // swapped, so its contents remain after the call.
  DisplayResult present(const DisplayRect*, const DisplayRect*) override {
    const GLint w = static_cast<GLint>(params_.backBufferWidth);
    const GLint h = static_cast<GLint>(params_.backBufferHeight);
    // Scissoring cuts both glClear and glBlitFramebuffer, so it has to be off for the whole
    // picture to arrive.
    gl_.glDisable(GL_SCISSOR_TEST);
    // Keeps the shown picture in a buffer of our own, from which getFrontBuffer reads; the
    // window's own front buffer may be scaled or covered.
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, backFbo_);
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo_);
    gl_.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    int ww = w, wh = h;
    // The size in pixels, which on a high-density screen differs from the window's size in points.
    // The picture's size stands in until SDL fills it.
    SDL_GL_GetDrawableSize(window_, &ww, &wh);
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const PictureRect to = FitPicture(ww, wh, w, h);
    // Some of the window stays outside the picture, so it is cleared to black first; after the
    // copy the clear would wipe out the picture.
    if (to.width != ww || to.height != wh) {
      gl_.glClearColor(0, 0, 0, 1);
      gl_.glClear(GL_COLOR_BUFFER_BIT);
    }
    // Row 0 of our buffers is the top; the window's is the bottom. A
    // scaled picture is filtered: at a scale such as 1.4 the nearest
    // pixels would show every other row and column twice.
    const bool scaled = to.width != w || to.height != h;
    // Giving the target's upper edge first turns the picture over: in a window 768 pixels high
    // that it fills, row 0 goes to y 768 and the last row ends at y 0. The source is still the
    // back framebuffer bound above for reading.
    gl_.glBlitFramebuffer(0, 0, w, h, to.x, wh - to.y, to.x + to.width, wh - to.y - to.height,
                          GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
    SDL_GL_SwapWindow(window_);
    // Binds the back buffer for reading and drawing again and makes the pipeline set its state
    // anew, as the copies changed both.
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    pipeline_->forgetState();
    return gl_.glGetError() == GL_NO_ERROR ? kDisplayOk : kErrInvalidCall;
  }

  DisplayResult getBackBuffer(uint32_t index, DisplaySurface** surface) override {
    *surface = nullptr;
    if (index != 0 || !backBuffer_) return kErrInvalidCall;
    backBuffer_->addRef();
    *surface = backBuffer_;
    return kDisplayOk;
  }

  // Copies the last presented picture, from the top left corner, into an A8R8G8B8 surface. Where
  // the surface is larger than the picture, the remaining pixels are left as they were.
  DisplayResult getFrontBuffer(DisplaySurface* dest) override {
    SurfaceDesc d;
    if (!dest || dest->getDesc(&d) != kDisplayOk || d.format != kFmtA8R8G8B8) return kErrInvalidCall;
    const uint32_t w = std::min(d.width, params_.backBufferWidth);
    const uint32_t h = std::min(d.height, params_.backBufferHeight);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo_);
    gl_.glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA,
                     GL_UNSIGNED_BYTE, pixels.data());
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    LockedRect lr;
    const DisplayResult r = dest->lockRect(&lr, nullptr, 0);
    if (r != kDisplayOk) return r;
    // Row by row, because the surface's pitch may be wider than the w * 4 bytes of a packed row.
    for (uint32_t y = 0; y < h; ++y) {
      std::memcpy(lr.bits + static_cast<size_t>(y) * lr.pitch, &pixels[static_cast<size_t>(y) * w], w * 4);
    }
    dest->unlockRect();
    return kDisplayOk;
  }

  DisplayResult getCreationParameters(CreationParameters* p) override {
    *p = creation_;
    return kDisplayOk;
  }
  DisplayResult getDeviceCaps(DeviceCaps* caps) override {
    *caps = GlDeviceCaps();
    caps->adapterOrdinal = creation_.adapterOrdinal;
    return kDisplayOk;
  }
  DisplayResult getDisplayMode(DisplayMode* mode) override {
    // A scaled full-screen picture leaves the desktop's mode alone, so SDL would report the wrong
    // size; the shared record comes first for that reason.
    if (const DisplayMode* shown = fullScreen_->of(creation_.adapterOrdinal)) {
      *mode = *shown;
      return kDisplayOk;
    }
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(static_cast<int>(creation_.adapterOrdinal), &m) != 0) {
      return kErrNotAvailable;
    }
    *mode = {static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h),
             static_cast<uint32_t>(m.refresh_rate), kFmtX8R8G8B8};
    return kDisplayOk;
  }

  DisplayResult beginScene() override {
    // Scenes do not nest: a second begin fails, as does an end without a begin, and the flag keeps
    // its value.
    if (inScene()) return kErrInvalidCall;
    setInScene(true);
    return kDisplayOk;
  }
  DisplayResult endScene() override {
    if (!inScene()) return kErrInvalidCall;
    setInScene(false);
    return kDisplayOk;
  }

  // Clears the given rectangles, or the whole viewport when count is 0, within the viewport in
  // both cases. Requests for a depth or stencil clear are dropped without an error when the device
  // has no depth buffer.
  DisplayResult clear(uint32_t count, const DisplayRect* rects, uint32_t flags, uint32_t colour,
                      float z, uint32_t stencil) override {
    if (count > 0 && !rects) return kErrInvalidCall;
    GLbitfield bits = 0;
    if (flags & kClearTarget) bits |= GL_COLOR_BUFFER_BIT;
    if ((flags & kClearZBuffer) && depth_) bits |= GL_DEPTH_BUFFER_BIT;
    if ((flags & kClearStencil) && depth_) bits |= GL_STENCIL_BUFFER_BIT;
    if (bits == 0) return kDisplayOk;
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    gl_.glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                     (colour & 0xFF) / 255.0f, (colour >> 24) / 255.0f);
    gl_.glClearDepth(z);
    gl_.glClearStencil(static_cast<GLint>(stencil));
    // glClear obeys the write masks, so a mask left by an earlier draw would keep parts of the
    // buffer from being cleared.
    gl_.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.glDepthMask(GL_TRUE);
    gl_.glStencilMask(0xFF);
    gl_.glEnable(GL_SCISSOR_TEST);
    // Masks, clear values and scissoring were set directly, so the next draw must not rely on what
    // the pipeline remembers.
    pipeline_->forgetState();
    const Viewport& v = viewport();
    const DisplayRect vp{static_cast<int32_t>(v.x), static_cast<int32_t>(v.y),
                         static_cast<int32_t>(v.x + v.width), static_cast<int32_t>(v.y + v.height)};
    auto one = [&](DisplayRect r) {
      // Cuts the rectangle to the viewport: with a viewport from x 100 to 300, a rectangle from 50
      // to 200 clears 100 to 200. One that lies outside ends up empty and is skipped, as glScissor
      // takes no negative size.
      r.left = std::max(r.left, vp.left);
      r.top = std::max(r.top, vp.top);
      r.right = std::min(r.right, vp.right);
      r.bottom = std::min(r.bottom, vp.bottom);
      if (r.left >= r.right || r.top >= r.bottom) return;
      // Row 0 is the top in our framebuffer, so the rectangle maps as is.
      gl_.glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
      gl_.glClear(bits);
    };
    if (count == 0) one(vp);
    for (uint32_t i = 0; i < count; ++i) one(rects[i]);
    gl_.glDisable(GL_SCISSOR_TEST);
    return gl_.glGetError() == GL_NO_ERROR ? kDisplayOk : kErrInvalidCall;
  }

  // Makes a texture whose pixels live in memory, with a GL texture beside it. Uncompressed levels
  // note what was written and go up at the next draw; DXT1 levels go up at each writing unlock.
  // The level count is read back from the texture, not taken from the argument.
  DisplayResult createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                              DisplayFormat format, uint32_t pool,
                              DisplayTexture** texture) override {
    *texture = nullptr;
    const DeviceCaps caps = GlDeviceCaps();
    // DXT1 needs the context to take S3TC blocks; there is no path here that unpacks them.
    const bool compressed = format == kFmtDXT1 && s3tc_;
    if (width == 0 || height == 0 || width > caps.maxTextureWidth ||
        height > caps.maxTextureHeight || !(In(kGlTextureFormats, format) || compressed)) {
      return kErrInvalidCall;
    }
    auto* t = new MemoryTexture(width, height, levels, usage, format, pool);
    GLuint name = 0;
    gl_.glGenTextures(1, &name);
    t->deviceName = name;
    gl_.glBindTexture(GL_TEXTURE_2D, name);
    // GL expects a chain down to 1x1 unless told where it ends, and a texture with missing levels
    // cannot be sampled. Three levels give a last index of 2.
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                        static_cast<GLint>(t->getLevelCount() - 1));
    // What was written into each level since it was last sent: pages drawn
    // into many times a frame go to the device once, when next drawn with.
    auto onDevice = std::make_shared<std::vector<LevelOnDevice>>(t->getLevelCount());
    // The hooks set below hold the shared list, so it lives as long as one of them does.
    for (uint32_t i = 0; i < t->getLevelCount(); ++i) {
      MemorySurface* level = t->level(i);
      if (compressed) {
        // Blocks are sent whole: a level goes up again after each write.
        level->onUnlock = [this, name, i, level](const DisplayRect&, uint32_t flags) {
          if ((flags & kLockReadOnly) == 0) uploadBlocks(name, i, *level);
        };
        uploadBlocks(name, i, *level);
        continue;
      }
      // Unsized, as the colour targets: kept in the BGRA layout they are
      // sent in, so that sending a page is a copy for the driver too.
      gl_.glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA,
                       static_cast<GLsizei>(level->desc().width),
                       static_cast<GLsizei>(level->desc().height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                       nullptr);
      // Only remembers the rectangle; several unlocks between two draws merge into one box and
      // cost one sending.
      level->onUnlock = [onDevice, i](const DisplayRect& r, uint32_t flags) {
        if ((flags & kLockReadOnly) == 0) Include((*onDevice)[i].pending, r);
      };
      // The storage above was made without contents, so the level's memory is sent once in full.
      // From here on only differences from this state need sending.
      upload(name, i, *level, RectOf(level->desc()));
    }
    if (!compressed) {
      // Goes through the levels and sends those written since the last draw. The first sending
      // goes out as it is, the second does too but leaves a copy of the level, and from the third
      // on only the part that differs from the copy is sent.
      t->beforeDraw = [this, name, t, onDevice] {
        for (uint32_t i = 0; i < onDevice->size(); ++i) {
          LevelOnDevice& l = (*onDevice)[i];
          DisplayRect r = l.pending;
          if (r.left >= r.right || r.top >= r.bottom) continue;
          // Cleared before the comparison, so a level rewritten with the same pixels is not
          // compared again at each later draw.
          l.pending = DisplayRect{};
          const MemorySurface& level = *t->level(i);
          if (!l.sent.empty()) {
            r = ChangedPart(level, r, l.sent);
            if (r.left >= r.right || r.top >= r.bottom) continue;
          } else if (++l.sendings == 2) {
            // Taken from the whole level, not just the rectangle. That is right because the bytes
            // outside the pending box were sent earlier, and the box itself goes up just below.
            l.sent.assign(level.data(), level.data() + level.desc().size);
          }
          upload(name, i, level, r);
          ++t->deviceUploads;
          t->deviceUploadTexels += static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
        }
      };
    }
    const GlFunctions* gl = &gl_;
    SDL_Window* window = window_;
    SDL_GLContext context = context_;
    t->onDestroy = [gl, name, window, context] {
      SDL_GL_MakeCurrent(window, context);
      gl->glDeleteTextures(1, &name);
    };
    *texture = t;
    return kDisplayOk;
  }

  DisplayResult createImageSurface(uint32_t width, uint32_t height, DisplayFormat format,
                                   DisplaySurface** surface) override {
    MemorySurface* made = nullptr;
    const DisplayResult result = NewImageSurface(width, height, format, &made);
    *surface = made;
    return result;
  }

  DisplayResult copyRects(DisplaySurface* source, const DisplayRect* rects, uint32_t count,
                          DisplaySurface* dest, const DisplayPoint* points) override {
    // Through the locks, which fetch from and send to the GPU as needed.
    return CopyMemoryRects(static_cast<MemorySurface*>(source), rects, count,
                           static_cast<MemorySurface*>(dest), points);
  }

  // Checks that both textures match in levels, sizes and formats before it copies, so a mismatch
  // leaves the destination as it was.
  DisplayResult updateTexture(DisplayTexture* source, DisplayTexture* dest) override {
    auto* s = static_cast<MemoryTexture*>(source);
    auto* d = static_cast<MemoryTexture*>(dest);
    if (!s || !d || s->getLevelCount() != d->getLevelCount()) return kErrInvalidCall;
    for (uint32_t i = 0; i < s->getLevelCount(); ++i) {
      const SurfaceDesc& a = s->level(i)->desc();
      const SurfaceDesc& b = d->level(i)->desc();
      if (a.width != b.width || a.height != b.height || a.format != b.format) return kErrInvalidCall;
    }
    for (uint32_t i = 0; i < s->getLevelCount(); ++i) {
      LockedRect lr;
      if (d->lockRect(i, &lr, nullptr, 0) != kDisplayOk) return kErrInvalidCall;
      // Equal size and format let the level's bytes be copied in one piece. The lock and unlock
      // around it are needed although the copy goes through data(): unlocking is how the device
      // learns of the write.
      std::memcpy(d->level(i)->data(), s->level(i)->data(), s->level(i)->desc().size);
      d->unlockRect(i);
    }
    // The destination now has everything, so the source starts collecting changes afresh.
    s->clearDirty();
    return kDisplayOk;
  }

  DisplayResult setPaletteEntries(uint32_t palette, const PaletteEntry* entries) override {
    // There is one palette, number 0, and the caller's array must hold 256 entries.
    if (palette != 0 || !entries) return kErrInvalidCall;
    std::copy(entries, entries + 256, palette_);
    return kDisplayOk;
  }
  DisplayResult setCurrentTexturePalette(uint32_t palette) override {
    return palette == 0 ? kDisplayOk : kErrInvalidCall;
  }

 protected:
  // Hands the batch to the pipeline with the back framebuffer as target. The stencil flag is true
  // only for D24S8, the one format for which makeTargets attaches stencil bits.
  DisplayResult renderBatch(const DrawBatch& batch) override {
    const bool stencil = params_.enableAutoDepthStencil && params_.autoDepthStencilFormat == kFmtD24S8;
    return pipeline_->draw(batch, pipeline(), viewport(), params_.backBufferWidth,
                           params_.backBufferHeight, backFbo_, stencil, TextureName);
  }
  void dropDeviceCopy(BufferRecord& buffer) override {
    // The pipeline is missing when its creation failed, and the destructor still releases the
    // device's resources then.
    if (pipeline_) pipeline_->dropBuffer(buffer);
  }

 private:
  void destroyTargets() {
    if (backFbo_) gl_.glDeleteFramebuffers(1, &backFbo_);
    if (frontFbo_) gl_.glDeleteFramebuffers(1, &frontFbo_);
    if (backTexture_) gl_.glDeleteTextures(1, &backTexture_);
    if (frontTexture_) gl_.glDeleteTextures(1, &frontTexture_);
    if (depth_) gl_.glDeleteRenderbuffers(1, &depth_);
    // Zeroed names make a second call harmless. A zero depth_ also tells clear that there is no
    // depth buffer, as after a reset that turned it off.
    backFbo_ = frontFbo_ = backTexture_ = frontTexture_ = depth_ = 0;
  }

  void readBack(const DisplayRect& r) {
    // One 32-bit word per pixel, without row padding, which agrees with the pack alignment of 4
    // set in makeTargets.
    std::vector<uint32_t> pixels(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top));
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, backFbo_);
    gl_.glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, GL_BGRA, GL_UNSIGNED_BYTE,
                     pixels.data());
    FromBgra(*backBuffer_, r, pixels);
  }

  void writeBack(const DisplayRect& r) {
    std::vector<uint32_t> pixels;
    ToBgra(*backBuffer_, r, pixels);
    // The texture is the back framebuffer's colour attachment, so writing to it changes the
    // picture drawn so far.
    gl_.glBindTexture(GL_TEXTURE_2D, backTexture_);
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  }

  // Sends one level's blocks unconverted and replaces its storage on the GPU. The size passed is
  // that of the blocks in bytes, and GL rejects one that does not fit the width and height.
  void uploadBlocks(GLuint name, uint32_t level, const MemorySurface& s) {
    gl_.glBindTexture(GL_TEXTURE_2D, name);
    gl_.glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), kGlDxt1,
                               static_cast<GLsizei>(s.desc().width),
                               static_cast<GLsizei>(s.desc().height), 0,
                               static_cast<GLsizei>(s.desc().size), s.data());
  }

  // Sends one rectangle of an uncompressed level, converted to 32-bit words. The level's storage
  // must exist already, as glTexSubImage2D only fills it.
  void upload(GLuint name, uint32_t level, const MemorySurface& s, const DisplayRect& r) {
    ToBgra(s, r, uploadPixels_);
    gl_.glBindTexture(GL_TEXTURE_2D, name);
    gl_.glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), r.left, r.top, r.right - r.left,
                        r.bottom - r.top, GL_BGRA, GL_UNSIGNED_BYTE, uploadPixels_.data());
  }

  SDL_Window* window_;
  SDL_GLContext context_;
  GlFunctions gl_;
  CreationParameters creation_;
  PresentParameters params_;
  MemorySurface* backBuffer_ = nullptr;
  // GL names, with 0 for one that does not exist.
  GLuint backFbo_ = 0, frontFbo_ = 0, backTexture_ = 0, frontTexture_ = 0, depth_ = 0;
  PaletteEntry palette_[256];
  std::vector<uint32_t> uploadPixels_;  // reused: a page sent every frame allocates nothing
  std::unique_ptr<GlPipeline> pipeline_;
  std::shared_ptr<FullScreenModes> fullScreen_;
  // Starts at 1 for the creator, who gives that reference up with release.
  uint32_t refs_ = 1;
  bool s3tc_ = false;
};

// The entry point to adapters, modes and devices. It asks SDL afresh at each call and keeps only
// the full-screen record, which it hands to the devices it creates so that both report the same
// mode.
class GlDisplay : public Display {
 public:
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  uint32_t getAdapterCount() override {
    const int n = SDL_GetNumVideoDisplays();
    // SDL reports an error as a negative number; it becomes 0 adapters, and the checks against
    // this count then refuse any index.
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }

  DisplayResult getAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* id) override {
    *id = AdapterIdentifier{};
    if (adapter >= getAdapterCount()) return kErrInvalidCall;
    const char* name = SDL_GetDisplayName(static_cast<int>(adapter));
    std::snprintf(id->description, sizeof id->description, "OpenGL on %s", name ? name : "display");
    std::snprintf(id->driver, sizeof id->driver, "%s", SDL_GetCurrentVideoDriver());
    return kDisplayOk;
  }

  // Each mode twice: as X8R8G8B8 and as R5G6B5.
  uint32_t getAdapterModeCount(uint32_t adapter) override {
    if (adapter >= getAdapterCount()) return 0;
    return 2 * static_cast<uint32_t>(AdapterModes(adapter).size());
  }

  DisplayResult enumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* out) override {
    if (adapter >= getAdapterCount()) return kErrInvalidCall;
    const std::vector<SDL_DisplayMode> modes = AdapterModes(adapter);
    // Two numbers share one SDL mode: 6 and 7 both mean modes[3], 6 as X8R8G8B8 and 7 as R5G6B5.
    // The count above is doubled to match.
    if (mode / 2 >= modes.size()) return kErrInvalidCall;
    const SDL_DisplayMode& m = modes[mode / 2];
    *out = {static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h),
            static_cast<uint32_t>(m.refresh_rate), (mode & 1) ? kFmtR5G6B5 : kFmtX8R8G8B8};
    return kDisplayOk;
  }

  DisplayResult getAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override {
    if (const DisplayMode* shown = fullScreen_->of(adapter)) {
      *out = *shown;
      return kDisplayOk;
    }
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &m) != 0) return kErrNotAvailable;
    *out = {static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h),
            static_cast<uint32_t>(m.refresh_rate), kFmtX8R8G8B8};
    return kDisplayOk;
  }

  intptr_t getAdapterMonitor(uint32_t adapter) override {
    // Shifted by one because 0 stands for no monitor: adapter 0 gives 1.
    return adapter < getAdapterCount() ? static_cast<intptr_t>(adapter) + 1 : 0;
  }

  DisplayResult getDeviceCaps(uint32_t adapter, uint32_t deviceType, DeviceCaps* caps) override {
    if (adapter >= getAdapterCount() || deviceType != kDeviceHal) return kErrNotAvailable;
    *caps = GlDeviceCaps();
    caps->adapterOrdinal = adapter;
    return kDisplayOk;
  }

  DisplayResult checkDeviceType(uint32_t adapter, uint32_t, DisplayFormat, DisplayFormat back,
                                bool) override {
    return adapter < getAdapterCount() && In(kGlBackBufferFormats, back) ? kDisplayOk
                                                                          : kErrNotAvailable;
  }

  DisplayResult checkDeviceFormat(uint32_t adapter, uint32_t, DisplayFormat, uint32_t usage,
                                  uint32_t resourceType, DisplayFormat f) override {
    if (adapter >= getAdapterCount()) return kErrInvalidCall;
    // Depth usage is settled before the resource type is looked at, so a depth format is not
    // measured against the colour lists.
    if (usage & kUsageDepthStencil) return In(kGlDepthFormats, f) ? kDisplayOk : kErrNotAvailable;
    if (resourceType == kResourceTexture) {
      // Without a current context SDL cannot tell the extensions, so DXT1 is reported as missing
      // until a device exists.
      const bool s3tc = f == kFmtDXT1 && SDL_GL_GetCurrentContext() != nullptr &&
                        SDL_GL_ExtensionSupported(kGlS3tc) == SDL_TRUE;
      return In(kGlTextureFormats, f) || s3tc ? kDisplayOk : kErrNotAvailable;
    }
    return In(kGlBackBufferFormats, f) ? kDisplayOk : kErrNotAvailable;
  }

  DisplayResult checkDeviceMultiSampleType(uint32_t, uint32_t, DisplayFormat, bool,
                                           uint32_t) override {
    // The targets makeTargets builds have one sample per pixel.
    return kErrNotAvailable;
  }

  DisplayResult checkDepthStencilMatch(uint32_t adapter, uint32_t, DisplayFormat, DisplayFormat,
                                       DisplayFormat depth) override {
    return adapter < getAdapterCount() && In(kGlDepthFormats, depth) ? kDisplayOk
                                                                      : kErrNotAvailable;
  }

  // Checks the request, makes a context on the window and wraps both in a GlDevice. Until the
  // device object exists, a failure has to delete the context here; afterwards releasing the
  // device does it. The result pointer is null on failure.
  DisplayResult createDevice(uint32_t adapter, uint32_t deviceType, SDL_Window* focusWindow,
                             uint32_t behaviourFlags, const PresentParameters& params,
                             DisplayDevice** device) override {
    *device = nullptr;
    SDL_Window* window = params.deviceWindow ? params.deviceWindow : focusWindow;
    if (!window || adapter >= getAdapterCount() || deviceType != kDeviceHal ||
        !In(kGlBackBufferFormats, params.backBufferFormat) || params.backBufferWidth == 0 ||
        params.backBufferHeight == 0 || params.backBufferWidth > 16384 ||
        params.backBufferHeight > 16384) {
      return kErrInvalidCall;
    }
    // The attributes apply to contexts created after they are set, so they must come before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return kErrNotAvailable;
    GlFunctions gl;
    // The new context is current from its creation on, which the loading of GL functions depends
    // on.
    if (!gl.load()) {
      SDL_GL_DeleteContext(context);
      return kErrNotAvailable;
    }
    // Immediate shows each frame at once; the other intervals wait for one vertical refresh.
    SDL_GL_SetSwapInterval(params.presentationInterval == kPresentIntervalImmediate ? 0 : 1);
    auto* dev = new GlDevice(window, context, gl,
                             CreationParameters{adapter, deviceType, behaviourFlags}, params,
                             fullScreen_);
    if (!dev->makeTargets()) {
      // Drops the only reference, which destroys the device with its context and whatever targets
      // were made.
      dev->release();
      return kErrNotAvailable;
    }
    *device = dev;
    return kDisplayOk;
  }

 private:
  std::shared_ptr<FullScreenModes> fullScreen_ = std::make_shared<FullScreenModes>();
  uint32_t refs_ = 1;
};

}  // namespace

// One description for the display and its devices; the callers that pass it on fill in the
// adapter. createTexture reads its size limits here, so changing them changes what it accepts. It
// makes no GL call and can be asked before a context exists.
DeviceCaps GlDeviceCaps() {
  using namespace caps;
  DeviceCaps c;
  c.deviceType = kDeviceHal;
  c.caps2 = kCaps2CanRenderWindowed | kCaps2CanManageResource | kCaps2DynamicTextures;
  c.caps3 = kCaps3AlphaFullscreenFlipOrDiscard;
  c.devCaps = kDevHwTransformAndLight | kDevHwRasterization | kDevDrawPrimTlVertex |
              kDevTextureVideoMemory | kDevCanRenderAfterFlip | kDevExecuteVideoMemory |
              kDevTlVertexVideoMemory;
  c.primitiveMiscCaps = kMiscMaskZ | kMiscCullNone | kMiscCullCw | kMiscCullCcw | kMiscBlendOp |
                        kMiscClipTlVerts;
  // Vertex fog (linear, on depth or range) and a z-buffer; a w-buffer has
  // no OpenGL counterpart, so none is offered.
  c.rasterCaps = kRasterZTest | kRasterFogVertex | kRasterFogRange;
  c.srcBlendCaps = c.destBlendCaps = kBlendZero | kBlendOne | kBlendSrcColor | kBlendInvSrcColor |
                                     kBlendSrcAlpha | kBlendInvSrcAlpha | kBlendDestAlpha |
                                     kBlendInvDestAlpha | kBlendDestColor | kBlendInvDestColor |
                                     kBlendSrcAlphaSat;
  c.shadeCaps = kShadeColorGouraudRgb | kShadeSpecularGouraudRgb | kShadeAlphaGouraudBlend |
                kShadeFogGouraud;
  c.textureCaps = kTexturePerspective | kTextureAlpha | kTextureMipmap;
  c.textureFilterCaps = kFilterMinPoint | kFilterMinLinear | kFilterMipPoint | kFilterMipLinear |
                        kFilterMagPoint | kFilterMagLinear;
  c.lineCaps = kLineZTest;
  // OpenGL 3.3 promises less, but every driver that runs it gives 4096.
  c.maxTextureWidth = c.maxTextureHeight = 4096;
  c.textureOpCaps = kTexOpDisable | kTexOpSelectArg1 | kTexOpSelectArg2 | kTexOpModulate |
                    kTexOpModulate2x | kTexOpAdd | kTexOpDotProduct3;
  c.maxTextureBlendStages = kMaxTextureStages;
  c.maxSimultaneousTextures = kMaxTextureStages;
  c.vertexProcessingCaps =
      kVpDirectionalLights | kVpPositionalLights | kVpMaterialSource7 | kVpLocalViewer;
  c.maxActiveLights = kMaxLights;
  c.maxPointSize = 1.0f;
  c.maxPrimitiveCount = 0xFFFFF;
  c.maxVertexIndex = 0xFFFFFF;
  c.maxStreams = 1;
  c.maxStreamStride = 256;
  c.vertexShaderVersion = VertexShaderVersion(1, 1);
  c.maxVertexShaderConst = 128;
  c.pixelShaderVersion = PixelShaderVersion(0, 0);
  return c;
}

Display* CreateGlDisplay() {
  // Starts SDL's video part only if nobody has yet; null means that it would not start. The caller
  // holds the first reference to the new display.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  return new GlDisplay;
}

}  // namespace platform
