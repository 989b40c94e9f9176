#pragma once
// The settings store: keys of typed values, kept as one text file in place
// of a registry. Values keep the registry's types and byte payloads: a
// string is its bytes without the terminating zero, a 32-bit word is four
// little-endian bytes, binary data is kept as given.
//
// File layout ("settings.ini"):
//
//   ; comment lines and blank lines anywhere
//   Q7Settings 1                      the format and its version, first
//   [Software\RidUzizudiz\Q7]         a key
//   CaptureFolder=sz:"loadscr"        string: \\ \" and \xHH escapes
//   VideoWidth=dword:00000400         32-bit word, 8 hex digits
//   VideoFlags=hex:00,01,00,00        bytes, two hex digits each
//   End                               last: a cut-off file is refused
//
// Key and value names are compared without regard to the case of ASCII
// letters, as the registry compares them.
//
// A file without its first and last lines, larger than
// kSettingsFileMaxBytes or naming another version is refused as a whole:
// callers then work with the defaults. A single line that breaks the rules
// (or a value given twice in one key) costs only that value. A file that
// was not read whole is kept beside the new one as "settings.ini.bad" when
// it is replaced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// The registry's type numbers.
enum class SettingsType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct SettingsValue {
  std::string name;
  SettingsType type = SettingsType::Binary;
  std::vector<uint8_t> data;
};

struct SettingsKey {
  std::string name;
  std::vector<SettingsValue> values;  // in the order written

  const SettingsValue* find(std::string_view valueName) const;
  // Replaces the value of that name or appends a new one.
  void set(std::string_view valueName, SettingsType type, std::vector<uint8_t> data);
};

struct SettingsFile {
  std::vector<SettingsKey> keys;

  SettingsKey* find(std::string_view keyName);
  const SettingsKey* find(std::string_view keyName) const;
  SettingsKey& create(std::string_view keyName);
  bool remove(std::string_view keyName);
};

inline constexpr size_t kSettingsFileMaxBytes = 1 << 20;
inline constexpr int kSettingsFileVersion = 1;

struct SettingsParseError {
  int line = 0;  // 1-based; 0 for the file as a whole
  std::string reason;
  int skipped = 0;  // lines left out of a file that was read
};

// Parses the text form. A key or value line that breaks the rules is left
// out (with the values of a bad key line) and counted in `error.skipped`,
// whose line and reason are then the first such line's; the rest is read.
// A file that is no settings file as a whole (no version line, another
// version, cut off, text after the end, a zero byte, too large) is refused:
// `out` is left empty and `error` says where and why.
bool ParseSettingsText(std::string_view text, SettingsFile& out, SettingsParseError& error);
std::string FormatSettingsText(const SettingsFile& file);

// "$Q7_CONFIG_DIR/settings.ini", else "$XDG_CONFIG_HOME/q7/settings.ini",
// else "$HOME/.config/q7/settings.ini"; empty when none of them is set.
std::string SettingsFilePath();

enum class SettingsReadStatus { Missing, Ok, Refused };

// Reads the settings file. A missing file gives Missing and an empty
// `out`; a refused one gives Refused, an empty `out` and the reason.
SettingsReadStatus ReadSettingsFile(SettingsFile& out, SettingsParseError& error);

// Writes the whole file: a temporary file beside it, flushed to disk, then
// renamed over the old one, so that a failed save never destroys the last
// good file. An old file that was not read whole moves to "<file>.bad"
// first, with a warning. Creates the folder when needed. False when any
// step fails.
bool WriteSettingsFile(const SettingsFile& file);

// Where warnings about a refused settings file go; by default one line on
// stderr. Null restores the default.
using SettingsWarningSink = void (*)(const std::string& message);
void SetSettingsWarningSink(SettingsWarningSink sink);
void SettingsWarning(const std::string& message);

}  // namespace foundation
