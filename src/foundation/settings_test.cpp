/*
 * Checks that settings survive the trip from the config and device structs to the text file and
 * back, and that the file code copes with missing, damaged and unwritable files. The fixture gives
 * each of its tests a new folder, reached through an environment variable, and collects warnings
 * in a shared list. A typical test changes the two structs, saves them, then loads into a second
 * pair fresh from start-up, so a value that differs from its default can only have come from the
 * file. Other tests write the file by hand, or build a SettingsFile, to store what a normal save
 * would not. The last groups need no folder: they call the text parser, the formatter and the
 * pixel format lookup directly.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/settings_store.h"

namespace foundation {
namespace {

// The warning sink is a bare function pointer and cannot carry a fixture object, so the messages
// go to a list at namespace scope. It outlives each test, which is why SetUp empties it.
std::vector<std::string> warnings_;
void CollectWarning(const std::string& message) { warnings_.push_back(message); }

// Every test gets its own settings folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/q7-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Must come before the first load or save, because the settings path is derived from this
    // variable. It stays set after the test; the next SetUp overwrites it.
    setenv("Q7_CONFIG_DIR", dir_.c_str(), 1);
    warnings_.clear();
    SetSettingsWarningSink(CollectWarning);
    Fresh(config_, device_);
  }
  void TearDown() override {
    SetSettingsWarningSink(nullptr);
    // Takes along whatever a test left in the folder: the settings file, a ".bad" copy, nested
    // folders or a directory put in the way of the temporary file.
    std::filesystem::remove_all(dir_);
  }

  // Brings a pair of structs to the state right after start-up. Description and audioFlags stand
  // for what the configuration supplies, so they are set after the reset, which would wipe them,
  // and before StartupInit, which adds to the flags: 3 becomes 0x103. Tests also call it on a
  // second pair, to load into structs that hold nothing from the saved ones.
  static void Fresh(GeneralConfig& config, DeviceSettings& device) {
    config = GeneralConfig{};
    device = DeviceSettings{};
    config.description = &kGameDescription;
    config.audioFlags = 3;
    StartupInit(config, device);
  }

  std::string path() const { return dir_ + "/settings.ini"; }
  // Has to match the temporary name used by WriteSettingsFile, process id included.
  // AFailedSaveKeepsTheLastGoodFile depends on it: a directory under another name would not stop
  // the save.
  std::string temp() const { return path() + ".tmp." + std::to_string(getpid()); }
  // Binary mode keeps the bytes as given, CR and LF included. The stream is a temporary that
  // closes at the end of the statement, so the file is complete when the function returns.
  void writeFile(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string readFile() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Gives the raw bytes of one stored value. A missing value yields the single byte 0xEE, which
  // keeps it apart from a value that is present but empty, as ModName can be.
  std::vector<uint8_t> stored(const char* name) const {
    auto v = ReadRegistryValue("Software\\RidUzizudiz\\Q7", name);
    return v.value_or(std::vector<uint8_t>{0xEE});
  }

  std::string dir_;
  GeneralConfig config_;
  DeviceSettings device_;
};

TEST_F(SettingsTest, DefaultsOfAFreshStart) {
  EXPECT_EQ(config_.videoFlags, 0x100u);
  EXPECT_EQ(config_.videoD3DFlags, 0x4293AD5Eu);
  EXPECT_EQ(config_.videoD3DFlags2, 1u);
  EXPECT_EQ(config_.inputFlags, 0x70200107u);
  EXPECT_EQ(config_.audioFlags, 0x103u) << "3 from the configuration, 0x100 from start-up";
  EXPECT_EQ(config_.videoWidth, 1024);
  EXPECT_EQ(config_.videoHeight, 768);
  EXPECT_EQ(config_.depth, 32);
  EXPECT_EQ(device_.adapterOrdinal, -1);
  EXPECT_TRUE(device_.adapterName.empty());
  EXPECT_EQ(device_.videoMode, 0u);
  EXPECT_EQ(config_.captureFolder, "loadscr");
  EXPECT_EQ(config_.videoLowerAQCFPS, 10.0);
  EXPECT_EQ(config_.videoUpperAQCFPS, 25.0);
  EXPECT_EQ(config_.audioModVolume, 215);
  EXPECT_EQ(config_.audioFXVolume, 255);
  EXPECT_EQ(config_.audioVoiceVolume, 205);
  EXPECT_EQ(config_.audioMasterVolume, 255);
  EXPECT_EQ(config_.audioNum3DSounds, 6);
  EXPECT_EQ(device_.forceFeedbackGain, 2);
  EXPECT_EQ(device_.joystickDeadzone, 20);
  EXPECT_EQ(device_.joystickSensitivity, 20);
  EXPECT_FALSE(device_.joystickGuid.has_value());
  EXPECT_FALSE(device_.environmentalAudioGuid.has_value());
  EXPECT_EQ(device_.speakerConfig, 4u);
  const WaveFormat& w = device_.waveFormat;
  EXPECT_EQ(w.formatTag, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.samplesPerSec, 44100u);
  // The wave format fields have to agree: 2 channels of 16 bits make a block of 4 bytes, and 44100
  // blocks a second make 176400 bytes.
  EXPECT_EQ(w.avgBytesPerSec, 176400u);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.bitsPerSample, 16);
  EXPECT_EQ(w.extraSize, 0);
  // Sixteen words are listed; the language fills the other fourteen with zero, so the loop also
  // checks that the rest of the bindings start out unset.
  const uint32_t bindings[30] = {0x20021,  0x40,     0x400,     0x180000, 0x8800, 0x1000,
                                 0x40082,  0x4000,   0x200,     0x100,    0x2010, 0,
                                 0x400000, 0x800000, 0x2000000, 0x1000000};
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(config_.inputKeymapping[i], bindings[i]) << "binding " << i;
  EXPECT_EQ(device_.logoPictureNum, 0);
  EXPECT_TRUE(device_.logoPictureName.empty());
  EXPECT_TRUE(config_.modName.empty());
  EXPECT_EQ(config_.developerFlags, 0u);
  const uint32_t bitmaps[6] = {0x80002C, 0x800000, 0x800834, 0x800830, 0x81006C, 0x810024};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(config_.defaultBitmapFlags[i], bitmaps[i]) << "word " << i;
}

TEST_F(SettingsTest, BitmapFlagWordsFollowTheBaseWordAndTheScreen) {
  config_.baseBitmapFlags = 0x100000;
  SetDefaultBitmapFlags(config_, /*screenDoubleBuffered=*/true);
  // Set against the start-up words, the base bit 0x100000 shows up in words 0, 2, 4 and 5 but not
  // in 1 and 3. Word 4 also lacks 0x40: 0x81006C becomes 0x91002C.
  const uint32_t expected[6] = {0x90002C, 0x800000, 0x900834, 0x800830, 0x91002C, 0x910024};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(config_.defaultBitmapFlags[i], expected[i]) << "word " << i;
}

TEST_F(SettingsTest, NoFileLoadsNothingAndKeepsTheDefaults) {
  EXPECT_EQ(LoadSettings(config_, device_), 0);
  EXPECT_EQ(config_.videoFlags, 0x100u);
  EXPECT_TRUE(warnings_.empty()) << "a missing file is a fresh installation, not an error";
}

// Every value with a non-default setting goes out and comes back exactly.
TEST_F(SettingsTest, EverySettingRoundTrips) {
  // The backslash here and the quotes in the adapter name below have to be escaped in the text
  // form, so this pair tests the escaping along with the values.
  config_.captureFolder = "shots\\mine";
  device_.adapterName = "Soft \"GL\" adapter\\1";
  device_.adapterOrdinal = 2;
  config_.videoWidth = 800;
  config_.videoHeight = 600;
  device_.videoMode = 23;  // a 16-bit format
  config_.videoFlags = 0x8000120;
  config_.videoD3DFlags = 0x12345678;
  config_.videoD3DFlags2 = 0x9;
  config_.inputFlags = 0x1234;
  device_.joystickGuid = Guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  device_.forceFeedbackGain = 7;
  device_.joystickDeadzone = 33;
  device_.joystickSensitivity = 44;
  // Each word gets its own top byte, from 0x000000AB for word 0 to 0x1D0000AB for word 29, so
  // swapped or shifted words would not compare equal.
  for (int i = 0; i < 30; ++i) config_.inputKeymapping[i] = 0x01000000u * i + 0xAB;
  device_.logoPictureNum = 3;
  device_.logoPictureName = "logo\\own.jpg";
  config_.modName = "BigMod";
  config_.audioFlags = 0x301;
  // One channel of 16 bits: blocks of 2 bytes, and 22050 of them a second give 44100 bytes.
  device_.waveFormat = {1, 1, 22050, 44100, 2, 16, 0};
  device_.speakerConfig = 5;
  config_.audioModVolume = 1;
  config_.audioFXVolume = 2;
  config_.audioVoiceVolume = 3;
  config_.audioMasterVolume = 4;
  // Mostly zero, but not entirely. Only sixteen zero bytes mean that no GUID is set, so this one
  // has to come back as a value.
  device_.environmentalAudioGuid = Guid{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  config_.audioNum3DSounds = 12;
  config_.videoLowerAQCFPS = 15.0;
  config_.videoUpperAQCFPS = 40.0;
  // A negative number goes through the unsigned 32-bit word form and has to keep its sign on the
  // way back.
  config_.gameState = -5;
  ASSERT_EQ(SaveSettings(config_, device_), 1);

  GeneralConfig config;
  DeviceSettings device;
  Fresh(config, device);
  ASSERT_EQ(LoadSettings(config, device), 1) << "every video value was saved";
  EXPECT_EQ(config.captureFolder, config_.captureFolder);
  EXPECT_EQ(device.adapterName, device_.adapterName);
  EXPECT_EQ(device.adapterOrdinal, 2);
  EXPECT_EQ(config.videoWidth, 800);
  EXPECT_EQ(config.videoHeight, 600);
  EXPECT_EQ(device.videoMode, 23u);
  // The saved struct still had its depth of 32, so 16 can only be derived from mode 23 during the
  // load.
  EXPECT_EQ(config.depth, 16) << "the depth follows the mode's format";
  EXPECT_EQ(config.videoFlags, 0x8000120u);
  EXPECT_EQ(config.videoD3DFlags, 0x12345678u);
  EXPECT_EQ(config.videoD3DFlags2, 9u);
  EXPECT_EQ(config.inputFlags, 0x1234u);
  EXPECT_EQ(device.joystickGuid, device_.joystickGuid);
  EXPECT_EQ(device.forceFeedbackGain, 7);
  EXPECT_EQ(device.joystickDeadzone, 33);
  EXPECT_EQ(device.joystickSensitivity, 44);
  EXPECT_EQ(config.inputKeymapping, config_.inputKeymapping);
  EXPECT_EQ(device.logoPictureNum, 3);
  EXPECT_EQ(device.logoPictureName, "logo\\own.jpg");
  EXPECT_EQ(config.modName, "BigMod");
  EXPECT_EQ(config.audioFlags, 0x301u);
  EXPECT_EQ(device.waveFormat.samplesPerSec, 22050u);
  EXPECT_EQ(device.waveFormat.channels, 1);
  EXPECT_EQ(device.waveFormat.blockAlign, 2);
  EXPECT_EQ(device.speakerConfig, 5u);
  EXPECT_EQ(config.audioModVolume, 1);
  EXPECT_EQ(config.audioFXVolume, 2);
  EXPECT_EQ(config.audioVoiceVolume, 3);
  EXPECT_EQ(config.audioMasterVolume, 4);
  EXPECT_EQ(device.environmentalAudioGuid, device_.environmentalAudioGuid);
  EXPECT_EQ(config.audioNum3DSounds, 12);
  EXPECT_EQ(config.videoLowerAQCFPS, 15.0);
  EXPECT_EQ(config.videoUpperAQCFPS, 40.0);
  EXPECT_EQ(config.gameState, -5);
}

// The names, order, types and byte payloads of the stored values.
TEST_F(SettingsTest, DefaultValuesAreStoredWithTheirExactTypesAndBytes) {
  // Empty adapter and logo names are not written. Both get a letter here so that the store holds
  // the full list of rows compared below.
  device_.adapterName = "A";
  device_.logoPictureName = "L";
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  SettingsFile file;
  SettingsParseError error;
  ASSERT_EQ(ReadSettingsFile(file, error), SettingsReadStatus::Ok) << error.reason;
  const SettingsKey* key = file.find("Software\\RidUzizudiz\\Q7");
  ASSERT_NE(key, nullptr);

  using T = SettingsType;
  struct Row {
    const char* name;
    SettingsType type;
    std::vector<uint8_t> bytes;
  };
  // Thirty words of four bytes each, lowest byte first: the first binding, 0x20021, becomes 21 00
  // 02 00. Words beyond the default bindings stay zero.
  std::vector<uint8_t> keymap(120, 0);
  for (size_t i = 0; i < kDefaultKeyBindings.size(); ++i) {
    for (int b = 0; b < 4; ++b)
      keymap[4 * i + b] = static_cast<uint8_t>(kDefaultKeyBindings[i] >> (8 * b));
  }
  // A GUID that is not set is written as sixteen bytes of 0x2A, not as zeros.
  // UnsetGuidsComeBackAsGuidsAndOnlyZeroBytesMeanNone shows what a load makes of them.
  const std::vector<uint8_t> unsetGuid(16, 0x2A);
  // The row order is the order of writing. The flag words are stored as binary data although they
  // are four bytes long, while sizes and volumes are 32-bit words; a reader that asks for the
  // other type finds nothing. In the wave format 44100 is 0xAC44, stored as 44 AC 00 00, and
  // 176400 is 0x2B110, stored as 10 B1 02 00, which makes 18 bytes in all.
  const Row rows[] = {
      {"CaptureFolder", T::String, {'l', 'o', 'a', 'd', 's', 'c', 'r'}},
      {"VideoAdapterName", T::String, {'A'}},
      {"VideoAdapterOrdinal", T::Dword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"VideoWidth", T::Dword, {0x00, 0x04, 0, 0}},
      {"VideoHeight", T::Dword, {0x00, 0x03, 0, 0}},
      {"VideoMode", T::Dword, {0, 0, 0, 0}},
      {"VideoFlags", T::Binary, {0x00, 0x01, 0, 0}},
      {"VideoD3DFlags", T::Binary, {0x5E, 0xAD, 0x93, 0x42}},
      {"VideoD3DFlags2", T::Binary, {1, 0, 0, 0}},
      {"InputFlags", T::Binary, {0x07, 0x01, 0x20, 0x70}},
      {"InputJoyGUID", T::Binary, unsetGuid},
      {"InputFFGain", T::Dword, {2, 0, 0, 0}},
      {"InputJoyDeadzone", T::Dword, {20, 0, 0, 0}},
      {"InputJoySensitivity", T::Dword, {20, 0, 0, 0}},
      {"InputKeymapping", T::Binary, keymap},
      {"LogoPictureNum", T::Dword, {0, 0, 0, 0}},
      {"LogoPictureName", T::String, {'L'}},
      {"ModName", T::String, {}},
      {"AudioFlags", T::Binary, {0x03, 0x01, 0, 0}},
      {"AudioWaveFormat",
       T::Binary,
       {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 0, 0}},
      {"AudioSpeakerConfig", T::Dword, {4, 0, 0, 0}},
      {"AudioModVolume", T::Dword, {215, 0, 0, 0}},
      {"AudioFXVolume", T::Dword, {255, 0, 0, 0}},
      {"AudioVoiceVolume", T::Dword, {205, 0, 0, 0}},
      {"AudioMasterVolume", T::Dword, {255, 0, 0, 0}},
      {"AudioA3DGUID", T::Binary, unsetGuid},
      {"AudioNum3DSounds", T::Dword, {6, 0, 0, 0}},
      {"VideoLowerAQCFPS", T::Dword, {10, 0, 0, 0}},
      {"VideoUpperAQCFPS", T::Dword, {25, 0, 0, 0}},
      {"GameState", T::Dword, {0, 0, 0, 0}},
  };
  // Stops the test when the counts differ, since the loop below uses the row number as an index
  // into the stored values.
  ASSERT_EQ(key->values.size(), std::size(rows)) << "thirty values";
  for (size_t i = 0; i < std::size(rows); ++i) {
    const SettingsValue& v = key->values[i];
    EXPECT_EQ(v.name, rows[i].name) << "value " << i << " out of order";
    EXPECT_EQ(v.type, rows[i].type) << rows[i].name;
    EXPECT_EQ(v.data, rows[i].bytes) << rows[i].name;
  }
}

TEST_F(SettingsTest, UnsetStringsAreSkippedButTheModNameIsAlwaysWritten) {
  config_.captureFolder.clear();
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  EXPECT_EQ(stored("CaptureFolder"), std::vector<uint8_t>{0xEE}) << "not written";
  EXPECT_EQ(stored("VideoAdapterName"), std::vector<uint8_t>{0xEE}) << "not written";
  EXPECT_EQ(stored("LogoPictureName"), std::vector<uint8_t>{0xEE}) << "not written";
  EXPECT_EQ(stored("ModName"), std::vector<uint8_t>{}) << "written as the empty string";
}

// This is why the empty mod name is written at all: a value that is absent leaves the field as it
// was, so without the empty string "Leftover" would survive the load.
TEST_F(SettingsTest, AnEmptyModNameLoadsAsNoMod) {
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  config_.modName = "Leftover";
  LoadSettings(config_, device_);
  EXPECT_TRUE(config_.modName.empty());
}

// Only whole words are taken, and no more than the thirty there are: 64 bytes replace 16 words,
// 200 bytes hold 50 but replace 30, 6 bytes replace one and the two odd bytes are dropped, and 0
// bytes change nothing.
TEST_F(SettingsTest, KeyMappingsOfAnySizeReplaceOnlyTheWordsTheyHold) {
  struct Case {
    size_t bytes;
    int replaced;
  } cases[] = {{64, 16}, {200, 30}, {6, 1}, {0, 0}};
  for (const Case& c : cases) {
    SettingsFile file;
    // The reference points into the file's vector of keys, so set its values before creating
    // another key, which may move the vector's contents.
    SettingsKey& key = file.create("Software\\RidUzizudiz\\Q7");
    key.set("InputKeymapping", SettingsType::Binary, std::vector<uint8_t>(c.bytes, 0x11));
    ASSERT_TRUE(WriteSettingsFile(file));
    // Refilled for each case, so that a 7 marks a word the load did not touch and no result
    // carries over from the case before.
    for (auto& w : config_.inputKeymapping) w = 7;
    LoadSettings(config_, device_);
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(config_.inputKeymapping[i], i < c.replaced ? 0x11111111u : 7u)
          << c.bytes << " bytes, word " << i;
    }
  }
}

// The fraction is cut off, not rounded: 10.9 is stored as 10 and loads as 10.0. Converting a
// negative floating-point number to an unsigned type is undefined in C++, so the lower limit has
// to be applied before the conversion.
TEST_F(SettingsTest, FrameRateBandIsStoredAsWholeNumbers) {
  config_.videoLowerAQCFPS = 10.9;
  config_.videoUpperAQCFPS = -3.0;
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  EXPECT_EQ(stored("VideoLowerAQCFPS"), (std::vector<uint8_t>{10, 0, 0, 0}));
  EXPECT_EQ(stored("VideoUpperAQCFPS"), (std::vector<uint8_t>{0, 0, 0, 0}))
      << "a negative band is stored as 0, not as an undefined conversion";
  LoadSettings(config_, device_);
  EXPECT_EQ(config_.videoLowerAQCFPS, 10.0);
}

// Saving and loading is not neutral for a GUID that is not set: it goes out as the 0x2A filler and
// comes back as a GUID made of that filler. Code that tests has_value() after a load has to allow
// for this.
TEST_F(SettingsTest, UnsetGuidsComeBackAsGuidsAndOnlyZeroBytesMeanNone) {
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  LoadSettings(config_, device_);
  ASSERT_TRUE(device_.joystickGuid.has_value()) << "16 bytes of 0x2A load as a GUID";
  Guid unset;
  unset.fill(0x2A);
  EXPECT_EQ(*device_.joystickGuid, unset);

  SettingsFile file;
  file.create("Software\\RidUzizudiz\\Q7")
      .set("InputJoyGUID", SettingsType::Binary, std::vector<uint8_t>(16, 0));
  ASSERT_TRUE(WriteSettingsFile(file));
  LoadSettings(config_, device_);
  EXPECT_FALSE(device_.joystickGuid.has_value());
}

TEST_F(SettingsTest, MissingVideoValuesClearTheAdapterButKeepEverythingElse) {
  // Saved before an adapter was chosen: no VideoAdapterName in the store.
  config_.modName = "KeptMod";
  config_.gameState = 77;
  config_.audioModVolume = 99;
  config_.inputKeymapping[20] = 0xBEEF;
  // A mode that is not zero leaves the adapter name as the one missing video value, so the result
  // of 0 and the cleared name below follow from that alone.
  device_.videoMode = 22;
  ASSERT_EQ(SaveSettings(config_, device_), 1);

  GeneralConfig config;
  DeviceSettings device;
  Fresh(config, device);
  device.adapterName = "chosen earlier";
  EXPECT_EQ(LoadSettings(config, device), 0) << "the video values are incomplete";
  EXPECT_TRUE(device.adapterName.empty());
  EXPECT_EQ(config.modName, "KeptMod");
  EXPECT_EQ(config.gameState, 77);
  EXPECT_EQ(config.audioModVolume, 99);
  EXPECT_EQ(config.inputKeymapping[20], 0xBEEFu);
}

TEST_F(SettingsTest, AVideoModeOfZeroCountsAsMissing) {
  device_.adapterName = "A";
  device_.videoMode = 0;
  // Neither the default of 32 nor a depth the load would set by itself, so an unwanted change
  // would show.
  config_.depth = 24;
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  EXPECT_EQ(LoadSettings(config_, device_), 0);
  EXPECT_EQ(config_.depth, 24) << "no format, no depth change";
}

// Each value is present but wrong in one way: another type, too few bytes (3 for a flag word, 17
// for the 18-byte wave format) or too long. The width bytes would read as 800 if the type were
// ignored. The file itself is well formed, so the checks take place when a value is read, not when
// the text is parsed.
TEST_F(SettingsTest, ValuesOfAnotherTypeOrSizeReadAsMissing) {
  SettingsFile file;
  SettingsKey& key = file.create("Software\\RidUzizudiz\\Q7");
  key.set("VideoWidth", SettingsType::Binary, {0x20, 0x03, 0, 0});  // binary, not a word
  key.set("VideoFlags", SettingsType::Binary, {1, 2, 3});           // too short
  key.set("AudioWaveFormat", SettingsType::Binary, std::vector<uint8_t>(17, 1));
  key.set("ModName", SettingsType::String, std::vector<uint8_t>(99, 'm'));  // no room for the zero
  key.set("CaptureFolder", SettingsType::Dword, {1, 0, 0, 0});
  ASSERT_TRUE(WriteSettingsFile(file));
  config_.modName = "Before";
  EXPECT_EQ(LoadSettings(config_, device_), 0);
  EXPECT_EQ(config_.videoWidth, 1024);
  EXPECT_EQ(config_.videoFlags, 0x100u);
  EXPECT_EQ(device_.waveFormat.samplesPerSec, 44100u);
  EXPECT_EQ(config_.modName, "Before");
  EXPECT_EQ(config_.captureFolder, "loadscr");
}

TEST_F(SettingsTest, ExitCodesSaveDeleteOrLeaveTheSettings) {
  struct Case {
    const char* what;
    int code;
    bool benchmark;
    bool savedBefore;
    bool keyAfter;
  } cases[] = {
      {"normal exit saves", 0, false, false, true},
      {"benchmark exit saves nothing", 0, true, false, false},
      {"code 35 deletes", 35, false, true, false},
      {"code 35 deletes in a benchmark run too", 35, true, true, false},
      {"other codes leave the store alone", 5, false, true, true},
  };
  for (const Case& c : cases) {
    // Each case starts without a file; on the first pass there is none, which remove accepts
    // without an error.
    std::filesystem::remove(path());
    SettingsFile other;
    // A key that belongs to something else. Saving must add to the file and deleting must take out
    // only its own key, so this one has to be there after each case.
    other.create("Software\\Other").set("X", SettingsType::Dword, {1, 0, 0, 0});
    ASSERT_TRUE(WriteSettingsFile(other));
    if (c.savedBefore) {
      ASSERT_EQ(SaveSettings(config_, device_), 1);
    }
    config_.developerFlags = c.benchmark ? kDevNoSaveAtExit | kDevBenchmark : 0;
    // Set again for each case because the shutdown clears it. The optional holds a value here,
    // even though that value is all zero bytes.
    device_.joystickGuid = Guid{};
    ShutdownSettings(config_, device_, c.code);
    SettingsFile file;
    SettingsParseError error;
    ASSERT_EQ(ReadSettingsFile(file, error), SettingsReadStatus::Ok) << c.what;
    EXPECT_EQ(file.find("Software\\RidUzizudiz\\Q7") != nullptr, c.keyAfter) << c.what;
    EXPECT_NE(file.find("Software\\Other"), nullptr) << c.what << ": other keys are kept";
    EXPECT_FALSE(device_.joystickGuid.has_value()) << c.what << ": the GUID copy is dropped";
  }
}

TEST_F(SettingsTest, BrokenFilesGiveTheDefaultsWithOneWarning) {
  device_.adapterName = "A";
  device_.videoMode = 22;
  config_.gameState = 5;
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  const std::string good = readFile();
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"truncated inside a value", good.substr(0, good.find("VideoD3DFlags=") + 20)},
      {"truncated at a line end", good.substr(0, good.find("VideoD3DFlags="))},
      {"truncated before the end line", good.substr(0, good.size() - 4)},
      {"text after the end line", good + "GameState=dword:00000001\n"},
      {"another version",
       "Q7Settings 2\n[Software\\RidUzizudiz\\Q7]\nGameState=dword:00000005\nEnd\n"},
      {"not a settings file", "\x89PNG\r\n\x1a\n"},
      {"empty", ""},
      {"value outside a key", "Q7Settings 1\nGameState=dword:00000005\n"},
      {"bad hex", "Q7Settings 1\n[K]\nA=hex:0g\n"},
      {"dword too short", "Q7Settings 1\n[K]\nA=dword:123\n"},
      {"unterminated string", "Q7Settings 1\n[K]\nA=sz:\"abc\n"},
      {"bad escape", "Q7Settings 1\n[K]\nA=sz:\"a\\q\"\n"},
      {"short hex escape", "Q7Settings 1\n[K]\nA=sz:\"a\\x4\"\n"},
      {"value twice", "Q7Settings 1\n[K]\nA=dword:00000001\nA=dword:00000002\n"},
      {"unknown type", "Q7Settings 1\n[K]\nA=qword:00\n"},
      {"zero byte", std::string("Q7Settings 1\n[K]\nA=sz:\"a\0\"\n", 24)},
      {"oversized", good + std::string(kSettingsFileMaxBytes, ';')},
  };
  for (const Case& c : cases) {
    writeFile(c.text);
    // Emptied for each case, so that the count of one below belongs to this load alone.
    warnings_.clear();
    GeneralConfig config;
    DeviceSettings device;
    Fresh(config, device);
    EXPECT_EQ(LoadSettings(config, device), 0) << c.what;
    EXPECT_EQ(warnings_.size(), 1u) << c.what << ": exactly one warning";
    // The good file holds 5, so a 0 shows that nothing from the lines before the damage was taken
    // over.
    EXPECT_EQ(config.gameState, 0) << c.what << ": defaults stand";
    EXPECT_EQ(config.videoFlags, 0x100u) << c.what;
    EXPECT_TRUE(device.adapterName.empty()) << c.what;
  }
}

// Follows one save over a file that cannot be read: the old bytes move to the ".bad" name, the new
// file takes their place through the temporary one, and a single warning names the copy. The
// second save then finds a readable file and has nothing to set aside.
TEST_F(SettingsTest, SavingOverABrokenFileKeepsItAside) {
  writeFile("garbage");
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  SettingsFile file;
  SettingsParseError error;
  EXPECT_EQ(ReadSettingsFile(file, error), SettingsReadStatus::Ok) << error.reason;
  EXPECT_FALSE(std::filesystem::exists(temp())) << "no temporary file left behind";
  std::ifstream in(path() + ".bad", std::ios::binary);
  std::stringstream aside;
  aside << in.rdbuf();
  EXPECT_EQ(aside.str(), "garbage");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("settings.ini.bad"), std::string::npos) << warnings_[0];
  warnings_.clear();
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  EXPECT_TRUE(warnings_.empty()) << "a good file is replaced without a word";
}

// One line the game cannot read costs only its own value: the rest loads,
// and the next save keeps the file as it was beside the new one.
TEST_F(SettingsTest, ABadValueLineCostsOnlyThatValue) {
  device_.adapterName = "A";
  device_.videoMode = 22;
  config_.gameState = 5;
  config_.audioFXVolume = 33;
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  std::string text = readFile();
  const size_t at = text.find("AudioFXVolume=");
  ASSERT_NE(at, std::string::npos);
  // Replaces the line up to its newline but not the newline itself, so the line numbering stays
  // the same.
  text.replace(at, text.find('\n', at) - at, "AudioFXVolume=dword:-5");
  writeFile(text);
  const int badLine = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;

  GeneralConfig config;
  DeviceSettings device;
  Fresh(config, device);
  const int defaultFx = config.audioFXVolume;
  // The load still counts as complete, because the damaged line is an audio value and the result
  // depends only on the video values.
  EXPECT_EQ(LoadSettings(config, device), 1);
  EXPECT_EQ(config.gameState, 5);
  EXPECT_EQ(device.adapterName, "A");
  EXPECT_EQ(config.audioFXVolume, defaultFx) << "the bad value keeps its default";
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("line " + std::to_string(badLine)), std::string::npos) << warnings_[0];

  ASSERT_EQ(SaveSettings(config, device), 1);
  std::ifstream in(path() + ".bad", std::ios::binary);
  std::stringstream aside;
  aside << in.rdbuf();
  // The copy must match byte for byte, bad line included. The save writes only what was
  // understood, so the user's own line would otherwise be lost.
  EXPECT_EQ(aside.str(), text) << "the file as the user left it";
  EXPECT_EQ(stored("GameState"), (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST_F(SettingsTest, AFailedSaveKeepsTheLastGoodFile) {
  ASSERT_EQ(SaveSettings(config_, device_), 1);
  const std::string before = readFile();
  // A directory where the temporary file would go makes the write fail.
  std::filesystem::create_directory(temp());
  // Changes a value so that the new text would differ from the old; otherwise the comparison below
  // could not tell a failed save from a finished one.
  config_.gameState = 1234;
  EXPECT_EQ(SaveSettings(config_, device_), 0);
  EXPECT_EQ(readFile(), before);
  std::filesystem::remove(temp());
}

TEST_F(SettingsTest, TheFolderIsCreatedWhenMissing) {
  // Two levels are missing, so the save has to create parent folders as well. The path is looked
  // up again at save time, which is why changing the variable after SetUp takes effect.
  std::string nested = dir_ + "/a/b";
  setenv("Q7_CONFIG_DIR", nested.c_str(), 1);
  EXPECT_EQ(SaveSettings(config_, device_), 1);
  EXPECT_TRUE(std::filesystem::exists(nested + "/settings.ini"));
}

TEST_F(SettingsTest, ThePathFollowsTheEnvironment) {
  // Environment variables belong to the whole process, so the destructor puts these two back
  // however the test ends. The value of XDG_CONFIG_HOME is copied because later setenv calls may
  // invalidate the pointer from getenv; afterwards the pointer only tells whether the variable was
  // set. It is declared before the copy, whose initializer reads it.
  struct Restore {
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string xdgValue = xdg ? xdg : "";
    ~Restore() {
      setenv("HOME", home.c_str(), 1);
      if (xdg)
        setenv("XDG_CONFIG_HOME", xdgValue.c_str(), 1);
      else
        unsetenv("XDG_CONFIG_HOME");
    }
  } restore;
  EXPECT_EQ(SettingsFilePath(), dir_ + "/settings.ini");
  unsetenv("Q7_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", "/x", 1);
  EXPECT_EQ(SettingsFilePath(), "/x/q7/settings.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/h", 1);
  EXPECT_EQ(SettingsFilePath(), "/h/.config/q7/settings.ini");
  unsetenv("HOME");
  EXPECT_EQ(SettingsFilePath(), "") << "nowhere to keep settings";
}

TEST(SettingsText, StringsWithAnyBytesSurviveTheTextForm) {
  SettingsFile file;
  std::vector<uint8_t> all;
  // Covers quotes, backslashes, control characters and bytes above 127. Zero is left out because a
  // string is stored without its terminating zero.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  SettingsKey& key = file.create("K\\Sub Key");
  key.set("S", SettingsType::String, all);
  key.set("B", SettingsType::Binary, {});
  // Bytes are kept lowest first but printed as a number, so 78 56 34 12 reads 12345678 in the
  // text.
  key.set("D", SettingsType::Dword, {0x78, 0x56, 0x34, 0x12});
  const std::string text = FormatSettingsText(file);
  EXPECT_NE(text.find("D=dword:12345678\n"), std::string::npos) << text;
  EXPECT_NE(text.find("B=hex:\n"), std::string::npos) << text;
  SettingsFile back;
  SettingsParseError error;
  ASSERT_TRUE(ParseSettingsText(text, back, error)) << error.line << ": " << error.reason;
  ASSERT_NE(back.find("K\\Sub Key"), nullptr);
  EXPECT_EQ(back.find("K\\Sub Key")->find("S")->data, all);
  // Formatting the parsed file again has to give the same text, which also covers the order of the
  // values and the choice of escapes.
  EXPECT_EQ(FormatSettingsText(back), text);
}

TEST(SettingsText, CrLfLinesAndCommentsAreAccepted) {
  SettingsFile file;
  SettingsParseError error;
  // A carriage return left on a line would spoil the version line, the key name, the last byte and
  // the End line alike. The comment in front shows that the version line need only be the first
  // line that counts.
  ASSERT_TRUE(ParseSettingsText("; c\r\nQ7Settings 1\r\n\r\n[K]\r\n; c\r\nA=hex:01,02\r\nEnd\r\n",
                                file, error))
      << error.reason;
  EXPECT_EQ(file.find("K")->find("A")->data, (std::vector<uint8_t>{1, 2}));
}

TEST(SettingsText, NamesIgnoreTheCaseOfLetters) {
  SettingsFile file;
  SettingsParseError error;
  ASSERT_TRUE(ParseSettingsText("Q7Settings 1\n[SOFTWARE\\Q7]\nvideowidth=dword:00000280\nEnd\n",
                                file, error))
      << error.reason;
  ASSERT_NE(file.find("Software\\q7"), nullptr);
  EXPECT_NE(file.find("Software\\q7")->find("VideoWidth"), nullptr);
  // Reuses the file and the error from the parse above, so old keys and counts must not leak into
  // the new result. Of the two spellings the first value stands: 01 is kept and 02 is skipped.
  ASSERT_TRUE(ParseSettingsText("Q7Settings 1\n[K]\nA=hex:01\na=hex:02\nEnd\n", file, error));
  EXPECT_EQ(error.skipped, 1) << "a value given twice in two spellings";
  EXPECT_EQ(file.find("K")->find("a")->data, (std::vector<uint8_t>{1}));
}

TEST(SettingsText, BadLinesAreLeftOutAndNamed) {
  struct Case {
    const char* what;
    const char* text;
    int skipped, line;
    std::vector<std::string> kept;  // "key/value"
  } cases[] = {
      {"bad hex", "Q7Settings 1\n[K]\nA=hex:01\nB=hex:1\nC=hex:02\nEnd\n", 1, 4, {"K/A", "K/C"}},
      {"a bad key line costs its values",
       "Q7Settings 1\n[K\nA=hex:01\n[L]\nB=hex:01\nEnd\n", 2, 2, {"L/B"}},
      {"key twice", "Q7Settings 1\n[K]\nA=hex:01\n[k]\nA=hex:02\nEnd\n", 2, 4, {"K/A"}},
      {"no type, no '=', unknown type",
       "Q7Settings 1\n[K]\nA=01\nB\nC=qword:1\nD=dword:00000001\nEnd\n", 3, 3, {"K/D"}},
  };
  for (const Case& c : cases) {
    SettingsFile file;
    SettingsParseError error;
    ASSERT_TRUE(ParseSettingsText(c.text, file, error)) << c.what;
    EXPECT_EQ(error.skipped, c.skipped) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what;
    size_t values = 0;
    for (const auto& key : file.keys) values += key.values.size();
    // The total shows that nothing beyond the expected values was kept; the loop below only shows
    // that those are present.
    EXPECT_EQ(values, c.kept.size()) << c.what;
    for (const std::string& kv : c.kept) {
      const size_t slash = kv.find('/');
      const SettingsKey* key = file.find(kv.substr(0, slash));
      ASSERT_NE(key, nullptr) << c.what << ": " << kv;
      EXPECT_NE(key->find(kv.substr(slash + 1)), nullptr) << c.what << ": " << kv;
    }
  }
  SettingsFile file;
  SettingsParseError error;
  // Every line here is valid but End is absent. The key read so far has to be discarded, or a
  // caller would take half a file for a whole one.
  ASSERT_FALSE(ParseSettingsText("Q7Settings 1\n[K]\nA=hex:01\n", file, error));
  EXPECT_TRUE(file.keys.empty()) << "nothing of a refused file is kept";
}

// Loading uses this lookup to set the depth from the saved mode, as with mode 23 and 16 bits in
// EverySettingRoundTrips. An unknown number gives 0, which callers must not take for a real depth.
TEST(SettingsFormats, BitsPerPixelOfDisplayFormats) {
  EXPECT_EQ(FormatBitsPerPixel(22), 32);
  EXPECT_EQ(FormatBitsPerPixel(21), 32);
  EXPECT_EQ(FormatBitsPerPixel(20), 24);
  EXPECT_EQ(FormatBitsPerPixel(23), 16);
  EXPECT_EQ(FormatBitsPerPixel(24), 16);
  EXPECT_EQ(FormatBitsPerPixel(999), 0);
}

}  // namespace
}  // namespace foundation
