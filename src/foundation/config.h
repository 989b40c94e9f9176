#pragma once
// The configuration and run-time state record, the constant program
// description it is built from, and the table through which every
// subsystem reaches the shared device records.
//
// InitGeneral builds the record from the description, the argument vector
// of the process entry and a run-flag word; FreeGeneral tears it down at
// exit. Strings held by the record are owned by it; an empty string means
// "not set" wherever the settings speak of a missing value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"

namespace foundation {

struct CatalogTable;  // the mounted archives (catalog layer)

// Constant facts about the program. Path patterns are printf formats for
// the file layer; a backslash in them separates directories.
struct ProgramDescription {
  const char* programName;
  uint32_t flags;  // 0x1/0x2 gate the display options; 0x4, 0x8 for the screen
  uint16_t dirtyRectLimit;
  uint16_t pointLimit;
  uint16_t soundWord;
  uint16_t soundChannelCount;
  uint32_t soundWord2;
  const char* bodyPattern;
  const char* scriptPattern;
  const char* scriptFolderPattern;
  const char* samplePattern;
  const char* savePattern;
  const char* catalogPattern;
  const char* secondCatalogPattern;  // needs a drive letter; never formatted
  const char* fontPattern;
  const char* modCatalogPattern;
  const char* textPagePattern;
  const char* textNamePattern;
  const char* texturePattern;
  const char* captureFolder;  // the default screenshot folder
  const char* midiPattern;    // null: the MIDI player picks its own names
  const char* packedTexturePattern;
  const char* moviePattern;
  const char* cutPattern;
  const char* typeTablePattern;
  const char* packedTypeTablePattern;
};

// The description of this game.
extern const ProgramDescription kGameDescription;

// Description flags.
inline constexpr uint32_t kDescNoDisplayOptions = 0x1;  // unless kDescDisplayOptions
inline constexpr uint32_t kDescDisplayOptions = 0x2;

// Run flags.
inline constexpr uint32_t kRunCatalogs = 0x1;  // wanted, then mounted
inline constexpr uint32_t kRunPackedResources = 0x20;

// VideoFlags bits set by the options.
inline constexpr uint32_t kVideoDoubleBuffer = 0x20;
inline constexpr uint32_t kVideoThreeD = 0x2000000;
inline constexpr uint32_t kVideoRamp = 0x4000000;
inline constexpr uint32_t kVideoWindowed = 0x8000000;
inline constexpr uint32_t kVideoD3DMipmap = 0x2000000;  // in videoD3DFlags
inline constexpr uint32_t kVideoD3D2Managed = 0x8;      // in videoD3DFlags2

// AudioFlags bits.
inline constexpr uint32_t kAudioEffects = 0x1;
inline constexpr uint32_t kAudioMusic = 0x2;
inline constexpr uint32_t kAudioEffectsOff = 0x4;
inline constexpr uint32_t kAudioMusicOff = 0x8;
inline constexpr uint32_t kAudioStarted = 0x100;
inline constexpr uint32_t kAudioEnvironmental = 0x200;

// Developer flags.
inline constexpr uint32_t kDevFrameRateLine = 0x1;
inline constexpr uint32_t kDevQualityLine = 0x2;
inline constexpr uint32_t kDevSettingsLoaded = 0x4;
inline constexpr uint32_t kDevSkipSettings = 0x8;
inline constexpr uint32_t kDevBenchmark = 0x10;
inline constexpr uint32_t kDevLauncher = 0x20;
inline constexpr uint32_t kDevNoSaveAtExit = 0x40;
inline constexpr uint32_t kDevNoPresent = 0x80;
inline constexpr uint32_t kDevProfi = 0x200;
inline constexpr uint32_t kDevGenerateRdf = 0x400;

inline constexpr int kKeyBindingCount = 30;
inline constexpr int kDefaultBitmapFlagCount = 6;
inline constexpr int kDebugLineCount = 6;
inline constexpr int kDebugLineBytes = 256;

struct GeneralConfig {
  uint32_t videoFlags = 0;
  uint32_t audioFlags = 0;
  uint32_t inputFlags = 0;
  uint32_t movieFlags = 0;
  int16_t videoWidth = 0;
  int16_t videoHeight = 0;
  int16_t depth = 0;           // bits per pixel
  uint32_t cdTrackLength = 0;  // ms; 0 takes the first CD drive

  std::vector<std::string> arguments;  // as handed to InitGeneral
  uint32_t runFlags = 0;

  // One slot per mounted catalog plus the mod slot (last); owned. The
  // table also remembers which slot answered the last lookup.
  CatalogTable* catalogs = nullptr;
  char cdDriveLetter = 0;
  int16_t catalogSlotCount = 0;
  int16_t speed = 0;

  Clock clock;  // real and game clocks, time warp and frame delay
  uint32_t debugMask = 0;
  const ProgramDescription* description = nullptr;
  std::string outputFileName;  // the "-o" argument

  uint32_t baseBitmapFlags = 0;
  std::array<uint32_t, kDefaultBitmapFlagCount> defaultBitmapFlags{};
  uint32_t videoD3DFlags = 0;
  uint32_t videoD3DFlags2 = 0;
  uint32_t developerFlags = 0;
  std::array<std::array<char, kDebugLineBytes>, kDebugLineCount> debugLines{};
  int32_t lastScreenshotNumber = 0;
  int32_t timerWord = 12;  // what SA_GetTimer(0) reports; the launcher stores 12 again

  int32_t audioNum3DSounds = 0;
  double videoLowerAQCFPS = 0.0;
  double videoUpperAQCFPS = 0.0;
  int32_t qualityLevel = 0;
  std::array<uint32_t, kKeyBindingCount> inputKeymapping{};
  int32_t language = 0;        // telephone country code
  int32_t audioModVolume = 0;  // volumes 0..255
  int32_t audioFXVolume = 0;
  int32_t audioVoiceVolume = 0;
  int32_t audioMasterVolume = 0;
  int32_t fontScale = 0;
  uint32_t controlOptions = 0;
  std::string captureFolder;
  std::string ownerName;
  int32_t gameState = 0;
  int32_t gameSetting = 0;
  std::string modName;  // empty: no mod
};

// The static table of the shared records. Slots 0..9 hold fonts, 11 the
// configuration, 12 the screen, 13 the input device, 14 the sound device,
// 15 the movie state, 16 the program engine's state, 18 and 19 the space
// type tables; 10 and 17 stay empty. The owners of the higher records
// cast their slots.
inline constexpr int kSubsystemSlots = 20;
inline constexpr int kSlotGeneralConfig = 11;
inline constexpr int kSlotScreen = 12;
inline constexpr int kSlotInput = 13;
inline constexpr int kSlotSound = 14;
inline constexpr int kSlotMovie = 15;
inline constexpr int kSlotProgram = 16;

struct SubsystemTable {
  std::array<void*, kSubsystemSlots> slots{};
};

// The one program-wide table.
SubsystemTable& Subsystems();
// The record in slot 11, or null.
GeneralConfig* Config();

// Builds the configuration: defaults, the language file "lang.dat", the
// start-up settings defaults (into the application record's settings
// words), the options, the random seed, the mathematics tables and, when
// `runFlags` has kRunCatalogs, the numbered catalogs, which then become the
// file layer's. Returns the record (also in slot 11), or null when no
// memory is left (slot 11 cleared) or a catalog cannot be mounted (the
// record stays in slot 11 for FreeGeneral). "-o" with a file that cannot be
// created ends the program with exit code 1.
GeneralConfig* InitGeneral(const ProgramDescription& description,
                           const std::vector<std::string>& arguments, uint32_t runFlags);

// Saves or deletes the settings by `exitCode` (see ShutdownSettings), frees
// the catalogs and the record and clears slot 11. Nothing without a record.
void FreeGeneral(int exitCode);

// Applies the options of InitGeneral (every argument after the first) to
// `config`. Exposed for the option tests.
void ApplyGeneralOptions(GeneralConfig& config);

// The language number at the start of a "lang.dat" text: leading blanks,
// an optional sign and decimal digits; nothing when there are no digits.
bool ParseLanguageNumber(std::string_view text, int32_t& language);

// Decimal value of an option argument: leading digits only, 0 when none
// (a sign counts as no digit).
int32_t OptionNumber(std::string_view text);

// The text of the invocation report of "-o".
std::string InvocationReport(const std::vector<std::string>& arguments);

// Times a fixed amount of memory work on the configuration's game clock:
// 5000 / elapsed game ms (25..5000 at the normal time warp); 0 when the
// work buffer cannot be allocated.
int32_t MeasureSpeed(GeneralConfig& config);

// The build's date and time as the invocation report shows them.
const char* BuildDate();
const char* BuildTime();

// Test hook: clears the subsystem table without freeing anything.
void ResetSubsystemsForTests();

}  // namespace foundation
