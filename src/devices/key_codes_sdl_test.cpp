// Key texts through the SDL input system's layout, with a fixed keymap.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "devices/key_codes.h"
#include "platform/dik_codes.h"
#include "platform/sdl_input.h"
#include "platform/x_server_test_support.h"

namespace devices {
namespace {

// The session's layout is German (the scan-code table's own shifted digit
// row). SDL without a window names keys as a US keyboard does, which agrees
// with the German keymap on the digit row and the keypad: those keys take
// their shifted characters from the keymap; keys the two name differently
// (Z and Y trade places) fall back to SDL's own name.
TEST(KeyTextTest, ShiftedAndKeypadKeysHaveTheirLayoutsCharacters) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  setenv("XKB_DEFAULT_LAYOUT", "de", 1);
  std::unique_ptr<platform::DiSystem> system = platform::CreateSdlInputSystem();
  unsetenv("XKB_DEFAULT_LAYOUT");
  ASSERT_NE(system, nullptr);
  const platform::KeyboardLayout& layout = system->keyboardLayout();
  struct {
    uint16_t code;
    const char* text;  // nullptr: no text
  } cases[] = {
      {'1', "1"},
      {'!', "!"},            // Shift+1
      {0xA7, "\u00A7"},      // Shift+3
      {'(', "("},            // Shift+8
      {')', ")"},            // Shift+9
      {'=', "="},            // Shift+0
      {'/', "/"},            // Shift+7
      {'q', "q"},
      {'Q', "Q"},
      {'y', "y"},            // the key the keymap calls z: SDL's name
      {'Y', "Y"},
      {0x1A2, "7"},          // keypad 7
      {0x1AA, "1"},          // keypad 1
      {0x1AD, "0"},          // keypad 0
      {'*', "*"},            // keypad *
      {0x1A5, "-"},          // keypad -
      {0x1A9, "+"},          // keypad +
      {0x1B0, "/"},          // keypad /
      {KeyF(1), nullptr},
      {kKeyLeft, nullptr},
      {0x1AF, nullptr},      // keypad Enter
      {0x7F, nullptr},       // no key gives it
  };
  for (const auto& c : cases) {
    const std::optional<std::string> text = KeyCharToLocal(layout, c.code);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << std::hex << c.code << ": " << text.value_or("");
    } else {
      EXPECT_EQ(text.value_or("(none)"), c.text) << std::hex << c.code;
    }
  }
  system.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A layout set only in the X server (the session's names say nothing of
// it) names the keys: the German one trades Z and Y and has its own
// shifted digit row, where the US one has other characters. Each layout is
// read from the server at the first question.
TEST(KeyTextTest, KeysHaveTheCharactersOfTheLayoutInTheXServer) {
  platform::PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
  unsetenv("XKB_DEFAULT_LAYOUT");
  struct {
    uint16_t code;
    const char* german;  // nullptr: no text
    const char* us;
  } cases[] = {
      {'z', "y", "z"},
      {'y', "z", "y"},
      {'Z', "Y", "Z"},
      {'/', "/", "&"},                 // Shift+7
      {'"', "\"", "@"},               // Shift+2
      {0xA7, "\u00A7", "#"},          // Shift+3
      {'=', "=", ")"},                 // Shift+0
      {'-', "\u00DF", "-"},           // the key right of 0
      {0x1A2, "7", "7"},               // keypad 7
      {KeyF(1), nullptr, nullptr},
  };
  for (const char* layoutName : {"de", "us"}) {
    ASSERT_TRUE(server.setLayout(layoutName)) << "setxkbmap " << layoutName;
    std::unique_ptr<platform::KeyboardLayout> layout =
        platform::CreateXKeyboardLayout(server.display());
    const bool german = std::string(layoutName) == "de";
    for (const auto& c : cases) {
      const char* expected = german ? c.german : c.us;
      const std::optional<std::string> text = KeyCharToLocal(*layout, c.code);
      if (expected == nullptr) {
        EXPECT_FALSE(text.has_value()) << layoutName << " " << std::hex << c.code;
      } else {
        EXPECT_EQ(text.value_or("(none)"), expected) << layoutName << " " << std::hex << c.code;
      }
    }
  }
}

}  // namespace
}  // namespace devices
