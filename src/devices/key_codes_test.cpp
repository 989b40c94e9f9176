/*
 * These tests cover key translation both ways: scan codes and window messages into key codes, and
 * key codes back into the text a layout shows. The table tests call the pure functions directly.
 * The ring tests set bytes in a fake keyboard, call poll() to fill the key ring, and then take
 * keys with InputGetChar, so a changed key state has no effect before the next poll.
 * LastKeyToLocal depends on that same sequence, because it names the key taken last.
 */
#include "devices/key_codes.h"
#include "platform/virtual_keys.h"

#include <gtest/gtest.h>

#include "devices/input_test_support.h"
#include "platform/dik_codes.h"

namespace devices {
namespace {

using namespace platform;

// In these rows only letters and digits change with Shift. The expected codes of the special keys
// are written as numbers instead of the header's constants, so they do not move along when a
// constant is renumbered.
TEST(KeyCodeTest, ScanCodesTranslateWithAndWithoutShift) {
  struct {
    uint8_t dik;
    uint16_t plain, shifted;
  } cases[] = {
      {kDikEscape, 0x1b, 0x1b},
      {kDik1, '1', '!'},
      {kDik2, '2', '"'},
      {kDik3, '3', 0xa7},
      {kDik7, '7', '/'},
      {kDik0, '0', '='},
      {kDikMinus, '-', '-'},
      {kDikEquals, '=', '='},
      {kDikBack, 0x08, 0x08},
      {kDikTab, 0x09, 0x09},
      {kDikReturn, 0x0d, 0x0d},
      {kDikQ, 'q', 'Q'},
      {kDikP, 'p', 'P'},
      {kDikA, 'a', 'A'},
      {kDikL, 'l', 'L'},
      {kDikZ, 'z', 'Z'},
      {kDikM, 'm', 'M'},
      {kDikLBracket, '(', '('},
      {kDikRBracket, ')', ')'},
      {kDikSemicolon, ';', ';'},
      {kDikApostrophe, '"', '"'},
      {kDikGrave, '\'', '\''},
      {kDikBackslash, '\\', '\\'},
      {kDikComma, ',', ','},
      {kDikPeriod, '.', '.'},
      {kDikSlash, '/', '/'},
      {kDikMultiply, '*', '*'},
      {kDikSpace, ' ', ' '},
      {kDikF1, 0x109, 0x109},
      {kDikF10, 0x112, 0x112},
      {kDikF11, 0x113, 0x113},
      {kDikF12, 0x114, 0x114},
      {kDikF13, 0x115, 0x115},
      {kDikF15, 0x117, 0x117},
      {kDikUp, 0x103, 0x103},
      {kDikDown, 0x102, 0x102},
      {kDikLeft, 0x104, 0x104},
      {kDikRight, 0x105, 0x105},
      {kDikHome, 0x106, 0x106},
      {kDikEnd, 0x168, 0x168},
      {kDikPrior, 0x153, 0x153},
      {kDikNext, 0x152, 0x152},
      {kDikInsert, 0x14b, 0x14b},
      {kDikDelete, 0x14a, 0x14a},
      {kDikLMenu, 0x199, 0x199},
      {kDikRMenu, 0x19a, 0x19a},
      {kDikLControl, 0x19b, 0x19b},
      {kDikRControl, 0x19c, 0x19c},
      {kDikCapital, 0x19f, 0x19f},
      {kDikNumLock, 0x1a0, 0x1a0},
      {kDikScroll, 0x1a1, 0x1a1},
      {kDikNumpad7, 0x1a2, 0x1a2},
      {kDikSubtract, 0x1a5, 0x1a5},
      {kDikDecimal, 0x1ae, 0x1ae},
      {kDikNumpadEnter, 0x1af, 0x1af},
      {kDikDivide, 0x1b0, 0x1b0},
      {kDikSysRq, 0x1b1, 0x1b1},
      {kDikPause, 0x1b5, 0x1b5},
      {kDikLWin, 0x1b2, 0x1b2},
      {kDikRWin, 0x1b3, 0x1b3},
      {kDikApps, 0x1b4, 0x1b4},
      {kDikLShift, 0, 0},
      {kDikRShift, 0, 0},
      {kDikOem102, 0, 0},
      {0x00, 0, 0},
      {0xff, 0, 0},
  };
  for (const auto& c : cases) {
    // int{c.dik} makes the message show a number; a bare uint8_t would be streamed as a character.
    EXPECT_EQ(KeyCodeFromScanCode(c.dik, false), c.plain)
        << "scan code 0x" << std::hex << int{c.dik};
    EXPECT_EQ(KeyCodeFromScanCode(c.dik, true), c.shifted)
        << "Shift + 0x" << std::hex << int{c.dik};
  }
}

// Only the low byte counts for a character: 0xe4 and 0x1e4 both end as 0xffe4. A virtual key
// without a code of its own gets the same sign extension, so 0xba becomes 0xffba, while Pause,
// Print Screen and Num Lock share 0x100.
TEST(KeyCodeTest, WindowMessagesTranslateCharactersAndVirtualKeys) {
  struct {
    int32_t value;
    bool virtualKey;
    uint16_t code;
  } cases[] = {
      {'a', false, 'a'},         {0xe4, false, 0xffe4},    {0x1e4, false, 0xffe4},
      {0x7f, false, 0x7f},       {kVkPause, true, 0x100},  {kVkSnapshot, true, 0x100},
      {kVkNumLock, true, 0x100}, {kVkPrior, true, 0x153},  {kVkNext, true, 0x152},
      {kVkEnd, true, 0x168},     {kVkHome, true, 0x106},   {kVkLeft, true, 0x104},
      {kVkUp, true, 0x103},      {kVkRight, true, 0x105},  {kVkDown, true, 0x102},
      {kVkInsert, true, 0x14b},  {kVkDelete, true, 0x14a}, {kVkF1, true, 0x109},
      {kVkF12, true, 0x114},     {0x1b, true, 0x1b},       {0xba, true, 0xffba},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCodeFromMessage(c.value, c.virtualKey), c.code)
        << (c.virtualKey ? "virtual key 0x" : "character 0x") << std::hex << c.value;
  }
}

using InputGetCharTest = FakeInputTest;

TEST_F(InputGetCharTest, NewestKeyOnlyTakesTheLastOfAPoll) {
  InputState& s = open(kInputDefaultFlags | kInputNewestKeyOnly);
  // 0x80 is the bit that marks a key as down in a DirectInput keyboard state.
  for (uint8_t k : {kDikA, kDikS, kDikD}) fake.keyboard.keys[k] = 0x80;
  poll();
  EXPECT_EQ(s.keyHit, 1);
  EXPECT_EQ(InputGetChar(s), 'd');
  EXPECT_EQ(s.keyHit, 0);
  EXPECT_EQ(InputGetChar(s), 0) << "older keys are dropped";

  // A, S and D must be let go first: D has a higher scan code than R and would otherwise still be
  // the newest key.
  fake.keyboard.keys.fill(0);
  for (uint8_t k : {kDikQ, kDikW, kDikE, kDikR}) fake.keyboard.keys[k] = 0x80;
  poll();
  EXPECT_EQ(InputGetChar(s), 'r') << "four held keys still give a key (the highest scan code)";

  fake.keyboard.keys.fill(0);
  fake.keyboard.keys[kDik3] = 0x80;
  // The right Shift has a higher scan code than 3, so this case also shows that a Shift key
  // changes the code without counting as the newest key itself.
  fake.keyboard.keys[kDikRShift] = 0x80;
  poll();
  EXPECT_EQ(InputGetChar(s), 0xa7) << "Shift + 3";
  poll();
  EXPECT_EQ(InputGetChar(s), 0xa7) << "a held key comes once a frame";
}

TEST_F(InputGetCharTest, WithoutNewestOnlyKeysComeInOrder) {
  InputState& s = open(kInputDefaultFlags & ~kInputNewestKeyOnly);
  for (uint8_t k : {kDikA, kDikS, kDikD, kDikF}) fake.keyboard.keys[k] = 0x80;
  poll();
  std::string typed;
  while (uint16_t c = InputGetChar(s)) typed += static_cast<char>(c);
  EXPECT_EQ(typed, "asdf") << "four keys since the last read are all there";
  // Minus has the lowest scan code of the five, so it enters first and is the one pushed out. The
  // loop above has emptied the ring, so no key of the first poll is left.
  fake.keyboard.keys[kDikMinus] = 0x80;
  fake.keyboard.keys[kDikLShift] = 0x80;
  poll();
  typed.clear();
  while (uint16_t c = InputGetChar(s)) typed += static_cast<char>(c);
  EXPECT_EQ(typed, "ASDF") << "five keys: the newest four, in scan-code order, with Shift";
}

TEST(InputGetCharMessageTest, WithoutAKeyboardDeviceMessagesAreTranslated) {
  // The ring is not part of InputState (PutMessageKey takes no state), so keys left by an earlier
  // test would be read here.
  ResetKeyRingForTests();
  InputEnvironment env;
  InputState* s = InputInit(InputSettings{}, env);
  ASSERT_NE(s, nullptr);
  // The second argument tells a character (0) from a virtual key (1).
  PutMessageKey('x', 0);
  PutMessageKey(0xfc, 0);
  PutMessageKey(kVkLeft, 1);
  EXPECT_EQ(InputGetChar(*s), 'x');
  EXPECT_EQ(InputGetChar(*s), 0xfffc);
  EXPECT_EQ(InputGetChar(*s), 0x104);
  EXPECT_EQ(InputGetChar(*s), 0);
  EXPECT_EQ(LastKeyToLocal(*s), std::nullopt) << "no device keyboard";
  EXPECT_EQ(KeyCharToLocal(*s, 'a'), std::nullopt) << "no input system, no layout";
  InputShutdown(s);
}

// A German layout: y and z swapped, the digit row as the code table has it.
FakeKeyboardLayout GermanLayout() {
  FakeKeyboardLayout l;
  const char* row = "qwertzuiop";
  // Scan codes run on along a row, so index 5, 'z', lands on kDikQ + 5, the key a US keyboard
  // calls Y. Subtracting 32 gives the ASCII capital.
  for (int i = 0; row[i]; ++i) l.characters[kDikQ + i] = {char32_t(row[i]), char32_t(row[i] - 32)};
  const char* home = "asdfghjkl";
  for (int i = 0; home[i]; ++i)
    l.characters[kDikA + i] = {char32_t(home[i]), char32_t(home[i] - 32)};
  const char* bottom = "yxcvbnm";
  for (int i = 0; bottom[i]; ++i)
    l.characters[kDikZ + i] = {char32_t(bottom[i]), char32_t(bottom[i] - 32)};
  const char32_t digits[] = U"1234567890";
  const char32_t shifted[] = U"!\"\u00a7$%&/()=";
  for (int i = 0; i < 10; ++i) l.characters[kDik1 + i] = {digits[i], shifted[i]};
  l.characters[kDikSemicolon] = {U'\u00f6', U'\u00d6'};
  l.characters[kDikEscape] = {0x1b, 0x1b};
  return l;
}

// A code is first traced to its key in the fixed table, then the layout names that key: 'z' leads
// to kDikZ, where this layout has "y". The codes for '"', '/', '(' and '=' belong to two keys
// each, a shifted digit and an unshifted key; this layout fills only the digit row, so their text
// has to come from there.
TEST(KeyCharToLocalTest, NamesKeysAsTheUsersLayoutShowsThem) {
  const FakeKeyboardLayout layout = GermanLayout();
  struct {
    uint16_t code;
    std::optional<std::string> text;
  } cases[] = {
      {'z', "y"},
      {'y', "z"},
      {'Z', "Y"},
      {'a', "a"},
      {0xa7, "\u00a7"},
      {'"', "\""},
      {'/', "/"},
      {'(', "("},
      {'=', "="},
      {';', "\u00f6"},
      {0x1b, "\x1b"},
      {0x109, std::nullopt},
      {0x103, std::nullopt},
      {'~', std::nullopt},
      {0, std::nullopt},
      {0xffe4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCharToLocal(layout, c.code), c.text) << "code 0x" << std::hex << c.code;
  }
}

TEST_F(FakeInputTest, LastKeyToLocalNamesTheKeyLastTaken) {
  fake.layout = GermanLayout();
  InputState& s = open();
  EXPECT_EQ(LastKeyToLocal(s), std::nullopt) << "before the first key";
  fake.keyboard.keys[kDikZ] = 0x80;
  poll();
  EXPECT_EQ(InputGetChar(s), 'z');
  EXPECT_EQ(LastKeyToLocal(s), "y");
  fake.keyboard.keys[kDikLShift] = 0x80;
  // No key is taken after this poll, so Z remains the last key and only the Shift state is new.
  // KeyCharToLocal below still answers "y", since it goes by the code alone.
  poll();
  EXPECT_EQ(LastKeyToLocal(s), "Y") << "with the Shift state of the last poll";
  EXPECT_EQ(KeyCharToLocal(s, 'z'), "y");
}

TEST(AnsiToUtf8Test, ConvertsTheEightBitCodePage) {
  EXPECT_EQ(AnsiToUtf8(nullptr), std::nullopt);
  EXPECT_EQ(AnsiToUtf8(""), "");
  EXPECT_EQ(AnsiToUtf8("Key"), "Key");
  EXPECT_EQ(AnsiToUtf8("\xe4\xdf"), "\u00e4\u00df");
  EXPECT_EQ(AnsiToUtf8("\x80"), "\u20ac");
  // 0x81 has no character in Windows-1252. Further down, 0x110000 is the first value beyond
  // Unicode and gives an empty string.
  EXPECT_EQ(AnsiToUtf8("\x81"), "\u0081") << "unassigned bytes keep their value";
  EXPECT_EQ(Utf8FromCodePoint(0x1F600), "\U0001F600");
  EXPECT_EQ(Utf8FromCodePoint(0x110000), "");
}

}  // namespace
}  // namespace devices
