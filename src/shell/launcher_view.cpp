/*
 * Draws the launcher's dialogs with Dear ImGui in an SDL window and turns the player's input into
 * calls on the Dialog model. runModalHere is the centre: it puts a dialog on the stack, takes
 * events, draws the whole stack and then runs the queued actions, one of which may open another
 * dialog and so nest a second loop inside the first. Widgets change little but the focus while a
 * frame is drawn; their other effects wait in the action queues. install connects all this to
 * LauncherServices, and open must succeed first, since without a window a dialog closes at once
 * with result 0.
 */
#include "shell/launcher_view.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "devices/input.h"
#include "gfx2d/ebm.h"
#include "gfx2d/picture.h"
#include "platform/dir_search.h"
#include "platform/sdl_input.h"
#include "shell/file_chooser.h"
#include "shell/options_dialog.h"

namespace shell {

namespace {

constexpr int32_t kMessageDialog = -20;
// Frames drawn after anything happened, before the dialog rests again.
constexpr int kFramesAfterChange = 3;
constexpr int kCaretBlinkMs = 400;
constexpr int32_t kIdYes = 6;
constexpr int32_t kIdNo = 7;

// Direct3D format numbers of the modes SDL reports.
constexpr uint32_t kFormatR8G8B8 = 20;
constexpr uint32_t kFormatX8R8G8B8 = 22;
constexpr uint32_t kFormatR5G6B5 = 23;
constexpr uint32_t kFormatX1R5G5B5 = 24;

const ImVec4 kAccent = ImVec4(0.96f, 0.55f, 0.16f, 1.0f);
const ImVec4 kAccentHover = ImVec4(1.0f, 0.65f, 0.28f, 1.0f);
const ImVec4 kAccentActive = ImVec4(0.85f, 0.45f, 0.10f, 1.0f);
// Light, so that it shows round the accent-coloured default button too.
const ImVec4 kFocusMark = ImVec4(0.85f, 0.92f, 1.0f, 0.95f);

// Buttons that end a dialog; they sit in the bottom row, right-aligned.
bool IsClosingButton(const Dialog& d, int32_t id) {
  // drawDialog skips these buttons among the other controls because drawClosingRow draws them, so
  // both must ask the same question or a button would appear twice or not at all.
  return id == d.defaultButton || id == d.cancelButton;
}

// The dialog keys of a key pressed outside a text being typed.
std::optional<DialogKey> DialogKeyOf(SDL_Scancode code, bool shift) {
  // A key without a value here is no dialog key, and handleEvent passes it on to ImGui.
  switch (code) {
    case SDL_SCANCODE_TAB:
      return shift ? DialogKey::BackTab : DialogKey::Tab;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return DialogKey::Enter;
    case SDL_SCANCODE_ESCAPE:
      return DialogKey::Escape;
    case SDL_SCANCODE_SPACE:
      return DialogKey::Space;
    case SDL_SCANCODE_UP:
      return DialogKey::Up;
    case SDL_SCANCODE_DOWN:
      return DialogKey::Down;
    case SDL_SCANCODE_LEFT:
      return DialogKey::Left;
    case SDL_SCANCODE_RIGHT:
      return DialogKey::Right;
    default:
      return std::nullopt;
  }
}

// A small deterministic generator for the star field (the same sky every frame).
struct Lcg {
  uint32_t s;
  float next() {
    // The unsigned product wraps, which is intended. From seed 7 the state becomes 7 * 214013 +
    // 2531011 = 4029102; shifted down by 16 bits that is 61, so the first number is 61 / 32767,
    // about 0.0019. Results run from 0 to 1, both included.
    s = s * 214013u + 2531011u;
    return static_cast<float>((s >> 16) & 0x7fff) / 32767.0f;
  }
};

// A stand-in emblem for a built-in logo whose picture file is missing.
std::vector<uint8_t> EmblemPixels(int index) {
  static const uint8_t kColours[kBuiltInLogoCount][3] = {
      {240, 140, 40}, {60, 170, 230}, {120, 210, 90}, {220, 70, 90}, {180, 120, 230}};
  // Numbers past the last colour start again at the first. The index must not be negative, since
  // the remainder would then be negative too and point in front of the table.
  const uint8_t* c = kColours[index % kBuiltInLogoCount];
  std::vector<uint8_t> rgb(kLogoBlockBytes);
  const float centre = (kLogoPreviewSize - 1) / 2.0f;
  for (int y = 0; y < kLogoPreviewSize; ++y) {
    for (int x = 0; x < kLogoPreviewSize; ++x) {
      const float dx = x - centre, dy = y - centre;
      const float r = std::sqrt(dx * dx + dy * dy);
      const float angle = std::atan2(dy, dx);
      float k = 0.12f;  // background
      if (r < 56 && r > 46) k = 1.0f;                                  // ring
      // The sine's size peaks 2 * (index + 3) times in a full turn, so logo 0 gets 6 blades and
      // logo 4 gets 14. The tests run from the outside in and later ones win, so the hub below
      // covers the inner ends of the blades.
      if (r < 40 && std::fabs(std::sin(angle * (index + 3))) > 0.55f) k = 0.8f;  // blades
      if (r < 12) k = 1.0f;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kLogoPreviewSize + x) * 3];
      // The sum can pass a byte's range, hence the limit: 240 * 1.0 + 18 is 258 and becomes 255.
      // The darkest value, the background, is 240 * 0.12 + 18 = 46 for the same channel.
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::min(255.0f, c[i] * k + 18));
    }
  }
  return rgb;
}

// Copies tightly packed RGB rows into a new texture that the caller must delete. Needs a current
// OpenGL context.
GLuint MakeTexture(const uint8_t* rgb, int w, int h) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // No smaller versions of the picture are made, and OpenGL's default filter expects them: without
  // this line the texture would count as incomplete and not show.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Rows are w * 3 bytes with no padding. OpenGL assumes rows aligned to 4 bytes by default and
  // would read a row of, say, 3 * 3 = 9 bytes as 12.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  return tex;
}

// ImGui's OpenGL backend expects the texture's number in this type, so it is a number in a
// pointer's shape and is not to be dereferenced.
ImTextureID AsTexture(GLuint tex) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
}

}  // namespace

// SDL counts left 1, middle 2, right 3 and then the two side buttons, and the bits follow another
// order: right gets 0x10, above the side buttons' 0x4 and 0x8. The five bits lie just below the
// joystick's, which start at 0x20. 0 means that the button cannot be bound.
uint32_t MouseButtonBindingBit(int sdlButton) {
  switch (sdlButton) {
    case 1:
      return 0x1;
    case 2:
      return 0x2;
    case 3:
      return 0x10;
    case 4:
      return 0x4;
    case 5:
      return 0x8;
    default:
      return 0;
  }
}

namespace {

// The picture size a file's header declares (0 x 0 when it cannot be
// read), for the formats the import offers to the imaging library.
std::pair<uint64_t, uint64_t> DeclaredSize(const std::vector<uint8_t>& b, const std::string& type) {
  bool big = false;  // TIFF's byte order
  // Reads past the end give 0 instead of failing, so a file cut short inside its header usually
  // declares a size of 0, which LibraryMayRead refuses.
  auto u16 = [&](size_t i) -> uint64_t {
    if (i + 2 > b.size()) return 0;
    return big ? uint64_t{b[i]} << 8 | b[i + 1] : uint64_t{b[i]} | uint64_t{b[i + 1]} << 8;
  };
  auto u32 = [&](size_t i) -> uint64_t {
    return big ? u16(i) << 16 | u16(i + 2) : u16(i) | u16(i + 2) << 16;
  };
  if (type == "TGA") return {u16(12), u16(14)};
  if (type == "BMP") {
    // The height is a signed number read as unsigned: 0xFFFFFF9C stands for -100, and 0x100000000
    // - 0xFFFFFF9C gives back 100.
    const uint64_t h = u32(22);
    return {u32(18), h >= 0x80000000u ? 0x100000000u - h : h};  // negative: top row first
  }
  // The header holds the first and last column and row, both included, hence the + 1: columns 0 to
  // 319 make a width of 320.
  if (type == "PCX") return {u16(8) - u16(4) + 1, u16(10) - u16(6) + 1};
  if (type == "GIF") return {u16(6), u16(8)};
  if (type == "PNG") {
    // PNG stores its numbers with the high byte first. The width stands at byte 16, after the
    // 8-byte signature and the length and type of the first chunk.
    big = true;
    return {u32(16), u32(20)};
  }
  if (type == "TIF") {
    // A TIFF file opens with "MM" when the high byte comes first and with "II" when the low byte
    // does, and the offsets below can be read only once this is known.
    big = b.size() >= 2 && b[0] == 'M';
    const uint64_t ifd = u32(4);
    uint64_t width = 0, height = 0;
    // A directory offset beyond the file is pulled back to its end, where u16 gives 0, so the loop
    // then has no entries to read.
    for (uint64_t i = 0, n = u16(size_t(std::min<uint64_t>(ifd, b.size()))); i < n; ++i) {
      // A 2-byte count comes first and then entries of 12 bytes: with the directory at 8, entry 1
      // starts at 8 + 2 + 12 = 22.
      const uint64_t at = ifd + 2 + 12 * i;
      if (at + 12 > b.size()) break;
      const uint64_t tag = u16(size_t(at)), kind = u16(size_t(at) + 2);
      // A 16-bit value fills just the first two of the four value bytes. With the high byte first,
      // 640 is stored as 02 80 00 00, and reading all four would give 0x02800000.
      const uint64_t value = kind == 3 ? u16(size_t(at) + 8) : u32(size_t(at) + 8);
      if (tag == 256) width = value;
      if (tag == 257) height = value;
    }
    return {width, height};
  }
  // Types not handled above, JPG among them, come out as 0 x 0 and are therefore refused by
  // LibraryMayRead.
  return {0, 0};
}

// Whether the imaging library may be given a file: its contents must be of
// the type its name says (the library would otherwise guess among all it
// knows), and the declared picture one that a file of this size can hold
// (no format here packs more than 4096 pixels into a byte) and that fits
// in memory: the library allocates whatever a header declares.
bool LibraryMayRead(const std::vector<uint8_t>& bytes, const std::string& type) {
  // The stream reads straight from the vector without copying it, so bytes must not change or go
  // away before the stream is closed.
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return false;
  const bool matches = type == "TGA"   ? true  // no signature
                       : type == "BMP" ? IMG_isBMP(rw) != 0
                       : type == "GIF" ? IMG_isGIF(rw) != 0
                       : type == "TIF" ? IMG_isTIF(rw) != 0
                       : type == "PNG" ? IMG_isPNG(rw) != 0
                       : type == "PCX" ? IMG_isPCX(rw) != 0
                                       : false;
  SDL_RWclose(rw);
  const auto [w, h] = DeclaredSize(bytes, type);
  constexpr uint64_t kMostPixels = uint64_t{1} << 26;
  // Two limits apply. 1 << 26 pixels is just what 8192 x 8192 needs, and the file's own size sets
  // the other: a file of 100 bytes may declare at most 409600 pixels, which is 640 x 640.
  return matches && w > 0 && h > 0 && w * h <= kMostPixels && w * h <= 4096 * uint64_t(bytes.size());
}

// JPEG and TGA through the game's own picture readers; null when they
// refuse the file (SDL2_image then gets its turn at a TGA).
SDL_Surface* ReadWithOwnReaders(const std::vector<uint8_t>& bytes, const std::string& type) {
  if (type != "JPG" && type != "TGA") return nullptr;
  gfx2d::EbmContext ctx;
  gfx2d::Ebm* ebm = type == "JPG" ? gfx2d::DecodeJpeg(ctx, 0, bytes) : gfx2d::DecodeTga(ctx, bytes, 0);
  if (ebm == nullptr) return nullptr;
  SDL_Surface* s = nullptr;
  const int bpp = ebm->bytesPerPixel;
  // Decoded pictures with other pixel sizes count as refused: a JPEG then fails for good, while a
  // TGA goes on to the imaging library.
  if (ebm->pixels != nullptr && (bpp == 3 || bpp == 4) && ebm->width > 0 && ebm->height > 0) {
    s = SDL_CreateRGBSurfaceWithFormat(0, ebm->width, ebm->height, 24, SDL_PIXELFORMAT_RGB24);
  }
  if (s != nullptr) {
    SDL_LockSurface(s);
    // Both pictures step by their own pitch, which can be larger than the pixels of a row. A
    // fourth byte per pixel in the source is skipped by src += bpp.
    for (int y = 0; y < ebm->height; ++y) {
      const uint8_t* src = ebm->pixels + static_cast<ptrdiff_t>(y) * ebm->pitch;
      uint8_t* dst = static_cast<uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(y) * s->pitch;
      for (int x = 0; x < ebm->width; ++x, src += bpp, dst += 3) {
        dst[0] = src[2];  // the bitmap keeps blue, green, red
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    SDL_UnlockSurface(s);
  }
  // The pixels have been copied by now, and the decoded picture is released here whether or not a
  // surface could be made.
  gfx2d::EbmFree(ctx, ebm);
  return s;
}

}  // namespace

// Loads the whole file, decodes it with the game's readers or the imaging library, converts it to
// plain RGB and scales it to the square preview. The proportions are not kept: a 200 x 100 picture
// is stretched to the square. out is written only after all steps have succeeded, so a failure
// leaves it as it was.
bool ReadPicturePreview(const std::string& path, const std::string& type, LogoPicture& out) {
  const std::string file = platform::ResolvePath(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  SDL_Surface* picture = ReadWithOwnReaders(bytes, type);
  // A JPEG the game's reader refuses is refused: the library decodes with
  // the same codec.
  if (picture == nullptr && type != "JPG" && LibraryMayRead(bytes, type)) {
    // The 1 in the load call below tells the library to close this stream, whether or not it can
    // decode the picture, so it must not be closed here again.
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (rw == nullptr) return false;
    // TGA has no signature; the others are told by their contents.
    picture = IMG_LoadTyped_RW(rw, 1, type.c_str());
  }
  if (picture == nullptr) return false;
  // After this both sides of the scaling have three bytes per pixel and no alpha, so the copy
  // replaces pixels instead of blending them with the empty target.
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(picture);
  if (rgb == nullptr) return false;
  SDL_Surface* scaled = SDL_CreateRGBSurfaceWithFormat(0, kLogoPreviewSize, kLogoPreviewSize, 24,
                                                       SDL_PIXELFORMAT_RGB24);
  bool ok = scaled != nullptr && SDL_BlitScaled(rgb, nullptr, scaled, nullptr) == 0;
  if (ok) {
    out.rgb.resize(kLogoBlockBytes);
    SDL_LockSurface(scaled);
    for (int y = 0; y < kLogoPreviewSize; ++y) {
      // Surface rows may carry padding while the preview block has none, so the rows are copied
      // one at a time.
      std::memcpy(&out.rgb[static_cast<size_t>(y) * kLogoPreviewSize * 3],
                  static_cast<const uint8_t*>(scaled->pixels) + static_cast<size_t>(y) * scaled->pitch,
                  kLogoPreviewSize * 3);
    }
    SDL_UnlockSurface(scaled);
  }
  // scaled can be null here, which SDL_FreeSurface accepts.
  SDL_FreeSurface(scaled);
  SDL_FreeSurface(rgb);
  return ok;
}

// Starts the joystick subsystem just for the listing and stops it again. nullopt means that it
// could not be started, while an empty list means that no stick is attached.
std::optional<std::vector<JoystickInfo>> SdlJoysticks() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return std::nullopt;
  std::vector<JoystickInfo> list;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    JoystickInfo info;
    const char* name = SDL_JoystickNameForIndex(i);
    info.name = name != nullptr ? name : "Joystick";
    const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
    std::memcpy(info.guid.data(), guid.data, info.guid.size());
    list.push_back(std::move(info));
  }
  // SDL counts starts and stops, so this ends only the start made above and not one that a capture
  // still holds.
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  return list;
}

// Makes one adapter for each display, with its full-screen modes and with the window sizes that
// fit on its desktop. If the desktop mode cannot be read, the window sizes stay empty.
std::vector<DisplayAdapterInfo> SdlDisplayAdapters() {
  std::vector<DisplayAdapterInfo> adapters;
  static constexpr int kWindowSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},
                                            {1280, 720},  {1280, 1024}, {1600, 900},
                                            {1920, 1080}};
  for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
    DisplayAdapterInfo a;
    const char* name = SDL_GetDisplayName(d);
    a.description = name != nullptr ? name : "Display";
    auto toMode = [](const SDL_DisplayMode& m) {
      DisplayModeInfo mode;
      mode.width = m.w;
      mode.height = m.h;
      switch (SDL_BITSPERPIXEL(m.format)) {
        case 15:
          mode.format = kFormatX1R5G5B5;
          mode.bits = 16;
          mode.formatName = "X1R5G5B5";
          break;
        case 16:
          mode.format = kFormatR5G6B5;
          mode.bits = 16;
          mode.formatName = "R5G6B5";
          break;
        case 24:
          // SDL gives 24 bits for its common four-byte format too, since it does not count the
          // unused byte. Only a true three-byte format is R8G8B8; the other falls through to
          // X8R8G8B8 with 32 bits.
          if (SDL_BYTESPERPIXEL(m.format) == 3) {
            mode.format = kFormatR8G8B8;
            mode.bits = 24;
            mode.formatName = "R8G8B8";
            break;
          }
          [[fallthrough]];
        default:
          mode.format = kFormatX8R8G8B8;
          mode.bits = 32;
          mode.formatName = "X8R8G8B8";
          break;
      }
      return mode;
    };
    for (int i = 0; i < SDL_GetNumDisplayModes(d); ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(d, i, &m) != 0) continue;
      DisplayModeInfo mode = toMode(m);
      // One entry per size and format, whatever the refresh rates.
      const bool seen = std::any_of(a.fullscreenModes.begin(), a.fullscreenModes.end(),
                                    [&](const DisplayModeInfo& o) {
                                      return o.width == mode.width && o.height == mode.height &&
                                             o.format == mode.format;
                                    });
      if (!seen) a.fullscreenModes.push_back(mode);
    }
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(d, &desktop) == 0) {
      DisplayModeInfo base = toMode(desktop);
      for (const auto& size : kWindowSizes) {
        // Sizes equal to the desktop's are kept. A 1366 x 768 desktop keeps 640 x 480, 800 x 600,
        // 1024 x 768 and 1280 x 720, and drops 1280 x 1024 for its height and the last two for
        // both. The window modes take the desktop's colour format.
        if (size[0] > desktop.w || size[1] > desktop.h) continue;
        DisplayModeInfo m = base;
        m.width = size[0];
        m.height = size[1];
        a.windowModes.push_back(m);
      }
    }
    adapters.push_back(std::move(a));
  }
  return adapters;
}

// Holds what the view keeps between frames. The dialogs on the stack and the launcher state are
// borrowed: the callers own them and they must outlive their use here.
struct LauncherView::Impl {
  LauncherViewOptions options;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  // True once open has run to its end; close looks at it to know whether ImGui and its textures
  // need to be taken down.
  bool imgui = false;
  ImFont* regular = nullptr;
  ImFont* bold = nullptr;
  ImFont* large = nullptr;
  // Null until install has run, which is why the drawing code tests it first.
  LauncherState* state = nullptr;
  // From the bottom up: the last one takes the input, and those below are drawn disabled and
  // dimmed.
  std::vector<Dialog*> stack;
  std::vector<std::function<void()>> actions;  // applied once the frame is drawn
  std::vector<std::function<void()>> keyActions;  // dialog keys, applied after them
  // Kept by image name until close. A name without a picture is stored with 0, so it is not looked
  // for again at each frame.
  std::map<std::string, GLuint> textures;
  GLuint importedTexture = 0;
  std::vector<uint8_t> importedPixels;  // what importedTexture shows
  std::vector<SDL_Joystick*> captureSticks;
  bool captureJoysticks = false;  // the joystick subsystem started for a capture
  bool shiftDown = false;         // either Shift key, as its events tell
  // The dialog whose focused edit starts taking the keys at its next draw.
  const Dialog* editToActivate = nullptr;

  // Puts off a change to the dialogs until the frame is drawn. A click can open another dialog,
  // which draws frames of its own, and ImGui cannot begin a frame inside one that is still open.
  void later(std::function<void()> f) { actions.push_back(std::move(f)); }
  GLuint texture(const std::string& image);
  void handleEvent(const SDL_Event& e);
  void pressKey(Dialog& d, DialogKey key);
  void focusItem(Dialog& d, int32_t id);
  void frame();
  void drawBackdrop();
  void drawLauncher(Dialog& d, bool top);
  void drawDialog(Dialog& d, bool top);
  void drawControls(Dialog& d, size_t from, size_t to);
  void drawControl(Dialog& d, DialogControl& c, bool& sameLine);
  void drawClosingRow(Dialog& d);
  void drawBindings(Dialog& d);
  void drawLogo(Dialog& d);
  void drawController(Dialog& d);
  void drawChooserList(Dialog& d, DialogControl& c);
  void applyStyle();
  void chooseCaptureFolder(Dialog& d);
  int32_t runModalHere(Dialog& d);
  int32_t messageBox(const std::string& caption, const std::string& text, bool question);
};

LauncherView::LauncherView() : impl_(std::make_unique<Impl>()) {}
LauncherView::~LauncherView() { close(); }

bool LauncherView::open(const LauncherViewOptions& options) {
  Impl& v = *impl_;
  v.options = options;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "launcher: no video: %s\n", SDL_GetError());
    return false;
  }
  // SDL reads these attributes when it creates the window and the context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  v.window = SDL_CreateWindow("Q7", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                              options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
  if (v.window == nullptr) {
    std::fprintf(stderr, "launcher: no window: %s\n", SDL_GetError());
    return false;
  }
  v.gl = SDL_GL_CreateContext(v.window);
  if (v.gl == nullptr) {
    std::fprintf(stderr, "launcher: no OpenGL: %s\n", SDL_GetError());
    close();
    return false;
  }
  SDL_GL_MakeCurrent(v.window, v.gl);
  // Swapping waits for the screen's refresh where the driver allows it, which holds back the loop
  // while it has frames to draw.
  SDL_GL_SetSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the layout is fixed; nothing to remember
  io.LogFilename = nullptr;
  // Looks for the file first, because ImGui treats a missing font file as a programming error and
  // asserts. A null result starts the fallbacks below: regular falls back to ImGui's own font,
  // bold to regular, and large to bold.
  auto font = [&](const std::string& path, float size) -> ImFont* {
    SDL_RWops* probe = SDL_RWFromFile(path.c_str(), "rb");
    if (probe == nullptr) return nullptr;
    SDL_RWclose(probe);
    return io.Fonts->AddFontFromFileTTF(path.c_str(), size);
  };
  v.regular = font(options.fontPath, 16.0f);
  if (v.regular == nullptr) v.regular = io.Fonts->AddFontDefault();
  v.bold = font(options.boldFontPath, 17.0f);
  if (v.bold == nullptr) v.bold = v.regular;
  v.large = font(options.boldFontPath, 34.0f);
  if (v.large == nullptr) v.large = v.bold;
  io.FontDefault = v.regular;
  v.applyStyle();
  ImGui_ImplSDL2_InitForOpenGL(v.window, v.gl);
  // GLSL 1.30 is the shader language of OpenGL 3.0, the version asked for above; the two belong
  // together.
  ImGui_ImplOpenGL3_Init("#version 130");
  v.imgui = true;
  return true;
}

// Can run more than once, and the destructor runs it again: every handle is cleared once it is
// released. The order matters. Textures and ImGui's renderer need the OpenGL context, so they go
// first, then the context, then the window.
void LauncherView::close() {
  Impl& v = *impl_;
  if (v.imgui) {
    for (auto& [name, tex] : v.textures) glDeleteTextures(1, &tex);
    v.textures.clear();
    if (v.importedTexture != 0) glDeleteTextures(1, &v.importedTexture);
    v.importedTexture = 0;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    v.imgui = false;
  }
  if (v.gl != nullptr) SDL_GL_DeleteContext(v.gl);
  v.gl = nullptr;
  if (v.window != nullptr) {
    SDL_DestroyWindow(v.window);
    // Tied to the window, so the one start in open is matched by one stop, however often close
    // runs.
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  v.window = nullptr;
}

void LauncherView::Impl::applyStyle() {
  ImGuiStyle& s = ImGui::GetStyle();
  ImGui::StyleColorsDark(&s);
  s.WindowRounding = 8.0f;
  s.FrameRounding = 5.0f;
  s.GrabRounding = 5.0f;
  s.PopupRounding = 5.0f;
  s.ChildRounding = 8.0f;
  s.WindowPadding = ImVec2(18, 16);
  s.FramePadding = ImVec2(10, 6);
  s.ItemSpacing = ImVec2(10, 9);
  s.WindowBorderSize = 1.0f;
  s.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  ImVec4* c = s.Colors;
  c[ImGuiCol_WindowBg] = ImVec4(0.075f, 0.085f, 0.115f, 0.97f);
  c[ImGuiCol_ChildBg] = ImVec4(0.10f, 0.12f, 0.17f, 0.72f);
  c[ImGuiCol_Border] = ImVec4(0.30f, 0.34f, 0.44f, 0.55f);
  c[ImGuiCol_TitleBg] = ImVec4(0.10f, 0.12f, 0.17f, 1.0f);
  c[ImGuiCol_TitleBgActive] = ImVec4(0.13f, 0.16f, 0.23f, 1.0f);
  c[ImGuiCol_FrameBg] = ImVec4(0.15f, 0.18f, 0.25f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.20f, 0.24f, 0.33f, 1.0f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.24f, 0.29f, 0.40f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.18f, 0.22f, 0.31f, 1.0f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.25f, 0.31f, 0.44f, 1.0f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.30f, 0.37f, 0.52f, 1.0f);
  c[ImGuiCol_CheckMark] = kAccent;
  c[ImGuiCol_SliderGrab] = kAccent;
  c[ImGuiCol_SliderGrabActive] = kAccentActive;
  // The accent colour again with three strengths of opacity. The numbers are written out, so a
  // change to kAccent does not reach these lines.
  c[ImGuiCol_Header] = ImVec4(0.96f, 0.55f, 0.16f, 0.35f);
  c[ImGuiCol_HeaderHovered] = ImVec4(0.96f, 0.55f, 0.16f, 0.5f);
  c[ImGuiCol_HeaderActive] = ImVec4(0.96f, 0.55f, 0.16f, 0.65f);
  c[ImGuiCol_Separator] = ImVec4(0.30f, 0.34f, 0.44f, 0.6f);
  c[ImGuiCol_Text] = ImVec4(0.92f, 0.93f, 0.96f, 1.0f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.50f, 0.53f, 0.60f, 1.0f);
  c[ImGuiCol_PopupBg] = ImVec4(0.10f, 0.12f, 0.17f, 0.98f);
}

// Gives the texture for an image name, or 0 when there is nothing to draw. The view owns the
// result, so callers must not delete it. The imported logo is checked against its pixels each time
// because its name stays the same when the picture changes; other names are looked up in the
// cache.
GLuint LauncherView::Impl::texture(const std::string& image) {
  if (image == kImageImportedLogo) {
    const std::vector<uint8_t>& rgb = state != nullptr ? state->importedPreview.rgb : importedPixels;
    if (rgb.size() != kLogoBlockBytes) return 0;
    // Compares the whole picture, so a new import shows at the next draw, and the old texture is
    // deleted before its number is overwritten.
    if (importedTexture == 0 || rgb != importedPixels) {
      if (importedTexture != 0) glDeleteTextures(1, &importedTexture);
      importedPixels = rgb;
      importedTexture = MakeTexture(rgb.data(), kLogoPreviewSize, kLogoPreviewSize);
    }
    return importedTexture;
  }
  auto it = textures.find(image);
  if (it != textures.end()) return it->second;
  GLuint tex = 0;
  const size_t prefix = std::strlen(kImageLogoPrefix);
  if (image.compare(0, prefix, kImageLogoPrefix) == 0) {
    // The number follows the prefix: "logo:3" gives 3.
    const int index = std::atoi(image.c_str() + prefix);
    LogoPicture logo;
    const char* file = BuiltInLogoName(index);
    if (file != nullptr && ReadPicturePreview(file, "JPG", logo)) {
      tex = MakeTexture(logo.rgb.data(), kLogoPreviewSize, kLogoPreviewSize);
    } else {
      // Reached for a number without a file name as well as for a file that cannot be read, so the
      // slider shows something for each logo.
      std::vector<uint8_t> emblem = EmblemPixels(index);
      tex = MakeTexture(emblem.data(), kLogoPreviewSize, kLogoPreviewSize);
    }
  }
  textures[image] = tex;
  return tex;
}

// Sorts one event. Dialog keys go to keyActions and stop there, and the rest goes to ImGui first.
// After that, a request to close, a regained focus and the inputs of a key capture are turned into
// queued actions.
void LauncherView::Impl::handleEvent(const SDL_Event& e) {
  if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) &&
      (e.key.keysym.scancode == SDL_SCANCODE_LSHIFT ||
       e.key.keysym.scancode == SDL_SCANCODE_RSHIFT)) {
    shiftDown = e.type == SDL_KEYDOWN;
  }
  // The dialog keys work the dialog model, not the widgets: ImGui would
  // otherwise move its own focus with Tab and take Enter and Escape for
  // the text field being typed in. The key capture takes every key.
  if (e.type == SDL_KEYDOWN && !stack.empty() && stack.back()->resource != kKeyCaptureDialog) {
    // Either source is enough. Letting go of one Shift while the other is held clears shiftDown,
    // but the event's own modifiers still report the second key.
    const bool shift = shiftDown || (e.key.keysym.mod & KMOD_SHIFT) != 0;
    const std::optional<DialogKey> key = DialogKeyOf(e.key.keysym.scancode, shift);
    const bool arrow = key == DialogKey::Up || key == DialogKey::Down || key == DialogKey::Left ||
                       key == DialogKey::Right;
    const bool moves = arrow || key == DialogKey::Tab || key == DialogKey::BackTab;
    // Space and the arrows belong to the text being typed.
    const bool typing = ImGui::GetIO().WantTextInput && (key == DialogKey::Space || arrow);
    if (key && !typing) {
      // A held key repeats only its moves: a held Escape must not cancel
      // the dialog under the one it closed.
      if (e.key.repeat == 0 || moves) {
        Dialog* d = stack.back();
        // The dialog is picked now and not when the key runs. It still exists then, because the
        // queue is emptied inside that dialog's own loop.
        keyActions.push_back([this, d, k = *key] { pressKey(*d, k); });
      }
      return;
    }
  }
  ImGui_ImplSDL2_ProcessEvent(&e);
  if (stack.empty()) return;
  Dialog& top = *stack.back();
  const bool closeRequest =
      e.type == SDL_QUIT ||
      (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
  if (closeRequest) {
    // Closing the window cancels every open dialog, innermost first.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      Dialog* d = *it;
      // The innermost loop runs all of these in one batch. As it returns, each loop further out
      // finds its own dialog closed and ends as well. ClickControl tells whether the click was
      // taken; if not, the dialog is closed with 0.
      later([d] {
        if (!d->closed && !ClickControl(*d, d->cancelButton)) d->close(0);
      });
    }
    return;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
    later([&top] { ActivateDialog(top); });
    return;
  }
  if (top.resource == kKeyCaptureDialog) {
    uint32_t bits = 0;
    if (e.type == SDL_KEYDOWN) {
      // Escape leaves the capture and so cannot be assigned itself.
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        later([&top] { ClickControl(top, kIdCancel); });
        return;
      }
      // SDL's key code is first turned into a DirectInput one, which the binding table goes by. A
      // key without a bit gives 0 and is ignored, so the capture goes on waiting.
      bits = devices::InputBindingBitForKey(platform::DikFromSdlScancode(e.key.keysym.scancode));
    } else if (e.type == SDL_MOUSEBUTTONDOWN) {
      bits = MouseButtonBindingBit(e.button.button);
    } else if (e.type == SDL_JOYBUTTONDOWN && e.jbutton.button < 10) {
      // Button 0 gives 0x20 and button 9, the last one accepted, gives 0x4000.
      bits = 0x20u << e.jbutton.button;
    }
    if (bits != 0) later([&top, bits] { OfferCaptureBits(top, bits); });
  }
}

void LauncherView::Impl::pressKey(Dialog& d, DialogKey key) {
  const int32_t before = d.focus;
  PressKey(d, key);
  // The key may have closed the dialog or left the focus where it was; in both cases the text
  // field needs no change.
  if (d.closed || d.focus == before) return;
  // The text field being typed in follows the focus: it stops taking the
  // keys when the focus leaves it, and starts when the focus comes to it.
  if (ImGui::GetIO().WantTextInput) ImGui::ClearActiveID();
  const DialogControl* c = d.find(d.focus);
  // Only noted here. ImGui gives the keyboard to the widget that is drawn next, so drawControl has
  // to do it just before it draws the field.
  if (c != nullptr && c->kind == ControlKind::Edit) editToActivate = &d;
}

// After a control's item: pressing it with the mouse gives it the focus,
// as a dialog box does, and the focused control of the top dialog wears
// the focus mark, a light frame.
void LauncherView::Impl::focusItem(Dialog& d, int32_t id) {
  // These calls ask about the last item drawn, so focusItem must follow its widget directly. The
  // focus is set at once instead of being queued.
  if (ImGui::IsItemActivated() || ImGui::IsItemClicked()) SetFocus(d, id);
  if (d.focus != id || stack.empty() || stack.back() != &d) return;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The mark lies 3 pixels outside the control and would be cut off at the edge of a panel or list
  // without this.
  dl->PushClipRectFullScreen();
  dl->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3),
              ImGui::GetColorU32(kFocusMark), ImGui::GetStyle().FrameRounding + 2, 0, 2.0f);
  dl->PopClipRect();
}

void LauncherView::Impl::drawBackdrop() {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  dl->AddRectFilledMultiColor(ImVec2(0, 0), size, IM_COL32(14, 20, 38, 255),
                              IM_COL32(22, 30, 56, 255), IM_COL32(6, 8, 16, 255),
                              IM_COL32(4, 5, 10, 255));
  // Starting from the same seed at each frame puts every star back in its place. Each star takes
  // five numbers in a fixed order, so adding or removing one call moves all the stars after it.
  Lcg rng{7};
  for (int i = 0; i < 220; ++i) {
    const float x = rng.next() * size.x, y = rng.next() * size.y;
    // The product of two numbers from 0 to 1 is mostly small, averaging a quarter, so most stars
    // are dim: 0.25 + 0.75 * 0.25 is about 0.44.
    const float b = 0.25f + 0.75f * rng.next() * rng.next();
    const float r = rng.next() < 0.08f ? 1.6f : 0.9f;
    dl->AddCircleFilled(ImVec2(x, y), r, ImGui::GetColorU32(ImVec4(0.85f, 0.9f, 1.0f, b)));
  }
  // A planet's limb low on the right, lit from the left.
  const ImVec2 centre(size.x * 1.12f, size.y * 1.62f);
  const float radius = size.y * 0.98f;
  // Fifteen faint discs from the widest to the narrowest. They overlap, so the glow adds up
  // towards the planet's edge; opacity runs from 1 for the outermost to 10 of 255 for the last.
  for (int i = 14; i >= 0; --i) {
    const float grow = i * 3.0f;
    dl->AddCircleFilled(centre, radius + grow,
                        IM_COL32(255, 140, 50, static_cast<int>(10 - i * 0.6f)), 160);
  }
  dl->AddCircleFilled(centre, radius, IM_COL32(10, 12, 22, 255), 160);
  dl->AddCircle(centre, radius, IM_COL32(255, 160, 80, 170), 160, 2.0f);
}

// Draws the backdrop and the dialogs from the bottom of the stack up into the back buffer. It does
// not swap, which lets saveScreenshot read the pixels before they are presented.
void LauncherView::Impl::frame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  drawBackdrop();
  for (size_t i = 0; i < stack.size(); ++i) {
    const bool top = i + 1 == stack.size();
    if (stack[i]->resource == kLauncherDialog) {
      drawLauncher(*stack[i], top);
    } else {
      drawDialog(*stack[i], top);
    }
  }
  ImGui::Render();
  int w = 0, h = 0;
  // The size in pixels, which on a high-density screen is larger than the window's size that the
  // layout works with.
  SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(0.02f, 0.03f, 0.06f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

namespace {

bool AccentButton(const char* label, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kAccentActive);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.08f, 0.06f, 0.04f, 1.0f));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  return pressed;
}

// Dims a window that waits for a dialog above it.
void DimCurrentWindow() {
  // Must be called after the window's contents and before its End, because the shade is added to
  // the same draw list and covers only what is already there.
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImGui::GetWindowDrawList()->PushClipRectFullScreen();
  ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                                            IM_COL32(0, 0, 0, 140), ImGui::GetStyle().WindowRounding);
  ImGui::GetWindowDrawList()->PopClipRect();
}

}  // namespace

// Lays out the launcher's own page from fixed margins and the window's size. The window covers
// everything and does not come to the front when clicked, so the dialogs opened from it stay
// above.
void LauncherView::Impl::drawLauncher(Dialog& d, bool top) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##launcher", nullptr, flags);
  ImGui::BeginDisabled(!top);
  const float margin = 36.0f;

  // Title and a thin accent rule.
  ImGui::SetCursorPos(ImVec2(margin, 30));
  ImGui::PushFont(large);
  ImGui::TextUnformatted(d.at(kLauncherTitle).text.c_str());
  ImGui::PopFont();
  const ImVec2 rule(ImGui::GetWindowPos().x + margin, ImGui::GetCursorScreenPos().y);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rule.x, rule.y + 2),
                                            ImVec2(rule.x + 120, rule.y + 5),
                                            ImGui::GetColorU32(kAccent), 2.0f);

  const float panelTop = 118.0f;
  const float gap = 24.0f;
  const float panelWidth = (size.x - 2 * margin - gap) / 2;
  const float panelHeight = size.y - panelTop - 126.0f;

  // Left: the setup dialogs.
  ImGui::SetCursorPos(ImVec2(margin, panelTop));
  ImGui::BeginChild("##setup", ImVec2(panelWidth, panelHeight), true);
  const float buttonWidth = ImGui::GetContentRegionAvail().x;
  // Five buttons with four gaps fill the panel. In a window 640 high the panel is 640 - 118 - 126
  // = 396, and with a padding of 16 and a spacing of 9 each button gets (396 - 32 - 36) / 5 =
  // 65.6.
  const float buttonHeight = (panelHeight - 2 * ImGui::GetStyle().WindowPadding.y -
                              4 * ImGui::GetStyle().ItemSpacing.y) / 5.0f;
  for (int32_t id : {kLauncherGraphics, kLauncherInput, kLauncherLogo, kLauncherCaptureFolder,
                     kLauncherMod}) {
    DialogControl& c = d.at(id);
    ImGui::PushID(id);
    ImGui::BeginDisabled(!c.enabled);
    if (ImGui::Button(c.text.c_str(), ImVec2(buttonWidth, buttonHeight))) {
      later([&d, id] { ClickControl(d, id); });
    }
    focusItem(d, id);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  ImGui::EndChild();

  // Right: the start options and the player's logo.
  ImGui::SetCursorPos(ImVec2(margin + panelWidth + gap, panelTop));
  ImGui::BeginChild("##options", ImVec2(panelWidth, panelHeight), true);
  for (int32_t id : {kLauncherDefaults, kLauncherBenchmark, kLauncherEnvironmental}) {
    DialogControl& c = d.at(id);
    ImGui::PushID(id);
    // ImGui flips this copy, not the dialog's own value. The box changes when the queued click has
    // reached the model, so the model has the last word.
    bool checked = c.checked;
    ImGui::BeginDisabled(!c.enabled);
    // The label wraps and takes clicks like the box itself; the focus
    // mark frames both.
    ImGui::BeginGroup();
    bool clicked = ImGui::Checkbox("##box", &checked);
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(c.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    clicked = clicked || ImGui::IsItemClicked();
    ImGui::EndGroup();
    if (clicked) later([&d, id] { ClickControl(d, id); });
    focusItem(d, id);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (state != nullptr && state->device != nullptr) {
    // A number below 0 means the imported picture, which is drawn only if it has been loaded.
    const int32_t index = state->device->logoPictureNum;
    GLuint tex = 0;
    if (index >= 0) {
      tex = texture(std::string(kImageLogoPrefix) + std::to_string(index));
    } else if (!state->importedPreview.empty()) {
      tex = texture(kImageImportedLogo);
    }
    const float side = std::min(96.0f, ImGui::GetContentRegionAvail().y - 8);
    // With 40 pixels or less of height left, side is at most 32 and the logo is left out instead
    // of being squeezed under the boxes.
    if (tex != 0 && side > 32) {
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + avail.x - side,
                                 ImGui::GetCursorPosY() + avail.y - side));
      ImGui::Image(AsTexture(tex), ImVec2(side, side));
    }
  }
  ImGui::EndChild();

  // Footer and the two big buttons.
  const float buttonsY = size.y - 96.0f;
  ImGui::SetCursorPos(ImVec2(margin, buttonsY + 6));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  // The buttons take 120 + 16 + 184 = 320 pixels from the right margin, and the text ends 10
  // pixels before them. A change to a button's width has to be carried into both numbers.
  ImGui::PushTextWrapPos(size.x - margin - 330);
  ImGui::TextUnformatted(d.at(kLauncherFooter).text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::SetCursorPos(ImVec2(size.x - margin - 320, buttonsY));
  ImGui::PushFont(bold);
  if (ImGui::Button(d.at(kIdCancel).text.c_str(), ImVec2(120, 52))) {
    later([&d] { ClickControl(d, kIdCancel); });
  }
  focusItem(d, kIdCancel);
  ImGui::SameLine(0, 16);
  if (AccentButton(d.at(kIdOk).text.c_str(), ImVec2(184, 52))) {
    later([&d] { ClickControl(d, kIdOk); });
  }
  focusItem(d, kIdOk);
  ImGui::PopFont();
  ImGui::EndDisabled();
  if (!top) DimCurrentWindow();
  ImGui::End();
}

// Draws one control by its kind. sameLine works both ways: on entry it says whether this control
// stands beside the one before, and on return whether the next one should stand beside this. A
// caller that draws several controls therefore passes the same variable on.
void LauncherView::Impl::drawControl(Dialog& d, DialogControl& c, bool& sameLine) {
  const bool sameLineText = sameLine;
  if (sameLine) ImGui::SameLine();
  sameLine = false;
  // Labels such as "##combo" are the same for each control of a kind; the pushed id keeps their
  // widgets apart.
  ImGui::PushID(c.id);
  ImGui::BeginDisabled(!c.enabled);
  const int32_t id = c.id;
  Dialog* dp = &d;
  switch (c.kind) {
    case ControlKind::Static:
      if (sameLineText) {
        ImGui::TextUnformatted(c.text.c_str());
      } else if (d.resource == kKeyCaptureDialog) {
        ImGui::PushFont(bold);
        ImGui::TextWrapped("%s", c.text.c_str());
        ImGui::PopFont();
        ImGui::TextDisabled("Escape cancels.");
      } else {
        ImGui::TextWrapped("%s", c.text.c_str());
      }
      break;
    case ControlKind::Group:
      ImGui::Spacing();
      ImGui::PushFont(bold);
      ImGui::TextUnformatted(c.text.c_str());
      ImGui::PopFont();
      if (d.resource == kControllerDialog) {
        // Only as wide as its column.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y - 3), ImVec2(p.x + ImGui::CalcItemWidth(), p.y - 3),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::Dummy(ImVec2(0, 1));
      } else {
        ImGui::Separator();
      }
      break;
    case ControlKind::Button:
      if (ImGui::Button(c.text.c_str())) later([dp, id] { ClickControl(*dp, id); });
      focusItem(d, id);
      // Keeps the button that follows Up on the same line.
      sameLine = d.resource == kFileChooserDialog && id == kChooserUp;
      break;
    case ControlKind::CheckBox: {
      bool checked = c.checked;
      if (ImGui::Checkbox(c.text.c_str(), &checked)) later([dp, id] { ClickControl(*dp, id); });
      focusItem(d, id);
      break;
    }
    case ControlKind::Radio: {
      if (ImGui::RadioButton(c.text.c_str(), c.checked) && !c.checked) {
        later([dp, id] { ClickControl(*dp, id); });
      }
      focusItem(d, id);
      // Radios of one group stand side by side.
      const auto next = std::find_if(d.controls.begin(), d.controls.end(),
                                     [&](const DialogControl& o) { return &o == &c; }) + 1;
      sameLine = next != d.controls.end() && next->kind == ControlKind::Radio;
      break;
    }
    case ControlKind::Combo: {
      const std::string* item = c.selectedItem();
      // The controller dialog sets the width for its two columns itself; elsewhere a combo takes
      // the whole line.
      if (d.resource != kControllerDialog) ImGui::SetNextItemWidth(-1);
      // An empty list shows "(none)", while a list in which nothing is chosen shows a blank.
      const char* preview = item != nullptr ? item->c_str() : (c.items.empty() ? "(none)" : "");
      if (ImGui::BeginCombo("##combo", preview)) {
        // Inside the open list, the items are the list's own.
        for (size_t i = 0; i < c.items.size(); ++i) {
          const bool selected = static_cast<int32_t>(i) == c.selection;
          if (ImGui::Selectable(c.items[i].c_str(), selected)) {
            const int32_t index = static_cast<int32_t>(i);
            // While the list is open, the last item drawn is a row and not the combo, so focusItem
            // cannot be used and the focus is set directly.
            SetFocus(d, id);
            later([dp, id, index] { SelectItem(*dp, id, index); });
          }
          if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      } else {
        focusItem(d, id);
      }
      break;
    }
    case ControlKind::List:
      if (d.resource == kFileChooserDialog) {
        drawChooserList(d, c);
      } else if (ImGui::BeginListBox("##list", ImVec2(-1, 220))) {
        for (size_t i = 0; i < c.items.size(); ++i) {
          const int32_t index = static_cast<int32_t>(i);
          // An empty name would leave a row with nothing to read, so it gets a label; the item
          // itself stays empty.
          if (ImGui::Selectable(c.items[i].empty() ? "(unnamed)" : c.items[i].c_str(),
                                index == c.selection)) {
            SetFocus(d, id);
            later([dp, id, index] { SelectItem(*dp, id, index); });
          }
        }
        ImGui::EndListBox();
        focusItem(d, id);
      }
      break;
    case ControlKind::Trackbar: {
      int value = c.position;
      ImGui::SetNextItemWidth(d.resource == kLogoDialog ? 220.0f : 250.0f);
      // The dialog shows the value itself where it has a label for it.
      const auto next = std::find_if(d.controls.begin(), d.controls.end(),
                                     [&](const DialogControl& o) { return &o == &c; }) + 1;
      // With a value label right after it, the slider's own number is hidden by an empty format
      // and the label is put on the same line.
      const bool labelled = next != d.controls.end() && next->kind == ControlKind::Static;
      if (ImGui::SliderInt("##bar", &value, c.rangeMin, c.rangeMax, labelled ? "" : "%d")) {
        later([dp, id, value] { MoveTrackbar(*dp, id, value); });
      }
      focusItem(d, id);
      sameLine = labelled;
      break;
    }
    case ControlKind::Edit: {
      char buffer[1024];
      // Filled from the dialog at each frame. Text beyond 1023 bytes is cut so that the end mark
      // fits.
      std::snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
      const bool browse = d.resource == kCaptureFolderDialog;
      const bool chooser = d.resource == kFileChooserDialog;
      // A negative width leaves that much room at the right: 120 for Browse, 220 for the chooser's
      // two buttons.
      ImGui::SetNextItemWidth(browse ? -120.0f : (chooser ? -220.0f : -1.0f));
      sameLine = chooser;  // Up and Open folder stand beside the name
      if (editToActivate == &d && d.focus == id) {
        ImGui::SetKeyboardFocusHere();
        editToActivate = nullptr;
      }
      // ImGui counts the end mark in the size, hence the + 1: a limit of 255 bytes needs 256. A
      // maxLength of 0 means no limit but the buffer.
      if (ImGui::InputText("##edit", buffer, c.maxLength > 0 ? std::min<size_t>(sizeof buffer, c.maxLength + 1) : sizeof buffer)) {
        std::string text = buffer;
        later([dp, id, text] { TypeText(*dp, id, text); });
      }
      focusItem(d, id);
      if (browse) {
        ImGui::SameLine();
        if (ImGui::Button("Browse...", ImVec2(-1, 0))) later([this, dp] { chooseCaptureFolder(*dp); });
      }
      break;
    }
    case ControlKind::Picture: {
      const GLuint tex = texture(c.image);
      if (tex != 0) {
        ImGui::Image(AsTexture(tex), ImVec2(kLogoPreviewSize, kLogoPreviewSize));
      } else {
        // Keeps the picture's place free, so the controls beside it do not move when there is no
        // picture.
        ImGui::Dummy(ImVec2(kLogoPreviewSize, kLogoPreviewSize));
      }
      break;
    }
  }
  ImGui::EndDisabled();
  ImGui::PopID();
}

void LauncherView::Impl::drawChooserList(Dialog& d, DialogControl& c) {
  Dialog* dp = &d;
  if (!ImGui::BeginListBox("##entries", ImVec2(520, 260))) return;
  for (size_t i = 0; i < c.items.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    // The entries mark a folder by a slash at the end, which decides both its colour and what a
    // double click does.
    const bool folder = !c.items[i].empty() && c.items[i].back() == '/';
    if (folder) ImGui::PushStyleColor(ImGuiCol_Text, kAccentHover);
    if (ImGui::Selectable(c.items[i].c_str(), index == c.selection,
                          ImGuiSelectableFlags_AllowDoubleClick)) {
      // Read now, because by the time the action runs the mouse state belongs to another frame. A
      // double click opens a folder but accepts a file as OK does.
      const bool twice = ImGui::IsMouseDoubleClicked(0);
      SetFocus(d, kChooserEntries);
      later([dp, index, twice, folder] {
        SelectItem(*dp, kChooserEntries, index);
        if (twice) ClickControl(*dp, folder ? kChooserOpen : kIdOk);
      });
    }
    if (folder) ImGui::PopStyleColor();
  }
  ImGui::EndListBox();
  focusItem(d, kChooserEntries);
}

// Runs as a queued action, so it may open a dialog of its own. chosen is declared before the
// chooser, which writes its answer there, and the edit keeps its text when nothing was chosen.
void LauncherView::Impl::chooseCaptureFolder(Dialog& d) {
  std::optional<std::string> chosen;
  FileChooserRequest request;
  request.folders = true;
  request.title = d.title;
  Dialog chooser = BuildFileChooser(request, chosen);
  // While this is set, ReinitSubsystems leaves the display, sound and input alone.
  if (state != nullptr) state->fileChooserOpen = true;
  runModalHere(chooser);
  if (chosen) TypeText(d, kCaptureFolderEdit, *chosen);
}

void LauncherView::Impl::drawClosingRow(Dialog& d) {
  // A mouse click is a binding the capture takes, so its Cancel is Escape.
  if (d.resource == kKeyCaptureDialog) return;
  std::vector<DialogControl*> buttons;
  for (DialogControl& c : d.controls) {
    if (c.kind == ControlKind::Button && IsClosingButton(d, c.id)) buttons.push_back(&c);
  }
  // Also needed for the sum below, where size() - 1 would wrap round for an empty list.
  if (buttons.empty()) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  const float width = 112.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two buttons need 2 * 112 + 10 = 234 pixels; the row starts that far from the right edge, or at
  // the left when there is less room.
  const float total = buttons.size() * width + (buttons.size() - 1) * spacing;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail - total));
  for (size_t i = 0; i < buttons.size(); ++i) {
    DialogControl& c = *buttons[i];
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(c.id);
    ImGui::BeginDisabled(!c.enabled);
    const int32_t id = c.id;
    Dialog* dp = &d;
    const bool pressed = id == d.defaultButton ? AccentButton(c.text.c_str(), ImVec2(width, 0))
                                               : ImGui::Button(c.text.c_str(), ImVec2(width, 0));
    if (pressed) later([dp, id] { ClickControl(*dp, id); });
    focusItem(d, id);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void LauncherView::Impl::drawBindings(Dialog& d) {
  ImGui::TextWrapped("%s", d.at(1228).text.c_str());
  ImGui::Spacing();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  // Both ways out must take back the two style values pushed above, or they would stay in force
  // for what is drawn next.
  if (!ImGui::BeginTable("##bindings", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                              ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar(2);
    return;
  }
  ImGui::TableSetupColumn("##action", ImGuiTableColumnFlags_WidthFixed, 270);
  // The headings run mouse, keyboard, joystick. The cells of each row below follow the same order,
  // and the two lists must be changed together.
  for (int32_t head : {1231, 1230, 1229}) {
    ImGui::TableSetupColumn(d.at(head).text.c_str(), ImGuiTableColumnFlags_WidthFixed, 125);
  }
  ImGui::TableHeadersRow();
  Dialog* dp = &d;
  for (const BindingRow& row : kBindingTable) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushID(row.button);
    const int32_t id = row.button;
    if (ImGui::Button(d.at(row.button).text.c_str(), ImVec2(-1, 0))) {
      later([dp, id] { ClickControl(*dp, id); });
    }
    focusItem(d, id);
    ImGui::PopID();
    for (int32_t cell : {row.mouse, row.keyboard, row.joystick}) {
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(d.at(cell).text.c_str());
    }
  }
  ImGui::EndTable();
  ImGui::PopStyleVar(2);
}

void LauncherView::Impl::drawLogo(Dialog& d) {
  ImGui::PushFont(bold);
  ImGui::TextUnformatted(d.at(kLogoGroup).text.c_str());
  ImGui::PopFont();
  ImGui::Separator();
  ImGui::Spacing();
  bool sameLine = false;
  ImGui::BeginGroup();
  drawControl(d, d.at(kLogoPreview), sameLine);
  ImGui::EndGroup();
  ImGui::SameLine(0, 20);
  ImGui::BeginGroup();
  drawControl(d, d.at(kLogoSlider), sameLine);
  // A slider with a value label after it asks for the next control on its line; clearing this puts
  // the check box on a line of its own.
  sameLine = false;
  ImGui::Spacing();
  drawControl(d, d.at(kLogoImported), sameLine);
  drawControl(d, d.at(kLogoImport), sameLine);
  ImGui::EndGroup();
}

void LauncherView::Impl::drawController(Dialog& d) {
  auto column = [&](std::initializer_list<int32_t> ids, float width) {
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width);
    bool sameLine = false;
    for (int32_t id : ids) drawControl(d, d.at(id), sameLine);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
  };
  // Each value label must come directly after its slider in this list, since the wish for the same
  // line reaches only the next control drawn. Whether a slider has a label is decided by the order
  // in d.controls, so both orders have to agree.
  column({1223, kCtlJoystickList, 1225, kCtlForceFeedback, 1226, kCtlDeadZone, kCtlDeadZoneValue,
          1239, kCtlSensitivity, kCtlSensitivityValue},
         320);
  ImGui::SameLine(0, 28);
  column({kCtlUseThrottle, kCtlUseRudder, kCtlUsePov, kCtlJoySwapRudder, kCtlJoyInvertTilt,
          kCtlInvertRudder, 1224, kCtlMouseSwapRudder, kCtlMouseInvertTilt},
         280);
  ImGui::Spacing();
  bool sameLine = false;
  drawControl(d, d.at(kCtlButtonAssignments), sameLine);
}

// Centres a dialog window that fits its contents, at least 360 wide and never larger than the
// screen less a margin. Three dialogs have layouts of their own; the others show their controls in
// list order, with the closing buttons at the bottom.
void LauncherView::Impl::drawDialog(Dialog& d, bool top) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(360, 0), ImVec2(size.x - 24, size.y - 24));
  if (top) ImGui::SetNextWindowFocus();
  ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (!top) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
  char name[300];
  // ImGui takes the part from ### on as the window's identity, here the dialog's address. Two
  // dialogs with the same title thus stay apart, and a title that changes does not make a new
  // window.
  std::snprintf(name, sizeof name, "%s###dialog%p", d.title.empty() ? " " : d.title.c_str(),
                static_cast<void*>(&d));
  ImGui::Begin(name, nullptr, flags);
  ImGui::BeginDisabled(!top);
  if (d.resource == kControlsDialog) {
    drawBindings(d);
  } else if (d.resource == kControllerDialog) {
    drawController(d);
  } else if (d.resource == kLogoDialog) {
    drawLogo(d);
  } else {
    bool sameLine = false;
    for (DialogControl& c : d.controls) {
      if (c.kind == ControlKind::Button && IsClosingButton(d, c.id)) continue;
      drawControl(d, c, sameLine);
    }
  }
  drawClosingRow(d);
  ImGui::EndDisabled();
  if (!top) DimCurrentWindow();
  ImGui::End();
}

// Runs one dialog until it is closed and returns its result. Calls nest: an action may open
// another dialog, whose loop then runs inside this one and draws the whole stack. Without a window
// the dialog is closed with 0 at once, so that no caller waits for a player who cannot answer.
int32_t LauncherView::Impl::runModalHere(Dialog& d) {
  if (window == nullptr) {
    d.close(0);
    return 0;
  }
  stack.push_back(&d);
  // Comes after the push, so that a dialog opened while this one is set up lands above it.
  InitDialog(d);
  if (d.resource == kLauncherDialog) SDL_SetWindowTitle(window, d.title.c_str());
  // The dialog rests between the player's actions: it waits for an event
  // and draws only a few frames after each (ImGui settles hover, pressed
  // and auto-sized windows over two or three), so that a launcher left
  // alone takes no processor time.
  int framesDue = kFramesAfterChange;
  int hookWaitMs = -1;
  int pass = 0;
  while (!d.closed) {
    // With frames due the loop does not wait at all. Otherwise the hook's last answer decides, and
    // -1 waits until an event arrives.
    int waitMs = framesDue > 0 ? 0 : hookWaitMs;
    // The caret of a text field being typed in blinks.
    const bool blinking = ImGui::GetIO().WantTextInput;
    // A wait without end or longer than a blink is cut to 400 ms: -1 and 1000 both become 400,
    // while 100 stays.
    if (framesDue == 0 && blinking && (waitMs < 0 || waitMs > kCaretBlinkMs))
      waitMs = kCaretBlinkMs;
    SDL_Event e;
    bool any = waitMs == 0 ? SDL_PollEvent(&e) != 0 : SDL_WaitEventTimeout(&e, waitMs) != 0;
    if (any) framesDue = kFramesAfterChange;
    // Takes everything that is waiting before drawing, so a burst of mouse moves costs one frame
    // and not one each.
    for (; any; any = SDL_PollEvent(&e) != 0) handleEvent(e);
    if (framesDue == 0 && blinking) framesDue = 1;
    if (framesDue > 0) {
      frame();
      SDL_GL_SwapWindow(window);
      --framesDue;
    }
    // The player's actions run between frames, so that a dialog they open
    // draws frames of its own; keys come after the widgets' changes of
    // the frame, which took the events before them (text typed, then
    // Enter).
    std::vector<std::function<void()>> now;
    // The batch moves to a local list before it runs. An action that opens a dialog starts a
    // nested loop, which fills the same queues and empties them when it ends; the rest of this
    // batch must survive that.
    now.swap(actions);
    for (auto& key : keyActions) now.push_back(std::move(key));
    keyActions.clear();
    for (auto& action : now) action();
    if (!now.empty()) framesDue = kFramesAfterChange;
    if (options.afterFrame && !d.closed && stack.back() == &d) {
      hookWaitMs = options.afterFrame(d, pass);
      // An answer of 0 means that the hook wants another pass soon, and each such pass should also
      // draw.
      if (hookWaitMs == 0) framesDue = std::max(framesDue, 1);
    }
    ++pass;
  }
  stack.pop_back();
  actions.clear();  // meant for the dialog that just closed
  keyActions.clear();
  if (editToActivate == &d) editToActivate = nullptr;
  return d.result;
}

// Builds a small dialog on the spot and runs it like the others, so it stacks, dims and takes keys
// in the same way. The result is the id of the button pressed. In a question, Escape and closing
// the window act as No.
int32_t LauncherView::Impl::messageBox(const std::string& caption, const std::string& text,
                                       bool question) {
  Dialog box;
  box.resource = kMessageDialog;
  box.title = caption;
  box.add(1, ControlKind::Static, text);
  if (question) {
    box.add(kIdYes, ControlKind::Button, "Yes");
    box.add(kIdNo, ControlKind::Button, "No");
    box.defaultButton = kIdYes;
    box.cancelButton = kIdNo;
  } else {
    box.add(kIdOk, ControlKind::Button, "OK");
    box.cancelButton = kIdOk;
  }
  box.proc = [](Dialog& dlg, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Command) dlg.close(e.id);
  };
  return runModalHere(box);
}

int32_t LauncherView::runModal(Dialog& dialog) { return impl_->runModalHere(dialog); }

// Fills the services with functions that hold a plain pointer to this view's data, and the view
// keeps a pointer to the state. Each must therefore outlive the other's use of it.
void LauncherView::install(LauncherState& state) {
  Impl* v = impl_.get();
  v->state = &state;
  LauncherServices& s = state.services;
  s.runModal = [v](Dialog& d) { return v->runModalHere(d); };
  s.askYesNo = [v](const std::string& caption, const std::string& text) {
    // Any other result, such as the 0 of a missing window, counts as No.
    return v->messageBox(caption, text, true) == kIdYes;
  };
  s.errorBox = [v](const std::string& caption, const std::string& text) {
    v->messageBox(caption, text, false);
  };
  s.warningBox = s.errorBox;
  s.chooseFile = [v](bool save, const std::string& filterName, const std::string& patterns,
                     const std::string& title) {
    // Stays empty when the chooser is cancelled, and that is what the caller gets back.
    std::optional<std::string> chosen;
    FileChooserRequest request;
    request.save = save;
    request.title = title;
    request.filterName = filterName;
    request.patterns = patterns;
    Dialog chooser = BuildFileChooser(request, chosen);
    v->runModalHere(chooser);
    return chosen;
  };
  s.readPicture = ReadPicturePreview;
  // Lists set by the caller beforehand stay in place, so adapters taken from a video device are
  // not replaced by SDL's.
  if (!s.joysticks) s.joysticks = SdlJoysticks;
  if (!s.adapters) s.adapters = SdlDisplayAdapters;
  s.beginCapture = [v] {
    v->captureJoysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (v->captureJoysticks) {
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        // SDL sends button events only for sticks that are open, so all that can be opened are
        // held until endCapture.
        if (SDL_Joystick* j = SDL_JoystickOpen(i)) v->captureSticks.push_back(j);
      }
    }
    // True even when no joystick could be started, because keys and mouse buttons can still be
    // captured.
    return true;
  };
  // The subsystem goes with the capture, found sticks or not: while it
  // runs, SDL polls for events instead of waiting, and the dialogs would
  // not rest.
  s.endCapture = [v] {
    for (SDL_Joystick* j : v->captureSticks) SDL_JoystickClose(j);
    // Only if beginCapture really started it: SDL counts the starts, and one stop too many would
    // end a start made elsewhere.
    if (v->captureJoysticks) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    v->captureJoysticks = false;
    v->captureSticks.clear();
  };
}

// Saves what the window shows as a PNG. It draws a complete frame of its own and so must be called
// between frames, as the afterFrame hook is.
bool LauncherView::saveScreenshot(const std::string& path) {
  Impl& v = *impl_;
  if (v.window == nullptr) return false;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(v.window, &w, &h);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  // What the front buffer holds after a swap is up to the driver, so the
  // picture is drawn once more and read before it is shown.
  if (!v.stack.empty()) v.frame();
  // Without this OpenGL would pad each row to a multiple of 4 bytes and could write past the end
  // of pixels, which has room for exactly w * 3 bytes per row.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  SDL_GL_SwapWindow(v.window);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  if (surface == nullptr) return false;
  SDL_LockSurface(surface);
  for (int y = 0; y < h; ++y) {  // GL rows run bottom to top
    // With three rows, row 0 of the picture comes from row 2 of the pixels. The target steps by
    // the surface's pitch because its rows may be padded.
    std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                &pixels[static_cast<size_t>(h - 1 - y) * w * 3], static_cast<size_t>(w) * 3);
  }
  SDL_UnlockSurface(surface);
  const bool ok = IMG_SavePNG(surface, path.c_str()) == 0;
  SDL_FreeSurface(surface);
  return ok;
}

}  // namespace shell
