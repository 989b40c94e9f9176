/*
 * Backs the Di input interfaces with SDL. CreateSdlInputSystem starts the SDL subsystems and
 * returns a system that makes keyboard, mouse and joystick devices; a device gives its state only
 * after setDataFormat and then acquire. An event watch gathers key, button, wheel and motion
 * events in one SdlShared, which the keyboard and mouse read and partly clear, so they must not
 * outlive the system. Joysticks are read from SDL directly, and their effects share the haptic
 * handle. Key names come from a layout object that prefers the X server's keymap to SDL's own
 * names.
 */
#include "platform/sdl_input.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dik_codes.h"
#include "platform/input_mapping.h"

namespace platform {
namespace {

// One row of the key table, which is searched in both directions with the first match winning. Two
// SDL keys share kDikBackslash: both translate to it, but the way back gives
// SDL_SCANCODE_BACKSLASH, whose row comes first, so the order of such rows matters.
struct ScancodePair {
  SDL_Scancode sdl;
  uint8_t dik;
};

// SDL names keys by their USB usage; the keyboard format by the PC/AT set-1
// code with 0xE0-prefixed keys moved up by 0x80.
constexpr ScancodePair kScancodes[] = {
    {SDL_SCANCODE_ESCAPE, kDikEscape},
    {SDL_SCANCODE_1, kDik1},
    {SDL_SCANCODE_2, kDik2},
    {SDL_SCANCODE_3, kDik3},
    {SDL_SCANCODE_4, kDik4},
    {SDL_SCANCODE_5, kDik5},
    {SDL_SCANCODE_6, kDik6},
    {SDL_SCANCODE_7, kDik7},
    {SDL_SCANCODE_8, kDik8},
    {SDL_SCANCODE_9, kDik9},
    {SDL_SCANCODE_0, kDik0},
    {SDL_SCANCODE_MINUS, kDikMinus},
    {SDL_SCANCODE_EQUALS, kDikEquals},
    {SDL_SCANCODE_BACKSPACE, kDikBack},
    {SDL_SCANCODE_TAB, kDikTab},
    {SDL_SCANCODE_Q, kDikQ},
    {SDL_SCANCODE_W, kDikW},
    {SDL_SCANCODE_E, kDikE},
    {SDL_SCANCODE_R, kDikR},
    {SDL_SCANCODE_T, kDikT},
    {SDL_SCANCODE_Y, kDikY},
    {SDL_SCANCODE_U, kDikU},
    {SDL_SCANCODE_I, kDikI},
    {SDL_SCANCODE_O, kDikO},
    {SDL_SCANCODE_P, kDikP},
    {SDL_SCANCODE_LEFTBRACKET, kDikLBracket},
    {SDL_SCANCODE_RIGHTBRACKET, kDikRBracket},
    {SDL_SCANCODE_RETURN, kDikReturn},
    {SDL_SCANCODE_LCTRL, kDikLControl},
    {SDL_SCANCODE_A, kDikA},
    {SDL_SCANCODE_S, kDikS},
    {SDL_SCANCODE_D, kDikD},
    {SDL_SCANCODE_F, kDikF},
    {SDL_SCANCODE_G, kDikG},
    {SDL_SCANCODE_H, kDikH},
    {SDL_SCANCODE_J, kDikJ},
    {SDL_SCANCODE_K, kDikK},
    {SDL_SCANCODE_L, kDikL},
    {SDL_SCANCODE_SEMICOLON, kDikSemicolon},
    {SDL_SCANCODE_APOSTROPHE, kDikApostrophe},
    {SDL_SCANCODE_GRAVE, kDikGrave},
    {SDL_SCANCODE_LSHIFT, kDikLShift},
    {SDL_SCANCODE_BACKSLASH, kDikBackslash},
    {SDL_SCANCODE_NONUSHASH, kDikBackslash},
    {SDL_SCANCODE_Z, kDikZ},
    {SDL_SCANCODE_X, kDikX},
    {SDL_SCANCODE_C, kDikC},
    {SDL_SCANCODE_V, kDikV},
    {SDL_SCANCODE_B, kDikB},
    {SDL_SCANCODE_N, kDikN},
    {SDL_SCANCODE_M, kDikM},
    {SDL_SCANCODE_COMMA, kDikComma},
    {SDL_SCANCODE_PERIOD, kDikPeriod},
    {SDL_SCANCODE_SLASH, kDikSlash},
    {SDL_SCANCODE_RSHIFT, kDikRShift},
    {SDL_SCANCODE_KP_MULTIPLY, kDikMultiply},
    {SDL_SCANCODE_LALT, kDikLMenu},
    {SDL_SCANCODE_SPACE, kDikSpace},
    {SDL_SCANCODE_CAPSLOCK, kDikCapital},
    {SDL_SCANCODE_F1, kDikF1},
    {SDL_SCANCODE_F2, kDikF2},
    {SDL_SCANCODE_F3, kDikF3},
    {SDL_SCANCODE_F4, kDikF4},
    {SDL_SCANCODE_F5, kDikF5},
    {SDL_SCANCODE_F6, kDikF6},
    {SDL_SCANCODE_F7, kDikF7},
    {SDL_SCANCODE_F8, kDikF8},
    {SDL_SCANCODE_F9, kDikF9},
    {SDL_SCANCODE_F10, kDikF10},
    {SDL_SCANCODE_NUMLOCKCLEAR, kDikNumLock},
    {SDL_SCANCODE_SCROLLLOCK, kDikScroll},
    {SDL_SCANCODE_KP_7, kDikNumpad7},
    {SDL_SCANCODE_KP_8, kDikNumpad8},
    {SDL_SCANCODE_KP_9, kDikNumpad9},
    {SDL_SCANCODE_KP_MINUS, kDikSubtract},
    {SDL_SCANCODE_KP_4, kDikNumpad4},
    {SDL_SCANCODE_KP_5, kDikNumpad5},
    {SDL_SCANCODE_KP_6, kDikNumpad6},
    {SDL_SCANCODE_KP_PLUS, kDikAdd},
    {SDL_SCANCODE_KP_1, kDikNumpad1},
    {SDL_SCANCODE_KP_2, kDikNumpad2},
    {SDL_SCANCODE_KP_3, kDikNumpad3},
    {SDL_SCANCODE_KP_0, kDikNumpad0},
    {SDL_SCANCODE_KP_PERIOD, kDikDecimal},
    {SDL_SCANCODE_NONUSBACKSLASH, kDikOem102},
    {SDL_SCANCODE_F11, kDikF11},
    {SDL_SCANCODE_F12, kDikF12},
    {SDL_SCANCODE_F13, kDikF13},
    {SDL_SCANCODE_F14, kDikF14},
    {SDL_SCANCODE_F15, kDikF15},
    {SDL_SCANCODE_KP_ENTER, kDikNumpadEnter},
    {SDL_SCANCODE_RCTRL, kDikRControl},
    {SDL_SCANCODE_KP_DIVIDE, kDikDivide},
    {SDL_SCANCODE_PRINTSCREEN, kDikSysRq},
    {SDL_SCANCODE_RALT, kDikRMenu},
    {SDL_SCANCODE_PAUSE, kDikPause},
    {SDL_SCANCODE_HOME, kDikHome},
    {SDL_SCANCODE_UP, kDikUp},
    {SDL_SCANCODE_PAGEUP, kDikPrior},
    {SDL_SCANCODE_LEFT, kDikLeft},
    {SDL_SCANCODE_RIGHT, kDikRight},
    {SDL_SCANCODE_END, kDikEnd},
    {SDL_SCANCODE_DOWN, kDikDown},
    {SDL_SCANCODE_PAGEDOWN, kDikNext},
    {SDL_SCANCODE_INSERT, kDikInsert},
    {SDL_SCANCODE_DELETE, kDikDelete},
    {SDL_SCANCODE_LGUI, kDikLWin},
    {SDL_SCANCODE_RGUI, kDikRWin},
    {SDL_SCANCODE_APPLICATION, kDikApps},
};

constexpr int kWheelNotch = 120;

// The 16 bytes are copied as they are, so a GUID handed out by enumGameControllers compares equal
// when it comes back to createDevice or getDeviceStatus.
DiGuid GuidFromSdl(const SDL_JoystickGUID& g) {
  DiGuid out;
  static_assert(sizeof(g.data) == 16);
  std::memcpy(out.bytes.data(), g.data, 16);
  return out;
}

// SDL's device indexes shift as controllers come and go, so the GUID is looked up afresh each time
// and no index is kept. If several controllers report the same GUID, the lowest index wins; a
// negative count from SDL skips the loop and gives -1.
int FindJoystickIndex(const DiGuid& guid) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (GuidFromSdl(SDL_JoystickGetDeviceGUID(i)) == guid) return i;
  }
  return -1;
}

// The character a keypad key gives with Num Lock on; SDL names these keys
// by code, not by character.
char32_t KeypadCharacter(SDL_Keycode key) {
  // 0 means "not a keypad character", which sdlCharacter uses as its test for the keypad. Keypad
  // Enter is among the keys that give 0.
  switch (key) {
    case SDLK_KP_0: return U'0';
    case SDLK_KP_1: return U'1';
    case SDLK_KP_2: return U'2';
    case SDLK_KP_3: return U'3';
    case SDLK_KP_4: return U'4';
    case SDLK_KP_5: return U'5';
    case SDLK_KP_6: return U'6';
    case SDLK_KP_7: return U'7';
    case SDLK_KP_8: return U'8';
    case SDLK_KP_9: return U'9';
    case SDLK_KP_PERIOD: return U'.';
    case SDLK_KP_COMMA: return U',';
    case SDLK_KP_DIVIDE: return U'/';
    case SDLK_KP_MULTIPLY: return U'*';
    case SDLK_KP_MINUS: return U'-';
    case SDLK_KP_PLUS: return U'+';
    default: return 0;
  }
}

// An XKB keymap with what lookups need of it: the Shift and Num Lock
// modifiers and the layout (group) in use.
class Keymap {
 public:
  Keymap() = default;
  // Takes over the caller's reference to `map`, which may be null. A modifier the keymap lacks
  // comes back as XKB_MOD_INVALID, and character() checks for that before shifting by it.
  explicit Keymap(xkb_keymap* map, xkb_layout_index_t group = 0) : map_(map), group_(group) {
    if (map_) {
      shift_ = xkb_keymap_mod_get_index(map_, XKB_MOD_NAME_SHIFT);
      numLock_ = xkb_keymap_mod_get_index(map_, XKB_MOD_NAME_NUM);
    }
  }
  ~Keymap() { xkb_keymap_unref(map_); }
  // The members start from their empty defaults, so the swap leaves `other` empty and the
  // reference has one owner. Declaring the moves also rules out copies, which would release the
  // keymap twice.
  Keymap(Keymap&& other) noexcept { *this = std::move(other); }
  // The old keymap moves into `other` and is released when that object dies; for `server_ =
  // Keymap()` that is at the end of the statement.
  Keymap& operator=(Keymap&& other) noexcept {
    std::swap(map_, other.map_);
    std::swap(group_, other.group_);
    std::swap(shift_, other.shift_);
    std::swap(numLock_, other.numLock_);
    return *this;
  }

  explicit operator bool() const { return map_ != nullptr; }

  // The character of the key (with Num Lock on, and Shift when asked); 0
  // without a keymap or character. Scan codes of the main block are the
  // keyboard's own codes, which the keymap numbers 8 higher; the two
  // extended keys with characters are placed by name.
  char32_t character(uint8_t dik, bool shift) const {
    if (!map_) return 0;
    uint32_t code = dik;
    // These two extended codes differ from the Linux key codes, so they are replaced here, ahead
    // of the test that turns away the rest of the extended range.
    if (dik == kDikDivide) code = KEY_KPSLASH;
    else if (dik == kDikNumpadEnter) code = KEY_KPENTER;
    else if (dik >= 0x80) return 0;
    // A new state for each question keeps modifiers from one lookup out of the next.
    xkb_state* state = xkb_state_new(map_);
    if (!state) return 0;
    // A missing modifier gives an empty mask; shifting by XKB_MOD_INVALID would be undefined.
    const xkb_mod_mask_t held = shift && shift_ != XKB_MOD_INVALID ? 1u << shift_ : 0;
    const xkb_mod_mask_t locked = numLock_ != XKB_MOD_INVALID ? 1u << numLock_ : 0;
    // Shift goes in as a held modifier, Num Lock as a locked one and the group as the locked
    // layout.
    xkb_state_update_mask(state, held, 0, locked, 0, 0, group_);
    // For example, the A key has set-1 code 0x1E, which is 30 and also its Linux key code; the
    // keymap knows it as 30 + 8 = 38.
    const uint32_t c = xkb_state_key_get_utf32(state, code + 8);
    xkb_state_unref(state);
    // Control characters count as no character: Enter yields 0x0D and so gives 0, while a space
    // (0x20) passes.
    return c >= 0x20 && c != 0x7F ? static_cast<char32_t>(c) : 0;
  }

 private:
  xkb_keymap* map_ = nullptr;
  xkb_layout_index_t group_ = 0;
  xkb_mod_index_t shift_ = XKB_MOD_INVALID, numLock_ = XKB_MOD_INVALID;
};

// The keymap of the core keyboard of X display `display` (nullptr: the
// one DISPLAY names) in the layout the server has in use; none when the
// server cannot be reached or has no keyboard extension.
Keymap ServerKeymap(xkb_context* context, const char* display) {
  // xcb_connect returns a connection object even when it fails, so the error is asked for
  // separately and the disconnect below runs on every path.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  Keymap keymap;
  if (xcb_connection_has_error(connection) == 0 &&
      xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                  XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                  nullptr) == 1) {
    // A negative id means there is no core keyboard; `map` then stays null and the result is an
    // empty Keymap.
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    xkb_keymap* map = device >= 0 ? xkb_x11_keymap_new_from_device(context, connection, device,
                                                                   XKB_KEYMAP_COMPILE_NO_FLAGS)
                                  : nullptr;
    xkb_layout_index_t group = 0;
    // The keymap lists all the layouts, but only the server's state tells which one is in effect.
    // If that state can't be had, the first layout (group 0) is used.
    if (xkb_state* state = map ? xkb_x11_state_new_from_device(map, connection, device) : nullptr) {
      group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
      xkb_state_unref(state);
    }
    keymap = Keymap(map, group);
  }
  // The keymap was built in this process's memory, so it stays usable after the connection is
  // gone.
  xcb_disconnect(connection);
  return keymap;
}

// The keyboard layout the player has. Where the game's window is on an X
// display, that is the keymap of the X server's keyboard, taken at the
// first question and kept (the player may have set it in the server alone,
// so nothing of the session tells it). Elsewhere SDL names a key's
// unshifted character, and the shift level comes from the XKB keymap of
// the session's layout names (XKB_DEFAULT_LAYOUT and its siblings, "us"
// without them), made at creation; that keymap is trusted for a key only
// where its unshifted character agrees with SDL's, so a keymap that is not
// the player's never names a key.
class SdlKeyboardLayout : public KeyboardLayout {
 public:
  // `xDisplay` names the X display whose server holds the layout; without
  // one, it is the display of SDL's video when that runs on X.
  explicit SdlKeyboardLayout(std::optional<std::string> xDisplay = std::nullopt)
      : xDisplay_(std::move(xDisplay)) {
    // When the context or the session keymap can't be made, `session_` stays empty; its lookups
    // then give 0 and sdlCharacter falls back to its own rules.
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_) {
      session_ =
          Keymap(xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
  }
  // Members would be destroyed only after this body, so both keymaps are emptied by hand to let go
  // of them before the context.
  ~SdlKeyboardLayout() override {
    server_ = Keymap();
    session_ = Keymap();
    xkb_context_unref(context_);
  }
  // A copy would release the same context twice.
  SdlKeyboardLayout(const SdlKeyboardLayout&) = delete;
  SdlKeyboardLayout& operator=(const SdlKeyboardLayout&) = delete;

  // Uses the server's keymap if there is one, else SDL's names. The first call settles which for
  // the object's lifetime, so without an explicit display it should come once SDL's video is
  // running; before that there is no driver name to compare.
  char32_t characterAt(uint8_t dik, bool shift) const override {
    if (!serverAsked_) {
      // Set before the attempt, so a server that can't be reached is not tried again for every
      // key.
      serverAsked_ = true;
      const char* driver = SDL_GetCurrentVideoDriver();
      // An explicit display is asked whatever video driver SDL runs, even with no video at all.
      if (context_ && (xDisplay_ || (driver && std::strcmp(driver, "x11") == 0))) {
        server_ = ServerKeymap(context_, xDisplay_ ? xDisplay_->c_str() : nullptr);
      }
    }
    if (server_) {
      // A key the server's keymap gives no character (a dead accent key)
      // keeps the name SDL gives it unshifted.
      const char32_t c = server_.character(dik, shift);
      // Only the unshifted question falls back. A dead key asked with Shift returns 0 here, since
      // a shifted guess would come from a layout other than the server's.
      return c != 0 || shift ? c : sdlCharacter(dik, false);
    }
    return sdlCharacter(dik, shift);
  }

 private:
  // Goes from key code to SDL scancode to SDL's key for the current layout, then finds the shifted
  // form where asked. 0 means the key has no character to show.
  char32_t sdlCharacter(uint8_t dik, bool shift) const {
    const int sc = SdlScancodeFromDik(dik);
    if (sc == SDL_SCANCODE_UNKNOWN) return 0;
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    // Keypad keys ignore `shift`. The session keymap is asked first because layouts differ here
    // (the decimal key is a comma on some); the fixed character serves when it has none.
    if (const char32_t pad = KeypadCharacter(key)) {
      const char32_t mapped = session_.character(dik, false);
      return mapped != 0 ? mapped : pad;
    }
    // Keys without a character carry SDLK_SCANCODE_MASK (F1, the arrows), and Enter, Tab and
    // Escape are control codes below 0x20. They must be dropped before the cast, or they would
    // pass for characters.
    if (key <= 0 || (key & SDLK_SCANCODE_MASK) || key == SDLK_DELETE || key < 0x20) return 0;
    auto c = static_cast<char32_t>(key);
    if (!shift) return c;
    // With a "us" session keymap, a key that SDL calls '2' matches the keymap's '2', so Shift
    // gives '@'. If SDL calls that key something else, the keymap is passed over and only the
    // letter rules below apply.
    if (session_.character(dik, false) == c) {
      if (const char32_t shifted = session_.character(dik, true)) return shifted;
    }
    if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
    // Latin-1 small letters lie 0x20 above their capitals: 0xE4 (ä) gives 0xC4 (Ä). 0xF7 is the
    // division sign and has no capital, and 0xFF stays out of the range because its capital is not
    // in Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // A digit or sign the keymap can't vouch for gets no shifted name.
    return 0;
  }

  // Empty means that SDL's video driver decides whether an X server is asked.
  std::optional<std::string> xDisplay_;
  xkb_context* context_ = nullptr;
  Keymap session_;
  // This and `server_` are mutable because the const characterAt fills them at its first call.
  // True with an empty `server_` means the question was settled without a server keymap.
  mutable bool serverAsked_ = false;
  mutable Keymap server_;
};

// State shared by the system and its devices: what SDL events tell that
// SDL's state functions do not.
// What the devices learn from SDL's events, as they are queued: real ones
// from the drivers and ones a test pushes alike, so that a pushed key or
// mouse motion reaches the game by the same path as the player's.
struct SdlShared {
  int32_t wheel = 0;  // in units of 120 a notch, since the mouse's last read
  int32_t dx = 0;     // motion since the mouse's last read
  int32_t dy = 0;
  Uint32 buttons = 0;  // SDL_BUTTON masks held
  // Held keys by SDL scancode. Releases and loss of focus clear them; reading the keyboard does
  // not.
  std::array<bool, SDL_NUM_SCANCODES> keys{};
  // Keys that went down since the keyboard's last read: a press shorter
  // than a frame is still read once, as down.
  std::array<bool, SDL_NUM_SCANCODES> pressed{};
};

// SDL calls this as each event is added to its queue, with the system's SdlShared as `userdata`.
// It only records, so the events still reach whoever takes them from the queue.
int InputWatch(void* userdata, SDL_Event* event) {
  auto* shared = static_cast<SdlShared*>(userdata);
  switch (event->type) {
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports its steps with the sign reversed; negating restores the usual
      // direction. A flipped y of -2 becomes 2 notches and adds 240.
      const int32_t notches =
          event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
      shared->wheel += notches * kWheelNotch;
      break;
    }
    case SDL_MOUSEMOTION:
      // Several motions can arrive between two reads, so they are summed and not overwritten.
      shared->dx += event->motion.xrel;
      shared->dy += event->motion.yrel;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // SDL numbers buttons from 1 and button n takes bit n - 1, so 32 is the last that fits the
      // mask. Button 3 sets the value 4.
      if (event->button.button >= 1 && event->button.button <= 32) {
        const Uint32 mask = SDL_BUTTON(event->button.button);
        shared->buttons = event->type == SDL_MOUSEBUTTONDOWN ? shared->buttons | mask
                                                             : shared->buttons & ~mask;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = event->key.keysym.scancode;
      if (code >= 0 && code < SDL_NUM_SCANCODES) {
        shared->keys[code] = event->type == SDL_KEYDOWN;
        // A release leaves `pressed` alone. A key that goes down and up between two reads has
        // `keys` false but `pressed` true, and getKeyboardState still reports it once.
        if (event->type == SDL_KEYDOWN) shared->pressed[code] = true;
      }
      break;
    }
    case SDL_WINDOWEVENT:
      // A window that loses the focus hears no key or button release.
      if (event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Without this a key held while switching to another window would stay down until it was
        // next pressed and released.
        shared->keys.fill(false);
        shared->pressed.fill(false);
        shared->buttons = 0;
      }
      break;
    default:
      break;
  }
  // SDL ignores the result of an event watch; the value matters only for an event filter.
  return 1;
}

using HapticPtr = std::shared_ptr<SDL_Haptic>;

// Fills SDL's effect from mapped parameters. The effect is a union, so `type` and the member
// written must agree; any kind other than Constant becomes a sine wave.
SDL_HapticEffect ToSdl(const HapticEffectParams& p) {
  SDL_HapticEffect e;
  // Zeroing first gives the fields not set below, such as the trigger button, a defined value of
  // none.
  std::memset(&e, 0, sizeof e);
  SDL_HapticDirection dir;
  std::memset(&dir, 0, sizeof dir);
  dir.type = p.directionType == kHapticPolar ? SDL_HAPTIC_POLAR : SDL_HAPTIC_CARTESIAN;
  for (int i = 0; i < 3; ++i) dir.dir[i] = p.direction[i];
  // The two interfaces each have their own marker for an endless effect, so it is translated and
  // not passed on as a number of milliseconds.
  const Uint32 length = p.lengthMs == kHapticInfinity ? SDL_HAPTIC_INFINITY : p.lengthMs;
  if (p.kind == HapticKind::Constant) {
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction = dir;
    e.constant.length = length;
    e.constant.delay = p.delayMs;
    e.constant.level = p.level;
    e.constant.attack_length = p.attackLength;
    e.constant.attack_level = p.attackLevel;
    e.constant.fade_length = p.fadeLength;
    e.constant.fade_level = p.fadeLevel;
  } else {
    e.type = SDL_HAPTIC_SINE;
    e.periodic.direction = dir;
    e.periodic.length = length;
    e.periodic.delay = p.delayMs;
    e.periodic.period = p.periodMs;
    e.periodic.magnitude = p.magnitude;
    e.periodic.offset = p.offset;
    e.periodic.phase = p.phase;
    e.periodic.attack_length = p.attackLength;
    e.periodic.attack_level = p.attackLevel;
    e.periodic.fade_length = p.fadeLength;
    e.periodic.fade_level = p.fadeLevel;
  }
  return e;
}

// One effect loaded on a haptic device. It holds a share of the haptic handle, so the handle is
// still open when the destructor removes the effect, and it keeps the last parameters the device
// took so that partial changes can be merged.
class SdlEffect : public DiEffectObject {
 public:
  SdlEffect(HapticPtr haptic, int id, DiEffectType type, const DiEffect& effect)
      : haptic_(std::move(haptic)), id_(id), type_(type), effect_(effect) {}
  ~SdlEffect() override { SDL_HapticDestroyEffect(haptic_.get(), id_); }

  DiResult setParameters(const DiEffect& effect, uint32_t which) override {
    // Changes are made on a copy: SDL takes a whole effect at once, so the parts not named in
    // `which` must come from the last accepted set.
    DiEffect next = effect_;
    if (which & kDiepDirection) {
      // Only the two coordinate bits travel with the direction, since they say how to read it; the
      // other flags keep their old values.
      next.flags = (next.flags & ~(kDiEffCartesian | kDiEffPolar)) |
                   (effect.flags & (kDiEffCartesian | kDiEffPolar));
      next.direction = effect.direction;
    }
    if (which & kDiepTypeSpecificParams) {
      next.constantMagnitude = effect.constantMagnitude;
      next.periodic = effect.periodic;
    }
    if (which & kDiepDuration) next.duration = effect.duration;
    if (which & kDiepGain) next.gain = effect.gain;
    if (which & kDiepEnvelope) {
      next.hasEnvelope = effect.hasEnvelope;
      next.envelope = effect.envelope;
    }
    SDL_HapticEffect sdl = ToSdl(MapHapticEffect(type_, next));
    // On failure `effect_` is unchanged and still describes what the device was last given.
    if (SDL_HapticUpdateEffect(haptic_.get(), id_, &sdl) < 0) return kDiErrGeneric;
    effect_ = next;
    // The new parameters are already stored at this point, so a failed start returns an error but
    // keeps the update.
    if ((which & kDiepStart) && SDL_HapticRunEffect(haptic_.get(), id_, 1) < 0)
      return kDiErrGeneric;
    return kDiOk;
  }

  DiResult start(uint32_t iterations) override {
    // An endless run has its own marker in SDL; other counts pass through unchanged.
    const Uint32 n = iterations == kDiInfinite ? SDL_HAPTIC_INFINITY : iterations;
    return SDL_HapticRunEffect(haptic_.get(), id_, n) < 0 ? kDiErrGeneric : kDiOk;
  }

  DiResult stop() override {
    return SDL_HapticStopEffect(haptic_.get(), id_) < 0 ? kDiErrGeneric : kDiOk;
  }

 private:
  HapticPtr haptic_;
  int id_;
  DiEffectType type_;
  DiEffect effect_;
};

// What every SDL device shares: format, cooperative level, acquisition.
class SdlDevice : public DiDevice {
 public:
  // The derived class fixes the format, and setDataFormat accepts no other. It still has to be
  // called, because acquire refuses a device whose format was not set.
  explicit SdlDevice(DiDataFormat format) : format_(format) {}

  DiResult setDataFormat(DiDataFormat format) override {
    if (acquired_) return kDiErrAcquired;
    if (format != format_) return kDiErrInvalidParam;
    formatSet_ = true;
    return kDiOk;
  }
  DiResult setCooperativeLevel(void* window, uint32_t flags) override {
    window_ = static_cast<SDL_Window*>(window);
    // The mouse looks at these flags when it is acquired, so the level must be set before acquire
    // to have an effect.
    flags_ = flags;
    return kDiOk;
  }
  DiResult acquire() override {
    if (!formatSet_) return kDiErrInvalidParam;
    // A second acquire succeeds without calling onAcquire again, which would throw away input
    // gathered since the first.
    if (acquired_) return kSFalse;
    acquired_ = true;
    onAcquire();
    return kDiOk;
  }
  DiResult unacquire() override {
    // Releasing twice is harmless: onUnacquire runs once for each successful acquire.
    if (!acquired_) return kDiNotAttached;
    acquired_ = false;
    onUnacquire();
    return kDiOk;
  }
  // An acquired device that needs no polling answers kDiNotAttached; the joystick overrides this
  // with a real check.
  DiResult poll() override { return acquired_ ? kDiNotAttached : kDiErrNotAcquired; }
  // The three state calls refuse by default, and each device overrides the one that fits its
  // format. Asking a keyboard for mouse state therefore fails here.
  DiResult getKeyboardState(DiKeyboardState&) override { return kDiErrInvalidParam; }
  DiResult getMouseState(DiMouseState&) override { return kDiErrInvalidParam; }
  DiResult getJoyState(DiJoyState&) override { return kDiErrInvalidParam; }
  DiResult enumObjects(std::vector<DiObject>&) override { return kDiOk; }
  DiResult setProperty(DiProperty, uint32_t, int32_t, int32_t) override {
    return kDiErrUnsupported;
  }
  // Having no effects is not an error: the call succeeds and `found` carries the answer.
  DiResult enumEffects(DiEffectType, bool& found) override {
    found = false;
    return kDiOk;
  }
  DiResult createEffect(DiEffectType, const DiEffect&, std::unique_ptr<DiEffectObject>&) override {
    return kDiErrUnsupported;
  }
  DiResult getForceFeedbackState(uint32_t&) override { return kDiErrUnsupported; }

 protected:
  virtual void onAcquire() {}
  virtual void onUnacquire() {}
  // The common check before reading state. A missing format is reported first; an acquired device
  // has one for certain, as acquire demands it and nothing takes it back.
  DiResult readable() const {
    if (!formatSet_) return kDiErrInvalidParam;
    return acquired_ ? kDiOk : kDiErrNotAcquired;
  }

  DiDataFormat format_;
  bool formatSet_ = false;
  bool acquired_ = false;
  SDL_Window* window_ = nullptr;
  uint32_t flags_ = 0;
};

class SdlKeyboard : public SdlDevice {
 public:
  explicit SdlKeyboard(SdlShared& shared) : SdlDevice(DiDataFormat::Keyboard), shared_(shared) {}
  DiResult getCapabilities(DiDeviceCaps& caps) override {
    caps = DiDeviceCaps{kDidcAttached, 0, 128, 0};
    return kDiOk;
  }
  // Merges three sources: SDL's own key array, the keys held according to events, and those
  // pressed since the last read. The events add keys a test has pushed, which SDL's array doesn't
  // show.
  DiResult getKeyboardState(DiKeyboardState& keys) override {
    if (const DiResult r = readable(); DiFailed(r)) return r;
    keys.fill(0);
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int i = 0; i < SDL_NUM_SCANCODES; ++i) {
      const auto at = static_cast<size_t>(i);
      // SDL's array may be shorter than SDL_NUM_SCANCODES, so `count` is tested before it is
      // indexed.
      if ((i < count && state[i]) || shared_.keys[at] || shared_.pressed[at]) {
        // Keys outside the table translate to 0 and are skipped, so entry 0 is never set.
        if (const uint8_t dik = DikFromSdlScancode(i)) keys[dik] = 0x80;
      }
    }
    // Cleared for all users of the shared state, so a second keyboard device would not see these
    // short presses.
    shared_.pressed.fill(false);
    return kDiOk;
  }

 protected:
  // Presses from before belong to nobody.
  void onAcquire() override { shared_.pressed.fill(false); }

 private:
  SdlShared& shared_;
};

class SdlMouse : public SdlDevice {
 public:
  explicit SdlMouse(SdlShared& shared) : SdlDevice(DiDataFormat::Mouse), shared_(shared) {}
  DiResult getCapabilities(DiDeviceCaps& caps) override {
    caps = DiDeviceCaps{kDidcAttached, 3, 4, 0};
    return kDiOk;
  }
  DiResult getMouseState(DiMouseState& mouse) override {
    if (const DiResult r = readable(); DiFailed(r)) return r;
    int unused = 0;
    // Called for its buttons alone. The motion it returns is dropped because the watch has summed
    // it already, together with any pushed by tests.
    const Uint32 buttons = SDL_GetRelativeMouseState(&unused, &unused) | shared_.buttons;
    mouse.x = shared_.dx;
    mouse.y = shared_.dy;
    mouse.z = shared_.wheel;
    // Resetting after the copy makes each read report only what moved since the one before.
    shared_.dx = 0;
    shared_.dy = 0;
    shared_.wheel = 0;
    mouse.buttons[0] = (buttons & SDL_BUTTON_LMASK) ? 0x80 : 0;
    mouse.buttons[1] = (buttons & SDL_BUTTON_RMASK) ? 0x80 : 0;
    mouse.buttons[2] = (buttons & SDL_BUTTON_MMASK) ? 0x80 : 0;
    mouse.buttons[3] = (buttons & SDL_BUTTON_X1MASK) ? 0x80 : 0;
    return kDiOk;
  }

 protected:
  // An exclusive mouse is the game's alone: SDL hides the system cursor and
  // reports motion without the screen's edges getting in the way.
  void onAcquire() override {
    if (flags_ & kDisclExclusive) SDL_SetRelativeMouseMode(SDL_TRUE);
    int dx, dy;
    // Comes after the mode switch, so motion queued in SDL up to that point is discarded along
    // with the sums below.
    SDL_GetRelativeMouseState(&dx, &dy);  // motion from before belongs to nobody
    shared_.dx = 0;
    shared_.dy = 0;
    shared_.wheel = 0;
  }
  // Undone only for an exclusive mouse, leaving the system cursor as it was for a shared one.
  void onUnacquire() override {
    if (flags_ & kDisclExclusive) SDL_SetRelativeMouseMode(SDL_FALSE);
  }

 private:
  SdlShared& shared_;
};

// The Linux event codes of a joystick's axes in SDL's order, or nothing
// when the device cannot be asked (then the axes are guessed).
std::vector<uint16_t> AbsCodes(SDL_Joystick* joy) {
  std::vector<uint16_t> codes;
  // An empty result is an accepted answer on each failure path: the constructor then lets
  // JoystickAxisOffsets work from the axis count alone.
  const char* path = SDL_JoystickPath(joy);
  if (!path) return codes;
  // A separate read-only descriptor, closed below, leaves SDL's own handle alone.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return codes;
  // One bit per axis code, rounded up to whole words: 64 codes with 64-bit words need (64 + 63) /
  // 64 = 1 word.
  std::array<unsigned long, (ABS_CNT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))>
      bits{};
  if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof bits), bits.data()) >= 0) {
    constexpr size_t kBitsPerWord = 8 * sizeof(unsigned long);
    for (int code = 0; code < ABS_CNT; ++code) {
      if (code >= ABS_HAT0X && code <= ABS_HAT3Y) continue;  // SDL makes these hats
      // Code 5, for example, is bit 5 of word 0.
      if (bits[code / kBitsPerWord] & (1ul << (code % kBitsPerWord)))
        codes.push_back(static_cast<uint16_t>(code));
    }
  }
  close(fd);
  return codes;
}

// Owns the SDL joystick it is given and, where the device has one, its haptic side. SDL numbers
// the axes in its own order; `axisOffsets_` places each in the state structure, and that offset
// divided by 4 picks the axis's range.
class SdlJoystick : public SdlDevice {
 public:
  explicit SdlJoystick(SDL_Joystick* joy) : SdlDevice(DiDataFormat::Joystick), joy_(joy) {
    const int axes = std::max(SDL_JoystickNumAxes(joy), 0);
    std::vector<uint16_t> codes = AbsCodes(joy);
    // A list of another length can't be matched to SDL's axes one by one, so it is dropped in
    // favour of the guess from the count.
    if (codes.size() != static_cast<size_t>(axes)) codes.clear();
    axisOffsets_ = JoystickAxisOffsets(codes, static_cast<uint32_t>(axes));
    if (SDL_JoystickIsHaptic(joy) == SDL_TRUE) {
      // If the haptic side can't be opened the joystick still works; `haptic_` stays null and the
      // effect calls report kDiErrUnsupported.
      if (SDL_Haptic* h = SDL_HapticOpenFromJoystick(joy)) {
        haptic_ = HapticPtr(h, SDL_HapticClose);
        hapticQuery_ = SDL_HapticQuery(h);
      }
    }
  }
  ~SdlJoystick() override {
    // The haptic was opened from this joystick, so its share goes first. Effects still alive hold
    // shares too, so release them before the device if the haptic is to close ahead of the
    // joystick.
    haptic_.reset();
    SDL_JoystickClose(joy_);
  }

  DiResult getCapabilities(DiDeviceCaps& caps) override {
    caps = DiDeviceCaps{};
    // Polled, so that a device that stops answering is noticed and dropped.
    caps.flags = kDidcAttached | kDidcPolledDataFormat;
    // Constant and sine are the two kinds ToSdl can build, so a device with neither is not offered
    // as force feedback.
    if (haptic_ && (hapticQuery_ & (SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SINE)))
      caps.flags |= kDidcForceFeedback;
    caps.axes = static_cast<uint32_t>(std::max(SDL_JoystickNumAxes(joy_), 0));
    // getJoyState and enumObjects use the same limits of 32 buttons and 4 hats, so the counts here
    // agree with what they report.
    caps.buttons = static_cast<uint32_t>(std::clamp(SDL_JoystickNumButtons(joy_), 0, 32));
    caps.povs = static_cast<uint32_t>(std::clamp(SDL_JoystickNumHats(joy_), 0, 4));
    return kDiOk;
  }
  DiResult poll() override {
    if (!acquired_) return kDiErrNotAcquired;
    return SDL_JoystickGetAttached(joy_) ? kDiOk : kDiErrInputLost;
  }
  DiResult getJoyState(DiJoyState& joy) override {
    if (const DiResult r = readable(); DiFailed(r)) return r;
    if (!SDL_JoystickGetAttached(joy_)) return kDiErrInputLost;
    joy = DiJoyState{};
    // Listed in the order of the state's 4-byte axis fields, so a byte offset divided by 4 is the
    // index: offset 8 gives entry 2, `z`.
    int32_t* fields[8] = {&joy.x,  &joy.y,  &joy.z,         &joy.rx,
                          &joy.ry, &joy.rz, &joy.slider[0], &joy.slider[1]};
    // Axes without a position of their own rest at their centre.
    for (size_t f = 0; f < 8; ++f) *fields[f] = DiScaleAxis(0, ranges_[f]);
    for (size_t i = 0; i < axisOffsets_.size(); ++i) {
      const uint32_t offset = axisOffsets_[i];
      // kDiphDevice marks an SDL axis that has no place in the structure.
      if (offset == kDiphDevice) continue;
      *fields[offset / 4] =
          DiScaleAxis(SDL_JoystickGetAxis(joy_, static_cast<int>(i)), ranges_[offset / 4]);
    }
    const int hats = std::clamp(SDL_JoystickNumHats(joy_), 0, 4);
    // Hats the device doesn't have stay centred; a 0 would read as a direction.
    joy.pov.fill(kPovCentred);
    for (int h = 0; h < hats; ++h) joy.pov[h] = PovFromHat(SDL_JoystickGetHat(joy_, h));
    const int buttons = std::clamp(SDL_JoystickNumButtons(joy_), 0, 32);
    for (int b = 0; b < buttons; ++b) joy.buttons[b] = SDL_JoystickGetButton(joy_, b) ? 0x80 : 0;
    return kDiOk;
  }
  // Appends axes, then hats, then buttons, without clearing what the caller's list already holds.
  DiResult enumObjects(std::vector<DiObject>& objects) override {
    for (uint32_t offset : axisOffsets_) {
      if (offset != kDiphDevice) objects.push_back({ObjectTypeAtOffset(offset), offset});
    }
    const int hats = std::clamp(SDL_JoystickNumHats(joy_), 0, 4);
    for (int h = 0; h < hats; ++h)
      objects.push_back({DiObjectType::Pov, DijofsPov(static_cast<uint32_t>(h))});
    const int buttons = std::clamp(SDL_JoystickNumButtons(joy_), 0, 32);
    for (int b = 0; b < buttons; ++b)
      objects.push_back({DiObjectType::Button, DijofsButton(static_cast<uint32_t>(b))});
    return kDiOk;
  }
  DiResult setProperty(DiProperty property, uint32_t object, int32_t a, int32_t b) override {
    if (acquired_ && property != DiProperty::BufferSize) return kDiErrAcquired;
    // True only for the offset of one of the axis fields: below the first hat and a multiple of 4.
    // It guards the index into `ranges_`; offset 4 gives entry 1.
    const bool axis = object != kDiphDevice && object < DijofsPov(0) && object % 4 == 0;
    switch (property) {
      // Accepted and ignored, even while acquired, as state is read directly and nothing is
      // buffered here.
      case DiProperty::BufferSize:
        return kDiOk;
      case DiProperty::Range:
        // An empty or reversed range is refused, so `min` stays below `max` in whatever is stored.
        if (!axis || a >= b) return kDiErrInvalidParam;
        ranges_[object / 4].min = a;
        ranges_[object / 4].max = b;
        return kDiOk;
      case DiProperty::DeadZone:
        if (!axis || a < 0 || a > 10000) return kDiErrInvalidParam;
        ranges_[object / 4].deadZone = a;
        return kDiOk;
      case DiProperty::AutoCenter:
        if (!haptic_) return kDiErrUnsupported;
        // A device that can't centre itself reports success and is left as it is.
        if (!(hapticQuery_ & SDL_HAPTIC_AUTOCENTER)) return kDiOk;
        // The property acts as a switch: any nonzero value asks SDL for full strength, 100.
        return SDL_HapticSetAutocenter(haptic_.get(), a ? 100 : 0) < 0 ? kDiErrGeneric : kDiOk;
    }
    return kDiErrInvalidParam;
  }
  DiResult enumEffects(DiEffectType type, bool& found) override {
    // Every type other than ConstantForce is looked up as a sine wave, matching what ToSdl makes
    // of it.
    const unsigned wanted =
        type == DiEffectType::ConstantForce ? SDL_HAPTIC_CONSTANT : SDL_HAPTIC_SINE;
    found = haptic_ && (hapticQuery_ & wanted);
    return kDiOk;
  }
  DiResult createEffect(DiEffectType type, const DiEffect& effect,
                        std::unique_ptr<DiEffectObject>& out) override {
    if (!haptic_) return kDiErrUnsupported;
    SDL_HapticEffect sdl = ToSdl(MapHapticEffect(type, effect));
    const int id = SDL_HapticNewEffect(haptic_.get(), &sdl);
    // Whatever stopped SDL from loading the effect is reported as a full device, and `out` is left
    // untouched.
    if (id < 0) return kDiErrDeviceFull;
    // The effect gets its own share of the haptic and a copy of the parameters, the base for later
    // partial updates.
    out = std::make_unique<SdlEffect>(haptic_, id, type, effect);
    return kDiOk;
  }
  DiResult getForceFeedbackState(uint32_t& state) override {
    if (!haptic_) return kDiErrUnsupported;
    if (!acquired_) return kDiErrNotExclusiveAcquired;
    // A fixed answer for an acquired device; the hardware is not asked.
    state = kDigffsActuatorsOn | kDigffsPowerOn;
    return kDiOk;
  }

 private:
  SDL_Joystick* joy_;
  // Indexed by SDL axis number; holds a byte offset into the joystick state, or kDiphDevice for an
  // axis without a place.
  std::vector<uint32_t> axisOffsets_;
  std::array<DiAxisRange, 8> ranges_{};
  HapticPtr haptic_;
  // The feature bits SDL_HapticQuery gave when the device was opened; 0 without a haptic.
  unsigned hapticQuery_ = 0;
};

// Owns the started subsystems, the state the event watch fills and the keyboard layout. SDL holds
// a pointer to `shared_` while the watch is installed, so the object must stay where it was built.
class SdlInputSystem : public DiSystem {
 public:
  explicit SdlInputSystem(Uint32 subsystems) : subsystems_(subsystems) {
    SDL_AddEventWatch(InputWatch, &shared_);
  }
  ~SdlInputSystem() override {
    // The watch goes first, so no event can write into `shared_` once it is being destroyed.
    SDL_DelEventWatch(InputWatch, &shared_);
    SDL_QuitSubSystem(subsystems_);
  }

  DiResult createDevice(DiDeviceKind kind, const DiGuid* guid,
                        std::unique_ptr<DiDevice>& out) override {
    switch (kind) {
      case DiDeviceKind::Keyboard:
        out = std::make_unique<SdlKeyboard>(shared_);
        return kDiOk;
      case DiDeviceKind::Mouse:
        out = std::make_unique<SdlMouse>(shared_);
        return kDiOk;
      case DiDeviceKind::Joystick:
        break;
    }
    // Only joysticks get this far. They need a GUID and the joystick subsystem, which may have
    // failed to start.
    if (!guid || !(subsystems_ & SDL_INIT_JOYSTICK)) return kDiErrDeviceNotReg;
    const int index = FindJoystickIndex(*guid);
    if (index < 0) return kDiErrDeviceNotReg;
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    if (!joy) return kDiErrNotFound;
    out = std::make_unique<SdlJoystick>(joy);
    return kDiOk;
  }
  DiResult getDeviceStatus(const DiGuid& guid) override {
    if (!(subsystems_ & SDL_INIT_JOYSTICK)) return kDiNotAttached;
    return FindJoystickIndex(guid) >= 0 ? kDiOk : kDiNotAttached;
  }
  DiResult enumGameControllers(std::vector<DiGuid>& guids) override {
    // Without joystick support the list is left as it was, and that counts as success.
    if (!(subsystems_ & SDL_INIT_JOYSTICK)) return kDiOk;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) guids.push_back(GuidFromSdl(SDL_JoystickGetDeviceGUID(i)));
    return kDiOk;
  }
  const KeyboardLayout& keyboardLayout() const override { return layout_; }

 private:
  // Just the subsystems that did start, so the destructor gives back exactly what
  // CreateSdlInputSystem took.
  Uint32 subsystems_;
  SdlShared shared_;
  SdlKeyboardLayout layout_;
};

}  // namespace

// 0 stands for a key the table doesn't hold, so callers test for it before using the result as an
// index.
uint8_t DikFromSdlScancode(int sdlScancode) {
  for (const ScancodePair& p : kScancodes) {
    if (p.sdl == sdlScancode) return p.dik;
  }
  return 0;
}

int SdlScancodeFromDik(uint8_t dik) {
  // 0 is the "no key" answer of DikFromSdlScancode, so it is turned away before the search.
  if (dik == 0) return SDL_SCANCODE_UNKNOWN;
  for (const ScancodePair& p : kScancodes) {
    if (p.dik == dik) return p.sdl;
  }
  return SDL_SCANCODE_UNKNOWN;
}

// For a layout tied to a named X display; the server is contacted at the first characterAt, not
// here.
std::unique_ptr<KeyboardLayout> CreateXKeyboardLayout(const std::string& display) {
  return std::make_unique<SdlKeyboardLayout>(display);
}

std::unique_ptr<DiSystem> CreateSdlInputSystem() {
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) < 0) return nullptr;
  Uint32 started = SDL_INIT_EVENTS;
  // Joysticks and haptics are optional: without them there is simply none.
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) started |= SDL_INIT_JOYSTICK;
  // Haptics are opened from joysticks here, so without joystick support they are not tried.
  if ((started & SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0)
    started |= SDL_INIT_HAPTIC;
  return std::make_unique<SdlInputSystem>(started);
}

}  // namespace platform
