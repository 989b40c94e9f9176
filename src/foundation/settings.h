#pragma once
// The player's persistent settings: display, sound and input choices, key
// bindings, the screenshot folder, the player logo, the selected mod and
// one word of game state, kept in the settings store under the key
// "Software\RidUzizudiz\<program name>" with the registry's value names,
// types and byte layouts. The values live in GeneralConfig and in the
// DeviceSettings words below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config.h"

namespace foundation {

using Guid = std::array<uint8_t, 16>;

// A WAVEFORMATEX: stored as 18 little-endian bytes in this field order.
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};
inline constexpr size_t kWaveFormatBytes = 18;

// Settings kept beside GeneralConfig: the device words of the application
// record and the player logo.
struct DeviceSettings {
  std::string adapterName;  // empty: the display chooses an adapter
  int32_t adapterOrdinal = 0;
  uint32_t videoMode = 0;  // the Direct3D format of the chosen mode
  WaveFormat waveFormat;
  uint32_t speakerConfig = 0;
  std::optional<Guid> environmentalAudioGuid;
  std::optional<Guid> joystickGuid;
  int32_t forceFeedbackGain = 0;
  int32_t joystickDeadzone = 0;  // percent
  int32_t joystickSensitivity = 0;
  int32_t logoPictureNum = 0;
  std::string logoPictureName;  // empty: none
};

// The defaults of a fresh installation.
inline constexpr uint32_t kDefaultVideoFlags = 0x100;
inline constexpr uint32_t kDefaultVideoD3DFlags = 0x4293AD5E;
inline constexpr uint32_t kDefaultVideoD3DFlags2 = 1;
inline constexpr uint32_t kDefaultInputFlags = 0x70200107;
inline constexpr std::array<uint32_t, 16> kDefaultKeyBindings = {
    0x20021, 0x40,  0x400,  0x180000, 0x8800,   0x1000,   0x40082,   0x4000,
    0x200,   0x100, 0x2010, 0,        0x400000, 0x800000, 0x2000000, 0x1000000};
inline constexpr WaveFormat kDefaultWaveFormat = {1, 2, 44100, 176400, 4, 16, 0};
// A GUID that is not set is saved as these bytes, and loads back as a GUID.
inline constexpr uint8_t kUnsetGuidByte = 0x2A;

// Exit codes that ShutdownSettings acts on.
inline constexpr int kExitDeleteSettings = 35;

// "Software\RidUzizudiz\<programName>".
std::string SettingsKeyName(const char* programName);

// The bits per pixel of a Direct3D display format; 0 when unknown.
int FormatBitsPerPixel(uint32_t format);

// Start-up defaults (run once by InitGeneral): AudioFlags |= 0x100, the
// bitmap flag words, the wave format, speaker configuration 4, no
// environmental-audio device, developer flags 0, SetDefaultSettings and
// the clock. Always 1.
int StartupInit(GeneralConfig& config, DeviceSettings& device);

// The video defaults, the capture folder, the quality band, volumes, input
// settings and bindings, no logo or mod, and the owner name.
void SetDefaultSettings(GeneralConfig& config, DeviceSettings& device);
// No adapter name, ordinal -1, 1024 x 768 x 32, mode 0 and the default
// video flag words. Returns 1.
int SetDefaultVideoSettings(GeneralConfig& config, DeviceSettings& device);
// The capture folder back to the description's default.
void SetDefaultCaptureFolder(GeneralConfig& config);
// The six default bitmap flag words from the base word; the fifth lacks
// 0x40 when the screen is double-buffered.
void SetDefaultBitmapFlags(GeneralConfig& config, bool screenDoubleBuffered = false);

// Reads every stored value over the current settings; a value that is
// missing, of another type or too long keeps the current setting. Returns
// 1 when the key exists and holds every video value (adapter name,
// ordinal, size, a non-zero mode and the three video flag words); 0
// otherwise, with the adapter name cleared. The other values are read
// either way. A refused settings file reads as no key, with one warning.
int LoadSettings(GeneralConfig& config, DeviceSettings& device);

// Writes every value in the store's order; strings that are not set are
// skipped, except the mod name, which is written empty. 1 on success, 0
// when the file cannot be written (nothing of it changes then).
int SaveSettings(const GeneralConfig& config, const DeviceSettings& device);

// Removes the program's key, keeping any other key of the file.
void DeleteSettingsKey(const GeneralConfig& config);

// At exit: code 0 saves unless kDevNoSaveAtExit is set; code 35 deletes
// the key, in a benchmark run too; then forgets the joystick GUID.
void ShutdownSettings(GeneralConfig& config, DeviceSettings& device, int exitCode);

// The data of a value under any key of the store; nothing when the key or
// the value is missing.
std::optional<std::vector<uint8_t>> ReadRegistryValue(const std::string& keyName,
                                                      const std::string& valueName);

}  // namespace foundation
