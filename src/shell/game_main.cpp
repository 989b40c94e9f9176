/*
 * Turns the command line into StartOptions, puts start-up's values into a fresh configuration,
 * judges the memory figures and fills the Game for its first run. The functions share no state;
 * results pass through the caller. The names ParseStartOptions finds can go on to PrepareFirstRun,
 * so the argument vector has to live until SetNextScript has copied the intro's name.
 */
#include "shell/game_main.h"

#include <strings.h>

#include <cstdlib>

namespace shell {

// Word i goes to inputKeymapping[i], so the order matters; the 0 at index 11 holds its place.
const std::array<uint32_t, 16> kDefaultKeyBindings = {
    0x20021, 0x40,     0x400,    0x180000, 0x8800,    0x1000,    0x40082, 0x4000,
    0x200,   0x100,    0x2010,   0,        0x400000,  0x800000,  0x2000000, 0x1000000,
};

namespace {

// "-name" or "/name", any case.
bool IsOption(const std::string& arg, const char* name) {
  if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) return false;
  // Skips exactly one mark: "--noabout" is compared as "-noabout" and does not match.
  return strcasecmp(arg.c_str() + 1, name) == 0;
}

// Optional blanks and sign, then digits; 0 when no digit follows. Values
// beyond 32 bits wrap as the digits are taken.
int32_t DecimalValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned, so overflow wraps instead of being undefined: "4294967297" gives 1. "12x" stops at
  // 12.
  uint32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace

StartOptions ParseStartOptions(const std::vector<std::string>& args,
                               foundation::GeneralConfig* config) {
  StartOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    // Points into args, so the script names in the result die with the vector.
    const char* next = hasNext ? args[i + 1].c_str() : nullptr;
    if (IsOption(a, "profi")) {
      o.profi = true;
      if (config != nullptr) config->developerFlags |= foundation::kDevProfi;
    }
    if (IsOption(a, "noabout")) o.noLauncher = true;
    if (IsOption(a, "location") && hasNext) o.names.story = next;
    if (IsOption(a, "intro") && hasNext) o.names.intro = next;
    if (IsOption(a, "tutorial") && hasNext) o.names.tutorial = next;
    if (IsOption(a, "cutcapture")) o.cutCapture = true;
    if (IsOption(a, "sservername") && hasNext) o.serverName = args[i + 1];
    if (IsOption(a, "sserverport") && hasNext) o.serverPort = DecimalValue(args[i + 1]);
  }
  return o;
}

void ApplyStartupConfig(foundation::GeneralConfig& config) {
  config.defaultBitmapFlags[0] |= 0x10000;
  config.defaultBitmapFlags[4] |= 0x10000;
  config.inputFlags |= 0x200000;
  config.videoD3DFlags |= 0x400;
  for (size_t i = 0; i < kDefaultKeyBindings.size(); ++i)
    config.inputKeymapping[i] = kDefaultKeyBindings[i];
}

const char* LowMemoryWarning(const platform::MemoryStatus& s, int32_t language) {
  if (s.availablePhysical == 0 && s.availablePageFile == 0) return nullptr;
  const uint64_t sum = s.availablePhysical + s.availablePageFile;
  // With 200 MB and 100 MB the sum passes the limit of 256 MB. The single figures are tested as
  // well because a sum that wraps past 64 bits would look small.
  if (s.availablePhysical >= kLowMemoryBytes || s.availablePageFile >= kLowMemoryBytes ||
      sum >= kLowMemoryBytes)
    return nullptr;
  // The text is single-byte ANSI; the g after \xfc is no hex digit and so ends the escape.
  if (language == 49)
    return "Ihr Computer hat nicht gen\xfcgend virtuellen Speicherplatz auf Ihrer Festplatte. "
           "Bitte stellen Sie sicher, dass etwa 300MB auf Ihrer Festplatte frei sind.";
  return "Your machine is low on virtual memory. Please free about 300MB space on your harddrive "
         "and start Q again!";
}

void PrepareFirstRun(Game& game, const RunNames& names, bool benchmark) {
  SetNextScript(game, names.intro);
  game.runParameter = benchmark ? kBenchmarkParameter : kIntroParameter;
  game.runClass = kIntroClass;
}

}  // namespace shell
