/*
 * Moves the program's settings between two records in memory, GeneralConfig and DeviceSettings,
 * and one named key of the settings file. StartupInit fills both records with defaults and
 * LoadSettings lays the stored values over them, so the defaults must come first: a value absent
 * from the file leaves in place what the record already holds. SaveSettings reads the file again,
 * updates its own key and writes the whole file back, which preserves the other keys.
 * ShutdownSettings chooses by exit code between saving and deleting. No copy of the file is kept
 * between calls.
 */
#include "foundation/settings.h"

#include <algorithm>
#include <cstring>

#include "foundation/exit_hook.h"
#include "foundation/settings_store.h"
#include "platform/owner_name.h"

namespace foundation {
namespace {

// Registry string buffers hold the terminating zero too.
constexpr size_t kLongStringBytes = 500;
// Logo and mod names of up to 98 bytes load; from 99 bytes on they read as missing and are not cut
// short.
constexpr size_t kShortStringBytes = 99;

// Lowest byte first whatever the host's order, so 0x100 becomes 00 01 00 00; LoadLe32 is the
// inverse.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The caller must have checked that four bytes are there. Each byte is widened before its shift,
// so a top byte of 0x80 or more does not run into the sign bit of an int.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The characters alone, without a terminating zero; KeyReader::string allows for that zero in its
// size test.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Writing field by field gives 2+2+4+4+2+2+2 = 18 bytes, the only size LoadSettings accepts.
// Copying the struct could add padding at its end and would follow the host's byte order.
std::vector<uint8_t> WaveBytes(const WaveFormat& w) {
  std::vector<uint8_t> out;
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Low half first: 44100 is 0xAC44 and goes out as 44 AC 00 00.
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  put16(w.formatTag);
  put16(w.channels);
  put32(w.samplesPerSec);
  put32(w.avgBytesPerSec);
  put16(w.blockAlign);
  put16(w.bitsPerSample);
  put16(w.extraSize);
  return out;
}

// Both branches give 16 bytes, the only size KeyReader::guid accepts.
std::vector<uint8_t> GuidBytes(const std::optional<Guid>& g) {
  if (!g) return std::vector<uint8_t>(16, kUnsetGuidByte);
  return {g->begin(), g->end()};
}

// Typed reads of one key; a value of another type or size reads as missing.
class KeyReader {
 public:
  explicit KeyReader(const SettingsKey& key) : key_(key) {}

  // On failure `out` is left alone, so a caller may use it only after a true result; LoadSettings
  // reuses one variable for all its numbers and depends on this.
  bool dword(const char* name, uint32_t& out) const {
    const SettingsValue* v = key_.find(name);
    if (v == nullptr || v->type != SettingsType::Dword || v->data.size() != 4) return false;
    out = LoadLe32(v->data.data());
    return true;
  }
  // The result points into the key's own storage and is good only while the SettingsFile lives
  // unchanged.
  const std::vector<uint8_t>* binary(const char* name) const {
    const SettingsValue* v = key_.find(name);
    if (v == nullptr || v->type != SettingsType::Binary) return nullptr;
    return &v->data;
  }
  // A 32-bit word stored with the binary type, as SaveSettings stores the flag words; dword()
  // would report such a value missing because of its type.
  bool word(const char* name, uint32_t& out) const {
    const auto* data = binary(name);
    if (data == nullptr || data->size() != 4) return false;
    out = LoadLe32(data->data());
    return true;
  }
  // A string that fits a buffer of `bufferBytes` with its terminating zero.
  bool string(const char* name, size_t bufferBytes, std::string& out) const {
    // The size test counts all stored bytes, including those after a first zero that the result
    // will not contain.
    const SettingsValue* v = key_.find(name);
    if (v == nullptr || v->type != SettingsType::String || v->data.size() >= bufferBytes) {
      return false;
    }
    // Registry strings end at their first zero.
    auto end = std::find(v->data.begin(), v->data.end(), uint8_t{0});
    // Data that is empty or starts with a zero gives an empty string and still succeeds; callers
    // that want text test for empty themselves.
    out.assign(v->data.begin(), end);
    return true;
  }
  // A 16-byte GUID: all zero bytes mean none.
  bool guid(const char* name, std::optional<Guid>& out) const {
    const auto* data = binary(name);
    if (data == nullptr || data->size() != 16) return false;
    // An all-zero value clears a GUID set earlier and counts as found, whereas a missing one
    // leaves the earlier GUID standing.
    if (std::all_of(data->begin(), data->end(), [](uint8_t b) { return b == 0; })) {
      out.reset();
    } else {
      Guid g;
      std::copy(data->begin(), data->end(), g.begin());
      out = g;
    }
    return true;
  }

 private:
  // Held by reference, so the SettingsFile that owns the key must outlive the reader.
  const SettingsKey& key_;
};

// Load, save and delete all take the key name from here, so they meet at the same key only while
// the description stays the same.
const char* ProgramName(const GeneralConfig& config) {
  return config.description != nullptr ? config.description->programName : "Q7";
}

}  // namespace

// programName must not be null, since it is appended to a std::string.
std::string SettingsKeyName(const char* programName) {
  return std::string("Software\\RidUzizudiz\\") + programName;
}

// Unused bits count as well: X1R5G5B5 has 15 colour bits and gives 16, X8R8G8B8 has 24 and gives
// 32. LoadSettings takes the 0 for an unknown format as a sign to keep the current depth.
int FormatBitsPerPixel(uint32_t format) {
  switch (format) {
    case 20:
      return 24;  // R8G8B8
    case 21:      // A8R8G8B8
    case 22:      // X8R8G8B8
    case 31:
      return 32;  // A2B10G10R10
    case 23:      // R5G6B5
    case 24:      // X1R5G5B5
    case 25:      // A1R5G5B5
    case 26:      // A4R4G4B4
    case 29:      // A8R3G3B2
    case 30:
      return 16;  // X4R4G4B4
    case 27:      // R3G3B2
    case 28:      // A8
    case 41:
      return 8;  // P8
    default:
      return 0;
  }
}

int StartupInit(GeneralConfig& config, DeviceSettings& device) {
  // COM and the common controls have no counterpart here.
  config.audioFlags |= kAudioStarted;
  // Must be cleared before the next call, which mixes the base word into four of the six default
  // words.
  config.baseBitmapFlags = 0;
  SetDefaultBitmapFlags(config);
  // The wave format, speaker configuration, environmental-audio GUID and developer flags are set
  // here because SetDefaultSettings does not touch them.
  device.waveFormat = kDefaultWaveFormat;
  device.speakerConfig = 4;
  device.environmentalAudioGuid.reset();
  config.developerFlags = 0;
  SetDefaultSettings(config, device);
  ClockInit(config.clock);
  return 1;
}

// Can also reset the player's choices later on: audio flags, wave format, speaker configuration
// and game state keep their values.
void SetDefaultSettings(GeneralConfig& config, DeviceSettings& device) {
  SetDefaultVideoSettings(config, device);
  SetDefaultCaptureFolder(config);
  config.videoLowerAQCFPS = 10.0;
  config.videoUpperAQCFPS = 25.0;
  config.audioModVolume = 215;
  config.audioFXVolume = 255;
  config.audioVoiceVolume = 205;
  config.audioMasterVolume = 255;
  config.audioNum3DSounds = 6;
  config.inputFlags = kDefaultInputFlags;
  device.forceFeedbackGain = 2;
  device.joystickGuid.reset();
  device.joystickDeadzone = 20;
  device.joystickSensitivity = 20;
  // Copies all 16 default words, so inputKeymapping must have room for at least that many.
  std::copy(kDefaultKeyBindings.begin(), kDefaultKeyBindings.end(), config.inputKeymapping.begin());
  device.logoPictureNum = 0;
  device.logoPictureName.clear();
  config.modName.clear();
  // When no registered name is found, the owner name already in the record stays.
  std::string owner = platform::RegisteredOwner();
  if (!owner.empty()) config.ownerName = owner;
}

int SetDefaultVideoSettings(GeneralConfig& config, DeviceSettings& device) {
  device.adapterName.clear();
  device.adapterOrdinal = -1;
  config.videoWidth = 1024;
  config.videoHeight = 768;
  config.depth = 32;
  // LoadSettings treats a stored mode of 0 as no mode, so settings saved with these defaults load
  // with the video part incomplete.
  device.videoMode = 0;
  config.videoFlags = kDefaultVideoFlags;
  config.videoD3DFlags = kDefaultVideoD3DFlags;
  config.videoD3DFlags2 = kDefaultVideoD3DFlags2;
  return 1;
}

// A missing description and a null folder both end as an empty string, because a std::string
// cannot be assigned from a null pointer.
void SetDefaultCaptureFolder(GeneralConfig& config) {
  const char* folder = config.description != nullptr ? config.description->captureFolder : nullptr;
  config.captureFolder = folder != nullptr ? folder : "";
}

// The second and fourth words ignore the base word. With a base of 0 the fifth is 0x81006C, or
// 0x81002C when double-buffered; a base word that itself has 0x40 keeps that bit in both cases.
void SetDefaultBitmapFlags(GeneralConfig& config, bool screenDoubleBuffered) {
  const uint32_t b = config.baseBitmapFlags;
  config.defaultBitmapFlags = {b | 0x80002C,
                               0x800000,
                               b | 0x800834,
                               0x800830,
                               b | 0x81002C | (screenDoubleBuffered ? 0u : 0x40u),
                               b | 0x810024};
}

// A result of 0 does not mean that nothing changed: it is also returned after values were loaded,
// when the video set was incomplete.
int LoadSettings(GeneralConfig& config, DeviceSettings& device) {
  SettingsFile file;
  SettingsParseError error;
  SettingsReadStatus status = ReadSettingsFile(file, error);
  if (status == SettingsReadStatus::Refused) {
    std::string where = error.line > 0 ? " (line " + std::to_string(error.line) + ")" : "";
    SettingsWarning("settings file " + SettingsFilePath() + " ignored: " + error.reason + where +
                    "; using the defaults");
    return 0;
  }
  // `skipped` includes the line being reported, so three unreadable lines name the first and add
  // "(and 2 more lines)".
  if (error.skipped > 0) {
    std::string more =
        error.skipped > 1 ? " (and " + std::to_string(error.skipped - 1) + " more lines)" : "";
    SettingsWarning("settings file " + SettingsFilePath() + " line " + std::to_string(error.line) +
                    ": " + error.reason + more + "; left out, the other values are used");
  }
  // A missing file arrives here with no keys and returns 0 without a warning, as on a first run.
  const SettingsKey* key = file.find(SettingsKeyName(ProgramName(config)));
  if (key == nullptr) return 0;
  KeyReader r(*key);

  std::string text;
  if (r.string("CaptureFolder", kLongStringBytes, text) && !text.empty()) {
    config.captureFolder = text;
  }

  // Each video value found is stored at once, even if a later one turns out to be missing; this
  // flag decides only the adapter name and the result.
  bool videoComplete = true;
  uint32_t v = 0;
  if (r.string("VideoAdapterName", kLongStringBytes, text) && !text.empty()) {
    device.adapterName = text;
  } else {
    videoComplete = false;
  }
  // The cast brings back negative numbers: the default ordinal -1 is stored as ffffffff and
  // returns as -1.
  if (r.dword("VideoAdapterOrdinal", v))
    device.adapterOrdinal = static_cast<int32_t>(v);
  else
    videoComplete = false;
  if (r.dword("VideoWidth", v))
    config.videoWidth = static_cast<int16_t>(v);
  else
    videoComplete = false;
  if (r.dword("VideoHeight", v))
    config.videoHeight = static_cast<int16_t>(v);
  else
    videoComplete = false;
  if (r.dword("VideoMode", v) && v != 0) {
    device.videoMode = v;
    // The depth has no value of its own in the file and follows from the mode: 22 gives 32 bits,
    // 23 gives 16. An unknown mode is kept, but the depth then stays as it was.
    if (int bits = FormatBitsPerPixel(v); bits != 0) config.depth = static_cast<int16_t>(bits);
  } else {
    videoComplete = false;
  }
  if (r.word("VideoFlags", v))
    config.videoFlags = v;
  else
    videoComplete = false;
  if (r.word("VideoD3DFlags", v))
    config.videoD3DFlags = v;
  else
    videoComplete = false;
  if (r.word("VideoD3DFlags2", v))
    config.videoD3DFlags2 = v;
  else
    videoComplete = false;
  // The size, mode and flags read so far stay in force; just the name is dropped, which leaves the
  // choice of adapter to the display.
  if (!videoComplete) device.adapterName.clear();

  // Everything else is read even when the video values were incomplete:
  // a save made before an adapter was chosen must not lose the bindings,
  // volumes, mod and game state.
  if (r.word("InputFlags", v)) config.inputFlags = v;
  r.guid("InputJoyGUID", device.joystickGuid);
  if (r.dword("InputFFGain", v)) device.forceFeedbackGain = static_cast<int32_t>(v);
  if (r.dword("InputJoyDeadzone", v)) device.joystickDeadzone = static_cast<int32_t>(v);
  if (r.dword("InputJoySensitivity", v)) device.joystickSensitivity = static_cast<int32_t>(v);
  if (const auto* keys = r.binary("InputKeymapping")) {
    // Takes the smaller of the stored and the known number of bindings: 40 bytes replace the first
    // 10 words and the others keep their values. One to three bytes left over at the end are
    // ignored.
    size_t words = std::min<size_t>(keys->size() / 4, kKeyBindingCount);
    for (size_t i = 0; i < words; ++i) config.inputKeymapping[i] = LoadLe32(keys->data() + 4 * i);
  }
  if (r.dword("LogoPictureNum", v)) device.logoPictureNum = static_cast<int32_t>(v);
  if (r.string("LogoPictureName", kShortStringBytes, text) && !text.empty()) {
    device.logoPictureName = text;
  }
  // An empty name is accepted here, unlike the other strings, so that a saved choice of no mod
  // replaces a name already in the record.
  if (r.string("ModName", kShortStringBytes, text)) config.modName = text;
  if (r.word("AudioFlags", v)) config.audioFlags = v;
  // A block of any other size is ignored as a whole, so the format is never a mix of old and new
  // fields.
  if (const auto* wave = r.binary("AudioWaveFormat");
      wave != nullptr && wave->size() == kWaveFormatBytes) {
    const uint8_t* p = wave->data();
    // The offsets follow the order in which WaveBytes writes the fields.
    device.waveFormat = {LoadLe16(p),      LoadLe16(p + 2),  LoadLe32(p + 4), LoadLe32(p + 8),
                         LoadLe16(p + 12), LoadLe16(p + 14), LoadLe16(p + 16)};
  }
  if (r.dword("AudioSpeakerConfig", v)) device.speakerConfig = v;
  r.guid("AudioA3DGUID", device.environmentalAudioGuid);
  if (r.dword("AudioModVolume", v)) config.audioModVolume = static_cast<int32_t>(v);
  if (r.dword("AudioFXVolume", v)) config.audioFXVolume = static_cast<int32_t>(v);
  if (r.dword("AudioVoiceVolume", v)) config.audioVoiceVolume = static_cast<int32_t>(v);
  if (r.dword("AudioMasterVolume", v)) config.audioMasterVolume = static_cast<int32_t>(v);
  if (r.dword("AudioNum3DSounds", v)) config.audioNum3DSounds = static_cast<int32_t>(v);
  if (r.dword("VideoLowerAQCFPS", v)) config.videoLowerAQCFPS = static_cast<double>(v);
  if (r.dword("VideoUpperAQCFPS", v)) config.videoUpperAQCFPS = static_cast<double>(v);
  // Unlike the other values, a missing game state becomes 0 instead of keeping the current one.
  // This happens only when the key exists, because without it the function has already returned.
  config.gameState = r.dword("GameState", v) ? static_cast<int32_t>(v) : 0;
  return videoComplete ? 1 : 0;
}

namespace {

// The frame-rate band is stored as a whole number; out-of-range values
// (negative, NaN, huge) are stored as 0 rather than left undefined.
uint32_t TruncateFps(double fps) {
  // The first test is written as a negation because every comparison with NaN is false, so `fps <
  // 0.0` would let NaN through. The limit is 2^32; below it the fraction is dropped, so 25.9 is
  // stored as 25.
  if (!(fps >= 0.0) || fps >= 4294967296.0) return 0;
  return static_cast<uint32_t>(fps);
}

}  // namespace

int SaveSettings(const GeneralConfig& config, const DeviceSettings& device) {
  SettingsFile file;
  SettingsParseError error;
  // A refused file is replaced (kept aside as ".bad" by the writer); the
  // keys of a file read in part are kept.
  ReadSettingsFile(file, error);
  // The helpers below write through this reference into `file`. Values the key already holds under
  // other names stay and are written back with the rest.
  SettingsKey& key = file.create(SettingsKeyName(ProgramName(config)));
  auto dword = [&](const char* name, uint32_t v) { key.set(name, SettingsType::Dword, Dword(v)); };
  auto binary = [&](const char* name, std::vector<uint8_t> data) {
    key.set(name, SettingsType::Binary, std::move(data));
  };
  auto string = [&](const char* name, const std::string& s) {
    key.set(name, SettingsType::String, Bytes(s));
  };

  if (!config.captureFolder.empty()) string("CaptureFolder", config.captureFolder);
  if (!device.adapterName.empty()) string("VideoAdapterName", device.adapterName);
  dword("VideoAdapterOrdinal", static_cast<uint32_t>(device.adapterOrdinal));
  // Sign-extended to 32 bits, so that a negative size narrows back to the same number in
  // LoadSettings.
  dword("VideoWidth", static_cast<uint32_t>(static_cast<int32_t>(config.videoWidth)));
  dword("VideoHeight", static_cast<uint32_t>(static_cast<int32_t>(config.videoHeight)));
  dword("VideoMode", device.videoMode);
  binary("VideoFlags", Dword(config.videoFlags));
  binary("VideoD3DFlags", Dword(config.videoD3DFlags));
  binary("VideoD3DFlags2", Dword(config.videoD3DFlags2));
  binary("InputFlags", Dword(config.inputFlags));
  binary("InputJoyGUID", GuidBytes(device.joystickGuid));
  dword("InputFFGain", static_cast<uint32_t>(device.forceFeedbackGain));
  dword("InputJoyDeadzone", static_cast<uint32_t>(device.joystickDeadzone));
  dword("InputJoySensitivity", static_cast<uint32_t>(device.joystickSensitivity));
  // Joins the bindings into one block of four bytes each, the unit by which LoadSettings counts
  // them.
  std::vector<uint8_t> keys;
  for (uint32_t w : config.inputKeymapping) {
    auto b = Dword(w);
    keys.insert(keys.end(), b.begin(), b.end());
  }
  binary("InputKeymapping", std::move(keys));
  dword("LogoPictureNum", static_cast<uint32_t>(device.logoPictureNum));
  if (!device.logoPictureName.empty()) string("LogoPictureName", device.logoPictureName);
  string("ModName", config.modName);
  binary("AudioFlags", Dword(config.audioFlags));
  binary("AudioWaveFormat", WaveBytes(device.waveFormat));
  dword("AudioSpeakerConfig", device.speakerConfig);
  dword("AudioModVolume", static_cast<uint32_t>(config.audioModVolume));
  dword("AudioFXVolume", static_cast<uint32_t>(config.audioFXVolume));
  dword("AudioVoiceVolume", static_cast<uint32_t>(config.audioVoiceVolume));
  dword("AudioMasterVolume", static_cast<uint32_t>(config.audioMasterVolume));
  binary("AudioA3DGUID", GuidBytes(device.environmentalAudioGuid));
  dword("AudioNum3DSounds", static_cast<uint32_t>(config.audioNum3DSounds));
  dword("VideoLowerAQCFPS", TruncateFps(config.videoLowerAQCFPS));
  dword("VideoUpperAQCFPS", TruncateFps(config.videoUpperAQCFPS));
  dword("GameState", static_cast<uint32_t>(config.gameState));
  return WriteSettingsFile(file) ? 1 : 0;
}

void DeleteSettingsKey(const GeneralConfig& config) {
  SettingsFile file;
  SettingsParseError error;
  SettingsReadStatus status = ReadSettingsFile(file, error);
  // Without a file there is nothing to delete, and writing would create one.
  if (status == SettingsReadStatus::Missing) return;
  // A refused file is rewritten empty (kept aside as ".bad" by the writer):
  // our key must not survive in it.
  if (file.remove(SettingsKeyName(ProgramName(config))) || status == SettingsReadStatus::Refused) {
    // A readable file that lacks the key is not rewritten.
    WriteSettingsFile(file);
  }
}

// Exit codes other than these two leave the settings file untouched.
void ShutdownSettings(GeneralConfig& config, DeviceSettings& device, int exitCode) {
  if (exitCode == kExitNormal && (config.developerFlags & kDevNoSaveAtExit) == 0) {
    SaveSettings(config, device);
  }
  if (exitCode == kExitDeleteSettings) DeleteSettingsKey(config);
  // Must follow the save, which would otherwise store the joystick GUID as not set.
  device.joystickGuid.reset();
}

std::optional<std::vector<uint8_t>> ReadRegistryValue(const std::string& keyName,
                                                      const std::string& valueName) {
  SettingsFile file;
  SettingsParseError error;
  // A refused file gives the same empty result as a missing one; a file with some skipped lines
  // still answers for the values that were read.
  if (ReadSettingsFile(file, error) != SettingsReadStatus::Ok) return std::nullopt;
  const SettingsKey* key = file.find(keyName);
  if (key == nullptr) return std::nullopt;
  const SettingsValue* value = key->find(valueName);
  if (value == nullptr) return std::nullopt;
  // Returns a copy, since `file` ends with this call. The value's type is not reported, so the
  // caller must know how to read the bytes.
  return value->data;
}

}  // namespace foundation
