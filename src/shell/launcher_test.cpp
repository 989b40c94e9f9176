/*
 * Runs the launcher and its dialogs against a scripted runner, without a window. A test queues
 * steps for the dialogs it expects, calls the function that opens them, and then checks the
 * configuration, the settings file or the hooks that were called. The steps must be queued first,
 * because they run inside that call. Program exits are turned into exceptions that a test can
 * catch, and the last test checks the logo chunk's bytes without the fixture.
 */
#include "shell/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/exit_hook.h"
#include "foundation/settings_store.h"
#include "script/heap.h"
#include "script/textdb.h"
#include "shell/exit_game.h"
#include "shell/launcher_test_support.h"
#include "shell/options_dialog.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Takes the place of ending the process: the exception unwinds to the test, which reads the exit
// status from it.
void ThrowStatus(int status) { throw foundation::ExitRequested{status}; }

// The program's key of the settings file, or null when none is stored.
bool SettingsKeyStored(const foundation::GeneralConfig& config) {
  foundation::SettingsFile file;
  foundation::SettingsParseError error;
  // A file that is missing or cannot be read counts as holding no key.
  if (foundation::ReadSettingsFile(file, error) != foundation::SettingsReadStatus::Ok) return false;
  return file.find(foundation::SettingsKeyName(config.description->programName)) != nullptr;
}

// The fixture is a base class, so tests reach config, state, script and the others by their plain
// names. The exit state is shared by the whole process and is therefore reset both before and
// after each test.
class LauncherTest : public ::testing::Test, protected LauncherFixture {
 protected:
  void SetUp() override {
    ResetExitState();
    // Installed after the reset, so that the reset cannot take the hook away again.
    GetExitState().terminate = ThrowStatus;
  }
  void TearDown() override {
    ResetExitState();
    // The runner collects its complaints instead of failing at once, so a script that did not fit
    // the dialogs opened fails the test here.
    EXPECT_TRUE(script.problems().empty()) << ::testing::PrintToString(script.problems());
  }
  // The launcher, with `step` acting on it.
  int32_t launch(ScriptedDialogs::Step step) {
    // The step is only queued here. It runs when RunLauncher opens the dialog, and the result is 1
    // for Start and 0 for Cancel.
    script.then(kLauncherDialog, std::move(step));
    return RunLauncher(state);
  }
};

TEST_F(LauncherTest, LabelsComeFromTheLauncherPageOfTheTextDatabase) {
  // Page 1910 of language 44 is the file T/45910.txt.
  dir.write("T/45910.txt",
            "106 \"Q7 Launcher \xC3\xA9\"\n1 \"Play\"\n2 \"Quit\"\n1197 \"Graphics\"\n"
            "1241 \"not this\"\n1235 \"Benchmark\"\n");
  script::ScriptHeap heap;
  ASSERT_TRUE(script::HeapInit(heap));
  script::TextDatabase db;
  // The file name is the language times 1000 plus the page: 44 * 1000 + 15 gives 44015, just as 44
  // * 1000 + 1910 gave 45910 above.
  dir.write("T/44015.txt", "586 \"screen lost\"\n");
  ASSERT_EQ(LoadDialogTextPages(heap, db, 44), 2) << "the launcher page and page 15";
  state.services.text = TextDatabaseSource(heap, db, 44);
  Dialog seen;
  launch([&](Dialog& d) {
    // Copied while the dialog is open, before the click closes it, so that the labels can be
    // checked after RunLauncher has returned.
    seen = d;
    ClickControl(d, kIdCancel);
  });
  // C3 A9 is one accented letter in UTF-8, and both bytes must arrive unchanged.
  EXPECT_EQ(seen.title, "Q7 Launcher \xC3\xA9");
  EXPECT_EQ(seen.at(kIdOk).text, "Play");
  EXPECT_EQ(seen.at(kIdCancel).text, "Quit");
  EXPECT_EQ(seen.at(kLauncherGraphics).text, "Graphics");
  EXPECT_EQ(seen.at(kLauncherBenchmark).text, "Benchmark");
  EXPECT_EQ(seen.at(kLauncherEnvironmental).text, "EAX") << "1241 keeps its own label";
  EXPECT_EQ(seen.at(kLauncherMod).text, "=TextIDNotFound=") << "a text the page lacks";
  EXPECT_EQ(config.gameSetting, kLauncherGameSetting);
  EXPECT_EQ(DialogText(state, kDeviceMessagesPage, 586), "screen lost");
  script::FreeAllText(heap, db);
  script::HeapFree(heap);
}

TEST_F(LauncherTest, StartAppliesTheBoxesAndStoresTheSettings) {
  // The benchmark flag is set beforehand to show that the box does not take its start from it: the
  // box opens unticked, and Start then clears the flag.
  config.developerFlags = foundation::kDevLauncher | foundation::kDevBenchmark;
  config.audioFlags |= foundation::kAudioEnvironmental;
  Dialog seen;
  EXPECT_EQ(launch([&](Dialog& d) {
              seen = d;
              SetChecked(d, kLauncherEnvironmental, false);
              ClickControl(d, kIdOk);
            }),
            1);
  EXPECT_FALSE(seen.at(kLauncherBenchmark).checked) << "the benchmark box starts unticked";
  EXPECT_TRUE(seen.at(kLauncherEnvironmental).checked) << "EAX starts ticked by AudioFlags 0x200";
  EXPECT_EQ(config.developerFlags, 0u) << "0x8, 0x10 follow the boxes and 0x20 is cleared";
  EXPECT_EQ(config.audioFlags & foundation::kAudioEnvironmental, 0u);
  EXPECT_TRUE(SettingsKeyStored(config)) << "Start writes the settings";
  EXPECT_EQ(ApplyLauncherOutcome(config), kFirstRunParameter);
}

TEST_F(LauncherTest, StartWithDefaultsDeletesTheSettings) {
  // A value that differs from the default is saved first, so that there is a key to delete and a
  // setting for the defaults to replace.
  config.captureFolder = "mine";
  ASSERT_EQ(foundation::SaveSettings(config, device), 1);
  ASSERT_TRUE(SettingsKeyStored(config));
  launch([](Dialog& d) {
    ClickControl(d, kLauncherDefaults);
    ClickControl(d, kIdOk);
  });
  EXPECT_FALSE(SettingsKeyStored(config)) << "the key is deleted, not rewritten";
  EXPECT_NE(config.developerFlags & foundation::kDevSkipSettings, 0u);
  EXPECT_EQ(config.captureFolder, foundation::kGameDescription.captureFolder)
      << "the defaults replace the chosen settings";
}

TEST_F(LauncherTest, BenchmarkRunsWith6628AndWritesTheReportWithoutSaving) {
  launch([](Dialog& d) {
    ClickControl(d, kLauncherBenchmark);
    ClickControl(d, kIdOk);
  });
  // Set after the launcher has closed, so that only ApplyLauncherOutcome can be what clears it.
  config.videoD3DFlags |= kD3DAutoQuality;
  EXPECT_EQ(ApplyLauncherOutcome(config), kBenchmarkRunParameter);
  EXPECT_EQ(config.videoD3DFlags & kD3DAutoQuality, 0u) << "a benchmark runs without AQ";

  // Static, so that the lambda below can count without a capture. The separate assignment sets the
  // count back when the test is repeated in one process, where the initializer does not run again.
  static int saves = 0;
  saves = 0;
  ExitServices& s = GetExitState().services;
  // A pointer into config, so ExitGame sees the benchmark flag that the launcher's box has just
  // set.
  s.developerFlags = &config.developerFlags;
  s.screenExists = [] { return 1; };
  s.saveSettings = [] { ++saves; };
  s.displayFacts = [](BenchmarkDisplayFacts& f) {
    f = {1024, 768, 32, 0};
    return 1;
  };
  // A value no exit gives here: if ExitGame returned instead of throwing, the check for 0 would
  // fail.
  int status = -1;
  try {
    ExitGame(kExitBenchmark);
  } catch (const foundation::ExitRequested& e) {
    status = e.code;
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists("qperf.txt"));
  EXPECT_EQ(saves, 0) << "a benchmark never saves the settings at exit";
}

TEST_F(LauncherTest, CancelEndsTheProgramNormallyBeforeAnyWindow) {
  int screens = 0;
  // Counts screens opened, which must stay at 0 because Cancel leaves before the game's own window
  // is made.
  state.services.rebuild.openScreen = [&] {
    ++screens;
    return true;
  };
  script.clicks(kLauncherDialog, {kIdCancel});
  int status = -1;
  try {
    RunLauncherOrExit(state);
  } catch (const foundation::ExitRequested& e) {
    status = e.code;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(screens, 0);
  EXPECT_FALSE(SettingsKeyStored(config)) << "Cancel itself writes nothing";
  EXPECT_EQ(script.opened(), std::vector<int32_t>{kLauncherDialog});
}

// Without mods the Mod button is disabled, so Tab goes from Start round to
// the setup buttons, then the boxes.
TEST_F(LauncherTest, TheKeyboardStartsQuitsAndTicksTheBoxes) {
  using K = DialogKey;
  struct Case {
    std::vector<DialogKey> keys;
    int32_t result;
    bool benchmark;
  };
  // Start has the focus first and nine controls take part: Start, four setup buttons, three boxes
  // and Cancel. Six Tabs forward pass the setup buttons and the defaults box to reach the
  // benchmark box; three BackTabs pass Cancel and the EAX box to reach the same one, and 6 + 3
  // closes the ring of nine.
  for (const Case& c : std::vector<Case>{
           {{K::Enter}, 1, false},
           {{K::Escape}, 0, false},
           {{K::Tab, K::Tab, K::Tab, K::Tab, K::Tab, K::Tab, K::Space, K::Enter}, 1, true},
           {{K::BackTab, K::BackTab, K::BackTab, K::Space, K::Enter}, 1, true},
           {{K::BackTab, K::Enter}, 0, false},  // Cancel, focused, stands in for Start
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.keys.size()) + " keys, result " +
                 std::to_string(c.result));
    config.developerFlags = 0;
    EXPECT_EQ(launch([&c](Dialog& d) {
                for (DialogKey k : c.keys) PressKey(d, k);
              }),
              c.result);
    EXPECT_EQ((config.developerFlags & foundation::kDevBenchmark) != 0, c.benchmark);
    EXPECT_EQ(SettingsKeyStored(config), c.result == 1);
    // Removes what a started case has stored, since the next case checks whether its own run
    // stored a key.
    foundation::DeleteSettingsKey(config);
  }
}

TEST_F(LauncherTest, ModButtonNeedsACatalogInTheModsFolder) {
  struct Case {
    const char* file;  // created below the scratch dir; null for none
    bool enabled;
  };
  // The cases share one scratch folder and build on each other: no mods folder, then one with only
  // a text file, then a catalog beside it. The upper-case ending shows that the case of the
  // letters does not matter.
  for (const Case& c : {Case{nullptr, false}, Case{"mods/readme.txt", false},
                        Case{"mods/Big.CAT", true}}) {
    if (c.file) dir.write(c.file, "x");
    // Starts as the opposite of what is expected, so that a step that did not run cannot pass.
    bool enabled = !c.enabled;
    launch([&](Dialog& d) {
      enabled = d.at(kLauncherMod).enabled;
      ClickControl(d, kIdCancel);
    });
    EXPECT_EQ(enabled, c.enabled) << (c.file ? c.file : "no mods folder");
  }
}

TEST_F(LauncherTest, ModsListChoosesAndOriginalClears) {
  dir.write("mods/alpha.cat", "");
  dir.write("mods/beta.cat", "");
  dir.write("mods/notes.txt", "");
  config.modName = "BETA";
  std::vector<std::string> items;
  // No row has this number, so the later check also shows that the step ran.
  int32_t selected = -2;
  script.then(kModsDialog, [&](Dialog& d) {
    items = d.at(kModsList).items;
    selected = d.at(kModsList).selection;
    SelectItem(d, kModsList, 0);
    ClickControl(d, kIdOk);
  });
  EXPECT_EQ(ShowModsDialog(state), 1);
  // The names come without their .cat ending, and notes.txt is left out.
  EXPECT_EQ(items, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(selected, 1) << "the stored mod is found regardless of case";
  EXPECT_EQ(config.modName, "alpha");

  script.then(kModsDialog, [](Dialog& d) {
    ClickControl(d, kModsOriginal);
    EXPECT_FALSE(d.closed) << "Original keeps the dialog open";
    ClickControl(d, kIdOk);
  });
  ShowModsDialog(state);
  EXPECT_EQ(config.modName, "") << "Original means no mod";

  config.modName = "beta";
  script.then(kModsDialog, [](Dialog& d) {
    SelectItem(d, kModsList, 0);
    ClickControl(d, kIdCancel);
  });
  ShowModsDialog(state);
  EXPECT_EQ(config.modName, "beta") << "Cancel changes nothing";
}

TEST_F(LauncherTest, CaptureFolderIsCreatedOnYesAndStoredWithoutItsSlash) {
  std::vector<std::string> questions;
  // Captured by reference, so the step can turn the answer from No to Yes between two clicks on OK
  // within the same dialog.
  bool answer = false;
  state.services.askYesNo = [&](const std::string&, const std::string& text) {
    questions.push_back(text);
    return answer;
  };
  texts[{kCaptureFolderPage, 10000}] = "Create it?";
  // Any number but 0 will do: storing a new folder must set the count back to 0.
  config.lastScreenshotNumber = 7;

  script.then(kCaptureFolderDialog, [&](Dialog& d) {
    TypeText(d, kCaptureFolderEdit, "shots/");
    ClickControl(d, kIdOk);
    EXPECT_FALSE(d.closed) << "No keeps the dialog open";
    answer = true;
    ClickControl(d, kIdOk);
  });
  EXPECT_EQ(ShowCaptureFolderDialog(state), 1);
  EXPECT_EQ(questions, (std::vector<std::string>{"Create it?", "Create it?"}));
  EXPECT_TRUE(fs::is_directory("shots"));
  EXPECT_EQ(config.captureFolder, "shots");
  EXPECT_EQ(config.lastScreenshotNumber, 0);

  struct Case {
    const char* typed;
    const char* stored;
  };
  // Each case starts from the folder the one before has stored. An empty entry leaves it as it
  // was, and a lone slash is kept because cutting it off would leave no path at all.
  for (const Case& c : {Case{"shots\\", "shots"}, Case{"shots", "shots"}, Case{"", "shots"},
                        Case{"/", "/"}}) {
    questions.clear();
    script.then(kCaptureFolderDialog, [&](Dialog& d) {
      TypeText(d, kCaptureFolderEdit, c.typed);
      ClickControl(d, kIdOk);
    });
    ShowCaptureFolderDialog(state);
    EXPECT_EQ(config.captureFolder, c.stored) << "typed \"" << c.typed << "\"";
    EXPECT_TRUE(questions.empty()) << "an existing folder needs no question";
  }
}

TEST_F(LauncherTest, CaptureFolderThatCannotBeCreatedKeepsTheDialog) {
  state.services.askYesNo = [](const std::string&, const std::string&) { return true; };
  std::vector<std::string> errors;
  state.services.errorBox = [&](const std::string&, const std::string& t) { errors.push_back(t); };
  texts[{kCaptureFolderPage, 10010}] = "Cannot create";
  const std::string before = config.captureFolder;
  script.then(kCaptureFolderDialog, [](Dialog& d) {
    // The parent folder is missing as well, and the dialog creates no more than the last level, so
    // this fails even though the question is answered with Yes.
    TypeText(d, kCaptureFolderEdit, "missing/deeper");
    ClickControl(d, kIdOk);
    EXPECT_FALSE(d.closed);
    ClickControl(d, kIdCancel);
  });
  ShowCaptureFolderDialog(state);
  EXPECT_EQ(errors, std::vector<std::string>{"Cannot create"});
  EXPECT_EQ(config.captureFolder, before);
}

TEST_F(LauncherTest, CaptureFolderEditTakesAtMost255Bytes) {
  script.then(kCaptureFolderDialog, [](Dialog& d) {
    // TypeText itself cuts the 300 bytes to 255, so the limit holds in the dialog model and does
    // not depend on the widget that shows the field.
    TypeText(d, kCaptureFolderEdit, std::string(300, 'a'));
    EXPECT_EQ(d.at(kCaptureFolderEdit).text.size(), 255u);
    ClickControl(d, kIdCancel);
  });
  ShowCaptureFolderDialog(state);
}

// A reader that accepts any file and paints it one colour.
bool FakeReader(const std::string&, const std::string&, LogoPicture& out) {
  out.rgb.assign(kLogoBlockBytes, 0x80);
  return true;
}

TEST_F(LauncherTest, ImportPictureGoesByTheLastFourCharacters) {
  std::vector<std::string> types;
  state.services.readPicture = [&](const std::string& p, const std::string& t, LogoPicture& o) {
    types.push_back(t);
    return FakeReader(p, t, o);
  };
  struct Case {
    const char* path;
    int32_t result;
  };
  // The last four characters must be a dot and a known type. ".bmp" is just long enough and "jp"
  // is too short, while "x.jpeg" ends in "jpeg", which has no dot in front.
  for (const Case& c : {Case{"me.JPG", 1}, Case{"x.png", 1}, Case{"a.Tga", 1}, Case{"x.jpeg", 0},
                        Case{"jp", 0}, Case{"", 0}, Case{".bmp", 1}, Case{"x.exe", 0}}) {
    EXPECT_EQ(ImportPicture(state, c.path), c.result) << c.path;
    // A refused file also empties the preview, so the picture of an earlier success does not
    // linger: "x.jpeg" comes right after "a.Tga" was accepted.
    EXPECT_EQ(state.importedPreview.empty(), c.result == 0) << c.path;
  }
  // Refused names do not reach the reader at all, and it gets the type in capitals without the
  // dot.
  EXPECT_EQ(types, (std::vector<std::string>{"JPG", "PNG", "TGA", "BMP"}));
  state.services.readPicture = [](const std::string&, const std::string&, LogoPicture& o) {
    o.rgb.assign(10, 0);  // not a preview-sized picture
    return true;
  };
  EXPECT_EQ(ImportPicture(state, "odd.jpg"), 0);
}

TEST_F(LauncherTest, LogoDialogImportsAndFallsBackToTheFirstLogo) {
  state.services.readPicture = FakeReader;
  // The chooser refers to this variable, so changing it later changes what the next dialog is
  // offered.
  std::optional<std::string> chosen = "faces/me.jpg";
  state.services.chooseFile = [&](bool save, const std::string&, const std::string& patterns,
                                  const std::string&) {
    EXPECT_FALSE(save);
    EXPECT_EQ(patterns, "*.pcx;*.tga;*.png;*.tif;*.gif;*.jpg;*.bmp");
    return chosen;
  };
  device.logoPictureNum = 3;
  script.then(kLogoDialog, [](Dialog& d) {
    EXPECT_EQ(d.at(kLogoSlider).position, 3);
    EXPECT_FALSE(d.at(kLogoImport).enabled);
    EXPECT_EQ(d.at(kLogoPreview).image, "logo:3");
    MoveTrackbar(d, kLogoSlider, 4);
    EXPECT_EQ(d.at(kLogoPreview).image, "logo:4");
    ClickControl(d, kLogoImported);  // ticking offers the chooser
    EXPECT_EQ(d.at(kLogoPreview).image, kImageImportedLogo);
    EXPECT_FALSE(d.at(kLogoSlider).enabled);
    ClickControl(d, kIdOk);
  });
  EXPECT_EQ(ShowLogoDialog(state), 1);
  // -1 means an imported picture; 0 and up number the built-in logos.
  EXPECT_EQ(device.logoPictureNum, -1);
  EXPECT_STREQ(CurrentLogoName(state), "faces/me.jpg");

  // A refused picture falls back to the first logo; Cancel keeps the old choice.
  chosen = "faces/me.jpeg";
  script.then(kLogoDialog, [](Dialog& d) {
    EXPECT_TRUE(d.at(kLogoImported).checked);
    ClickControl(d, kLogoImport);
    EXPECT_EQ(d.at(kLogoPreview).image, "logo:0");
    ClickControl(d, kIdCancel);
  });
  // The result is 1 after Cancel too, so it does not tell the two buttons apart. What Cancel did
  // shows in the choice that was kept.
  EXPECT_EQ(ShowLogoDialog(state), 1);
  EXPECT_EQ(device.logoPictureNum, -1);

  // Unticking the box takes the first logo.
  script.then(kLogoDialog, [](Dialog& d) {
    ClickControl(d, kLogoImported);
    ClickControl(d, kIdOk);
  });
  ShowLogoDialog(state);
  EXPECT_EQ(device.logoPictureNum, 0);
  EXPECT_STREQ(CurrentLogoName(state), "images\\logo01.jpg");
}

TEST_F(LauncherTest, LogoDialogDropsAStoredPictureThatNoLongerLoads) {
  device.logoPictureNum = -1;
  device.logoPictureName = "gone";  // shorter than a type ending
  script.then(kLogoDialog, [](Dialog& d) {
    EXPECT_TRUE(d.at(kLogoImported).checked);
    ClickControl(d, kIdOk);
  });
  // After OK the number stays -1 with an empty name, and CurrentLogoName then gives null, which
  // its callers have to expect.
  ShowLogoDialog(state);
  EXPECT_EQ(device.logoPictureNum, -1);
  EXPECT_EQ(device.logoPictureName, "") << "the path copy was dropped";
  EXPECT_EQ(CurrentLogoName(state), nullptr);
}

TEST_F(LauncherTest, NoRebuildWhileAFileChooserIsOpen) {
  int touched = 0;
  state.services.rebuild.showMainWindow = [&] { ++touched; };
  state.services.rebuild.resetDisplay = [&] {
    ++touched;
    return true;
  };
  state.fileChooserOpen = true;
  // The call reports success although it did nothing, so a caller cannot tell a skipped rebuild
  // from a finished one by the result.
  EXPECT_EQ(ReinitSubsystems(state, kRebuildDisplay | kRebuildSound | kRebuildInput), 1);
  EXPECT_EQ(touched, 0);
  state.fileChooserOpen = false;
  EXPECT_EQ(ReinitSubsystems(state, kRebuildDisplay), 1);
  // One call shows the main window and one resets the display.
  EXPECT_EQ(touched, 2);
}

TEST_F(LauncherTest, ChooserOfADialogKeepsTheRebuildUntilTheDialogCloses) {
  state.services.chooseFile = [](bool, const std::string&, const std::string&,
                                 const std::string&) { return std::optional<std::string>(); };
  state.pendingRebuild = kRebuildDisplay;
  // The chooser gives no file, as after a cancel, and still the open flag and the pending rebuild
  // stay for the dialog to deal with when it closes.
  EXPECT_FALSE(ChooseFile(state, false, false, kLogoDialog, "Images", "*.jpg", "Load picture"));
  EXPECT_TRUE(state.fileChooserOpen);
  EXPECT_EQ(state.currentDialog, kLogoDialog);
  EXPECT_EQ(state.pendingRebuild, kRebuildDisplay);
  EXPECT_TRUE(state.mainWindowActive);
}

TEST_F(LauncherTest, FailedDisplayRebuildWarnsAndReportsZero) {
  std::vector<std::string> warnings;
  state.services.warningBox = [&](const std::string&, const std::string& t) {
    warnings.push_back(t);
  };
  texts[{kDeviceMessagesPage, 586}] = "no screen";
  texts[{kDeviceMessagesPage, 588}] = "no textures";
  DeviceRebuildHooks& h = state.services.rebuild;
  h.resetDisplay = [] { return false; };
  h.openScreen = [] { return false; };
  // The value is 0x1804. Taking out 0x1800 leaves 0x4, and adding 0xe0 gives the 0xe4 checked
  // below.
  config.videoFlags = 0x1800 | 0x4;
  EXPECT_EQ(ReinitSubsystems(state, kRebuildDisplay), 0);
  EXPECT_EQ(config.videoFlags, 0xe4u) << "reopened without 0x1800 and with 0xe0";
  // Now the screen opens after the failed reset, so the call gets as far as the texture table and
  // warns with text 588 instead of 586.
  h.openScreen = [] { return true; };
  h.rebuildTextureTable = [] { return false; };
  EXPECT_EQ(ReinitSubsystems(state, kRebuildDisplay), 0);
  EXPECT_EQ(warnings, (std::vector<std::string>{"no screen", "no textures"}));
}

TEST_F(LauncherTest, InputThatCannotBeRecreatedEndsWithCode6) {
  state.services.rebuild.inputExists = [] { return true; };
  state.services.rebuild.createInput = [] { return false; };
  GetExitState().terminate = ThrowStatus;
  // EXPECT_THROW does not hand over the exception's status, so the code is read from the message
  // on stderr.
  testing::internal::CaptureStderr();
  EXPECT_THROW(ReinitSubsystems(state, kRebuildInput), foundation::ExitRequested);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("exit code 6"), std::string::npos);
}

TEST(LogoChunk, RoundTripsAndRefusesDamage) {
  LogoPicture logo;
  logo.rgb.assign(kLogoBlockBytes, 7);
  std::vector<uint8_t> bytes = WriteLogoChunk(logo);
  // Four bytes of opening tag, one byte that tells whether a picture follows, the picture, and
  // four bytes of closing tag.
  ASSERT_EQ(bytes.size(), 4 + 1 + kLogoBlockBytes + 4);
  LogoPicture back;
  ASSERT_TRUE(ReadLogoChunk(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.rgb, logo.rgb);
  // Absent: the reader frees what it had.
  std::vector<uint8_t> none = WriteLogoChunk(LogoPicture{});
  ASSERT_TRUE(ReadLogoChunk(none.data(), none.size(), back));
  EXPECT_TRUE(back.empty());
  // Truncated, wrong tags: refused, the picture unchanged.
  back = logo;
  // back holds the good picture here, so the comparison at the end shows that none of the three
  // refused reads has written into it.
  EXPECT_FALSE(ReadLogoChunk(bytes.data(), bytes.size() - 1, back));
  bytes.back() = 'X';
  EXPECT_FALSE(ReadLogoChunk(bytes.data(), bytes.size(), back));
  EXPECT_FALSE(ReadLogoChunk(nullptr, 0, back));
  EXPECT_EQ(back.rgb, logo.rgb);
}

}  // namespace
}  // namespace shell
