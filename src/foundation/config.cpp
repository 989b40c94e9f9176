/*
 * Creates, fills and frees the GeneralConfig record, which Config() finds through its slot in the
 * subsystem table. InitGeneral works in a fixed order: defaults, the language file, StartupInit,
 * the command line and last the archives, so an option replaces what the earlier steps set.
 * FreeGeneral shuts the settings down and then releases the record. The record owns the archive
 * table while the file layer holds a pointer to it, so that pointer has to be withdrawn before the
 * table is deleted.
 */
#include "foundation/config.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/catalog.h"
#include "foundation/exit_hook.h"
#include "foundation/file.h"
#include "foundation/find_files.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "foundation/settings.h"
#include "foundation/window_state.h"

namespace foundation {
namespace {

SubsystemTable subsystems_;

constexpr int32_t kDefaultLanguage = 44;
constexpr int kExitCannotWriteReport = 1;

// kDescDisplayOptions wins when both flags are set; the options are barred only if
// kDescNoDisplayOptions stands alone.
bool DisplayOptionsAllowed(const ProgramDescription& d) {
  return (d.flags & kDescNoDisplayOptions) == 0 || (d.flags & kDescDisplayOptions) != 0;
}

void WriteInvocationReport(const std::string& name, const std::vector<std::string>& arguments) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) FatalExit(kExitCannotWriteReport);
  const std::string text = InvocationReport(arguments);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The whole of a file, from the disk while no archive is mounted.
bool LoadText(const char* name, std::string& text) {
  void* data = LoadFile(name, 0);
  if (data == nullptr) return false;
  // LoadFileSize takes no file name, so it is called right after the load. Copying by length also
  // keeps zero bytes in the text.
  text.assign(static_cast<const char*>(data), static_cast<size_t>(LoadFileSize()));
  MemFree(data);
  return true;
}

void FreeCatalogs(GeneralConfig& config) {
  if (config.catalogs == nullptr) return;
  // The file layer is made to forget the table only if it is using this very one, and before the
  // delete, so that it is not left with a pointer to freed memory.
  if (FileCatalogs() == config.catalogs) SetFileCatalogs(nullptr);
  UnmountCatalogs(*config.catalogs);
  delete config.catalogs;
  config.catalogs = nullptr;
  config.catalogSlotCount = 0;
}

// The two failures are kept apart because InitGeneral frees the record after NoMemory but leaves
// it in its slot after Failed.
enum class CatalogMount { Mounted, NoMemory, Failed };

// The numbered archives on the disk (01, 02, ... up to the first one
// missing) in a table with one slot more for the mod, handed to the file
// layer once all of them are mounted. The second series would need the
// CD's drive letter, which is never known at start-up, so it is left out.
CatalogMount MountCatalogs(GeneralConfig& config) {
  // Releases a table from an earlier call, which would leak when config.catalogs is overwritten
  // below.
  FreeCatalogs(config);
  auto* table = new (std::nothrow) CatalogTable;
  if (table == nullptr) return CatalogMount::NoMemory;
  // The record owns the table from here on, before anything is mounted, so FreeCatalogs also
  // releases it after a failed mount.
  config.catalogs = table;
  std::string error;
  const bool mounted = MountNumberedCatalogs(*table, config.description->catalogPattern, &error);
  // The count is stored for a failed mount too, and is held to 32,767 because the field has 16
  // bits.
  config.catalogSlotCount = static_cast<int16_t>(std::min<size_t>(table->slots.size(), INT16_MAX));
  if (!mounted) {
    std::fprintf(stderr, "q7: %s\n", error.c_str());
    return CatalogMount::Failed;
  }
  SetFileCatalogs(table);
  return CatalogMount::Mounted;
}

// The record was built by placement new in a block from MemAlloc, so its destructor is called by
// hand and the block goes back through MemFree; a plain delete would not match. The slot is
// emptied first, so Config() no longer hands out a record that is being taken apart.
void FreeRecord(GeneralConfig* config) {
  if (Config() == config) subsystems_.slots[kSlotGeneralConfig] = nullptr;
  FreeCatalogs(*config);
  config->~GeneralConfig();
  MemFree(config);
}

}  // namespace

// The values are matched to the fields by position, so their order must follow ProgramDescription.
// The patterns are printf formats: "%02d.cat" with 1 gives "01.cat". A pattern with %s needs a
// string and one with %d a number.
const ProgramDescription kGameDescription = {"Q7",
                                             0xC,
                                             100,
                                             400,
                                             0,
                                             32,
                                             0,
                                             "V\\%s",
                                             "L\\%s.obj",
                                             "L\\%s",
                                             "S\\%03d",
                                             "Q%02d.sav",
                                             "%02d.cat",
                                             "%02d.cat",
                                             "F\\%s",
                                             "mods\\%s.cat",
                                             "T\\%d.txt",
                                             "T\\%06d",
                                             "tex\\%s",
                                             "loadscr",
                                             nullptr,
                                             "tex\\%s",
                                             "mov\\%s",
                                             "cut\\%s",
                                             "types\\%s.txt",
                                             "types\\%s.pck"};

SubsystemTable& Subsystems() { return subsystems_; }

GeneralConfig* Config() {
  return static_cast<GeneralConfig*>(subsystems_.slots[kSlotGeneralConfig]);
}

// Only forgets the pointers; a record still in its slot is not freed by this.
void ResetSubsystemsForTests() { subsystems_ = SubsystemTable{}; }

// The compiler fills in the date when it compiles this source file, so rebuilding only other files
// leaves it unchanged.
const char* BuildDate() { return __DATE__; }
const char* BuildTime() { return __TIME__; }

// Skips leading white space, takes one optional sign and then digits, and ignores what follows
// them: " 49abc" gives 49. Without digits, or with a number out of range, it returns false and
// leaves language untouched, so InitGeneral's default stays in force.
bool ParseLanguageNumber(std::string_view text, int32_t& language) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // A number that does not fit is no language at all.
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  // The loop lets 2,147,483,648 through, one more than INT32_MAX, because with a minus sign it is
  // the valid INT32_MIN. Without the sign it is refused here.
  if (value > INT32_MAX || value < INT32_MIN) return false;
  language = static_cast<int32_t>(value);
  return true;
}

// Has no way to report failure: "16bit" gives 16, text without leading digits gives 0, and
// anything too large gives INT32_MAX.
int32_t OptionNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // Sizes, depths and languages are never negative: a sign is no digit, so
  // "-x -5" gives 0 as any other text without digits does.
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Saturate instead of overflowing on absurd values.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX});
  }
  return static_cast<int32_t>(value);
}

// The first argument is the program itself and the rest follow with one blank between them, so
// {"q7", "-s"} ends the call line with "q7 -s". An empty list leaves that line without a name.
std::string InvocationReport(const std::vector<std::string>& arguments) {
  std::string text = " * Ausgabe\n * Version: ";
  text += BuildDate();
  text += ", ";
  text += BuildTime();
  text += "\n * Aufruf: ";
  if (!arguments.empty()) text += arguments[0];
  for (size_t i = 1; i < arguments.size(); ++i) {
    text += ' ';
    text += arguments[i];
  }
  text += "\n *\n";
  return text;
}

// Reads the arguments from left to right, so the later of two contrary options wins: "-window
// -fullscreen" ends with the windowed bit clear. Unknown arguments are passed over without a
// message, and so are display options where the description bars them.
void ApplyGeneralOptions(GeneralConfig& config) {
  const std::vector<std::string>& args = config.arguments;
  const bool display = config.description == nullptr || DisplayOptionsAllowed(*config.description);
  for (size_t i = 1; i < args.size(); ++i) {
    const char* a = args[i].c_str();
    // Case does not matter, so "-WINDOW" works like "-window".
    auto is = [a](const char* option) { return strcasecmp(a, option) == 0; };
    // A value option standing last has nothing to read and is ignored.
    const bool hasValue = i + 1 < args.size();
    // For the last argument this refers to the argument itself, only because a reference must be
    // bound to something. Each branch that uses value tests hasValue first.
    const std::string& value = hasValue ? args[i + 1] : args[i];
    if (is("-s")) {
      // On and off are separate bits, so one is cleared as the other is set.
      config.audioFlags = (config.audioFlags & ~kAudioEffects) | kAudioEffectsOff;
      std::fputs("Sound effects disabled\n", stdout);
    } else if (is("-m")) {
      config.audioFlags = (config.audioFlags & ~kAudioMusic) | kAudioMusicOff;
      std::fputs("Music disabled\n", stdout);
    } else if (is("-language")) {
      if (hasValue) config.language = OptionNumber(value);
    } else if (display && is("-y")) {
      if (hasValue) config.videoHeight = static_cast<int16_t>(OptionNumber(value));
    } else if (display && is("-x")) {
      if (hasValue) config.videoWidth = static_cast<int16_t>(OptionNumber(value));
    } else if (display && is("-z")) {
      if (hasValue) config.depth = static_cast<int16_t>(OptionNumber(value));
    } else if (display && is("-hicol")) {
      config.depth = 16;
    } else if (display && is("-truecol")) {
      config.depth = 24;
    } else if (display && is("-3")) {
      config.videoFlags |= kVideoThreeD;
    } else if (display && is("-window")) {
      config.videoFlags |= kVideoWindowed;
    } else if (display && is("-fullscreen")) {
      config.videoFlags &= ~kVideoWindowed;
    } else if (display && is("-double")) {
      config.videoFlags |= kVideoDoubleBuffer;
    } else if (display && is("-mipmap")) {
      config.videoD3DFlags &= ~kVideoD3DMipmap;
    } else if (display && is("+mipmap")) {
      config.videoD3DFlags |= kVideoD3DMipmap;
    } else if (display && is("-ramp")) {
      config.videoFlags |= kVideoRamp;
    } else if (display && is("-rgb")) {
      config.videoFlags &= ~kVideoRamp;
    } else if (display && is("-fontscale")) {
      if (hasValue) config.fontScale = OptionNumber(value);
    } else if (display && is("-generaterdf")) {
      config.developerFlags |= kDevGenerateRdf;
    } else if (display && is("-managed")) {
      config.videoD3DFlags2 |= kVideoD3D2Managed;
    } else if (is("-o")) {
      if (hasValue) {
        // The report is written at once, while later options are still unread. If the file cannot
        // be opened, FatalExit is called with kExitCannotWriteReport.
        WriteInvocationReport(value, args);
        try {
          config.outputFileName = value;
        } catch (const std::bad_alloc&) {
          std::fputs("OOM: InitGeneral\n", stdout);
          FatalExit(kExitOutOfMemory);
        }
      }
    } else if (is("-w")) {
      if (hasValue) ChangeDir(value.c_str());  // the result is not checked
    } else if (is("+d")) {
      // Accepted for old command lines; it does nothing.
    } else if (is("+r")) {
      // Undoes the bit that InitGeneral sets before it has the options read.
      config.runFlags &= ~kRunPackedResources;
    }
  }
}

// Returns the record, or null on failure. After a failed StartupInit or a lack of memory nothing
// is left behind, but after a failed mount the record stays in its slot and FreeGeneral must still
// be called. Only a pointer to the description is kept, so the description must outlive the
// record.
GeneralConfig* InitGeneral(const ProgramDescription& description,
                           const std::vector<std::string>& arguments, uint32_t runFlags) {
  void* block = MemAlloc(sizeof(GeneralConfig), kMemClear);
  if (block == nullptr) return nullptr;
  auto* config = new (block) GeneralConfig;
  // From here on Config() returns this record, so the functions called further down can already
  // reach it.
  subsystems_.slots[kSlotGeneralConfig] = config;

  config->videoLowerAQCFPS = 10.0;
  config->videoUpperAQCFPS = 25.0;
  config->arguments = arguments;
  config->runFlags = runFlags;
  config->description = &description;
  config->videoFlags = 0;
  config->audioFlags = kAudioEffects | kAudioMusic;
  config->inputFlags = 0;
  config->audioNum3DSounds = 6;
  config->language = kDefaultLanguage;
  config->fontScale = 1;
  config->captureFolder = description.captureFolder != nullptr ? description.captureFolder : "";

  // The catalogs are not mounted yet, so this comes from the disk.
  std::string languageText;
  // A number in the file replaces the default language, and a later -language option can replace
  // it in turn. A missing file or one without a number changes nothing.
  if (LoadText("lang.dat", languageText)) {
    ParseLanguageNumber(languageText, config->language);
  }

  // Must come before ApplyGeneralOptions, or "+r" would have no effect.
  config->runFlags |= kRunPackedResources;
  if (StartupInit(*config, AppState().settings) == 0) {
    FreeRecord(config);
    return nullptr;
  }
  // Stands after StartupInit, so whatever that call left in the field is dropped.
  config->debugMask = 0;
  ApplyGeneralOptions(*config);

  SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
  InitMathTables();

  // This tests the parameter, not the record's copy. The record's bit is cleared before mounting
  // and set again only after success, so a record left over from a failed mount does not claim to
  // have archives.
  if ((runFlags & kRunCatalogs) != 0) {
    config->runFlags &= ~kRunCatalogs;
    switch (MountCatalogs(*config)) {
      case CatalogMount::NoMemory:
        FreeRecord(config);
        return nullptr;
      case CatalogMount::Failed:
        return nullptr;  // the record stays in slot 11 for FreeGeneral
      case CatalogMount::Mounted:
        break;
    }
    config->runFlags |= kRunCatalogs;
  }

  // Set last, so these two values replace anything the earlier steps put there.
  config->clock.timeWarp = kTimeWarpOne;
  config->qualityLevel = 50;
  return config;
}

// Does nothing without a record, so it may follow a failed start or be called twice. The settings
// are shut down first because that step still needs the record.
void FreeGeneral(int exitCode) {
  GeneralConfig* config = Config();
  if (config == nullptr) return;
  ShutdownSettings(*config, AppState().settings, exitCode);
  FreeRecord(config);
}

// Gives a speed figure that is higher on a faster machine: 5000 divided by the milliseconds the
// loop took, so 25 ms gives 200. The time is game time, clamped to 200 ms per update, so at normal
// warp the slowest result is 25. It returns 0 only when there is no memory for the buffer.
int32_t MeasureSpeed(GeneralConfig& config) {
  constexpr size_t kBufferBytes = 1040;
  constexpr int kPasses = 1024;
  auto* buffer = static_cast<uint8_t*>(MemAlloc(kBufferBytes, 0));
  if (buffer == nullptr) return 0;
  // The result is dropped; the call moves the reference up to now, so the second call measures the
  // loop alone. Both calls also advance the clocks of the record.
  ClockFrameDelta(config.clock);
  for (int pass = 0; pass < kPasses; ++pass) {
    // 256 words whose four bytes all equal the pass number modulo 256.
    std::memset(buffer, pass & 0xFF, 1024);
    // The work must happen although nobody reads the buffer.
    asm volatile("" : : "r"(buffer) : "memory");
  }
  const int32_t elapsed = ClockFrameDelta(config.clock);  // at least 1
  MemFree(buffer);
  return 5000 / elapsed;
}

}  // namespace foundation
