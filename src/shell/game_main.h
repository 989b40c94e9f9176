#pragma once
// The game main's own decisions, apart from the devices it opens: the
// command-line options, the default control bindings and configuration
// adjustments, the low-memory check, the start-up order of the engine
// rows and the first run. The process's GameMain (src/main.cpp) runs them
// in order around the devices.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/memory_status.h"
#include "shell/game.h"
#include "shell/run_loop.h"

namespace shell {

inline constexpr int32_t kDefaultServerPort = 4242;
inline constexpr const char* kDefaultServerName = "localhost";
inline constexpr const char* kConfigScript = "Q7config";

// What the options chose. The script names point into the argument vector
// (or at the defaults); the host name is a copy.
struct StartOptions {
  RunNames names;
  bool noLauncher = false;
  bool cutCapture = false;
  bool profi = false;
  std::string serverName = kDefaultServerName;
  int32_t serverPort = kDefaultServerPort;
};

// Reads arguments 1..n-1: each option with "-" or "/" in front, any case;
// an option's value is the next argument, which is examined as an option
// again on the next round. Unknown arguments are ignored. Sets the
// developer flag 0x200 for "-profi" when `config` is given.
StartOptions ParseStartOptions(const std::vector<std::string>& args,
                               foundation::GeneralConfig* config);

// The 16 default binding words.
extern const std::array<uint32_t, 16> kDefaultKeyBindings;
// Start-up's adjustments of a fresh configuration: lookup tables in the
// first and fifth default bitmap words, force feedback wanted, VideoD3D
// bit 0x400, and the default bindings.
void ApplyStartupConfig(foundation::GeneralConfig& config);

// The low-memory check: the warning text for these figures and language,
// or null when start-up goes on. Figures of 0 and 0 are an unreadable
// status and never warn.
const char* LowMemoryWarning(const platform::MemoryStatus& status, int32_t language);
inline constexpr uint64_t kLowMemoryBytes = 268435456;

// The first run: the intro with class 9 and parameter 6001 (6628 in a
// benchmark run).
void PrepareFirstRun(Game& game, const RunNames& names, bool benchmark);

// Ids of the engine rows in their start-up order; saved games store them.
inline constexpr int kSERow = 1, kB3DRow = 2, kPRow = 3, kTIRow = 4, kSFXRow = 5, kMOVRow = 6,
                     kGSRow = 7, kSARow = 8, kQ7Row = 9, kINSRow = 10, kSPRow = 11;

}  // namespace shell
