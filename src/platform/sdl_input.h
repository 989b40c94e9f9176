#pragma once
// The SDL2 input back end: the keyboard through SDL's key state, the mouse
// in relative mode while acquired (the game draws its own cursor), joysticks
// with their hats and buttons, and force feedback through SDL's haptic
// devices. Joystick identities are SDL's joystick GUIDs. The caller pumps
// SDL's events (the window's message pump); this back end only reads the
// state those events leave.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_device.h"

namespace platform {

// Starts SDL's event, joystick and (where available) haptic subsystems and
// stops them again when the system is destroyed; null when SDL's events
// cannot be started. Keyboard and mouse deliver once the window's video
// subsystem runs.
std::unique_ptr<DiSystem> CreateSdlInputSystem();

// The keyboard layout of X display `display` (":3"): the keymap of its
// server's keyboard, read at the first question and kept. Where the server
// cannot be reached, SDL's names and the session's layout names stand in,
// as they do for the input system on a display that is not X. The input
// system's own layout is that of the display SDL's video runs on.
std::unique_ptr<KeyboardLayout> CreateXKeyboardLayout(const std::string& display);

// The scan code of an SDL scancode (SDL_Scancode values), 0 for keys the
// keyboard format has no code for.
uint8_t DikFromSdlScancode(int sdlScancode);
// The inverse; 0 (SDL_SCANCODE_UNKNOWN) when no SDL key has that code.
int SdlScancodeFromDik(uint8_t dik);

}  // namespace platform
