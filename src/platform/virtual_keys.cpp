/*
 * Turns an SDL key code into a virtual-key code without keeping any state: runs of keys that are
 * consecutive on both sides are shifted by arithmetic first, and the switch then handles the
 * remaining keys one by one.
 */
#include "platform/virtual_keys.h"

#include <SDL.h>

namespace platform {

uint32_t VirtualKeyFromSdl(int32_t key) {
  // SDL's letter codes are the lower-case characters, while virtual keys use the capitals: 'c'
  // becomes 'C', 0x43.
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return kVkF1 + static_cast<uint32_t>(key - SDLK_F1);
  // A range of its own because SDL's codes do not run on from F12 to F13, though the virtual keys
  // do: F13 is 0x70 + 12 = 0x7C.
  if (key >= SDLK_F13 && key <= SDLK_F24) return kVkF1 + 12 + static_cast<uint32_t>(key - SDLK_F13);
  // SDL places keypad 0 after keypad 9, so it cannot join this range and has its own case below.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
    return kVkNumpad0 + 1 + static_cast<uint32_t>(key - SDLK_KP_1);
  // Several SDL keys may share one code: left and right Shift, Control and Alt lose their side,
  // and keypad Enter counts as Return. The two GUI keys stay apart.
  switch (key) {
    case SDLK_BACKSPACE:
      return kVkBack;
    case SDLK_TAB:
      return kVkTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kVkReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return kVkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return kVkControl;
    case SDLK_LALT:
    case SDLK_RALT:
      return kVkMenu;
    case SDLK_PAUSE:
      return kVkPause;
    case SDLK_CAPSLOCK:
      return kVkCapital;
    case SDLK_ESCAPE:
      return kVkEscape;
    case SDLK_SPACE:
      return kVkSpace;
    case SDLK_PAGEUP:
      return kVkPrior;
    case SDLK_PAGEDOWN:
      return kVkNext;
    case SDLK_END:
      return kVkEnd;
    case SDLK_HOME:
      return kVkHome;
    case SDLK_LEFT:
      return kVkLeft;
    case SDLK_UP:
      return kVkUp;
    case SDLK_RIGHT:
      return kVkRight;
    case SDLK_DOWN:
      return kVkDown;
    case SDLK_PRINTSCREEN:
      return kVkSnapshot;
    case SDLK_INSERT:
      return kVkInsert;
    case SDLK_DELETE:
      return kVkDelete;
    case SDLK_LGUI:
      return kVkLWin;
    case SDLK_RGUI:
      return kVkRWin;
    case SDLK_APPLICATION:
      return kVkApps;
    case SDLK_KP_0:
      return kVkNumpad0;
    case SDLK_KP_MULTIPLY:
      return kVkMultiply;
    case SDLK_KP_PLUS:
      return kVkAdd;
    case SDLK_KP_MINUS:
      return kVkSubtract;
    case SDLK_KP_PERIOD:
      return kVkDecimal;
    case SDLK_KP_DIVIDE:
      return kVkDivide;
    case SDLK_NUMLOCKCLEAR:
      return kVkNumLock;
    case SDLK_SCROLLLOCK:
      return kVkScroll;
    case SDLK_SEMICOLON:
      return kVkOem1;
    case SDLK_EQUALS:
      return kVkOemPlus;
    case SDLK_COMMA:
      return kVkOemComma;
    case SDLK_MINUS:
      return kVkOemMinus;
    case SDLK_PERIOD:
      return kVkOemPeriod;
    case SDLK_SLASH:
      return kVkOem2;
    case SDLK_BACKQUOTE:
      return kVkOem3;
    case SDLK_LEFTBRACKET:
      return kVkOem4;
    case SDLK_BACKSLASH:
      return kVkOem5;
    case SDLK_RIGHTBRACKET:
      return kVkOem6;
    case SDLK_QUOTE:
      return kVkOem7;
    case SDLK_LESS:
      return kVkOem102;
    default:
      return 0;
  }
}

}  // namespace platform
